// A hand-driven look at the tray: the program's icon and a menu shaped like the
// program's, on whatever desktop it starts in. Each click is printed with its title;
// "Sair" quits, "Marcar" toggles its check mark, "Atualizar agora" changes the status line
// and the tooltip.
#include "icon_data.h"
#include "tray.h"

#include <cstdio>
#include <string>

int main() {
    using namespace velmora;
    const int status = tray::run(
        [] {
            tray::setIcon(iconData);
            tray::setTooltip("Velmora — DNS Dinamico");
            const MenuItem line = tray::addItem("Carregando...", "");
            tray::disable(line);
            tray::addSeparator();
            const MenuItem update = tray::addItem("Atualizar agora", "Forcar atualizacao do IP");
            const MenuItem mark = tray::addCheckItem("Marcar", "", false);
            tray::addSeparator();
            const MenuItem amp = tray::addItem("A & B", "");
            tray::addSeparator();
            const MenuItem quit = tray::addItem("Sair", "Fechar Velmora");
            const MenuItem items[] = {update, mark, amp, quit};
            bool marked = false;
            for (int n = 1;; ++n) {
                const MenuItem got = tray::waitForClick(items);
                const char* name = got == update ? "Atualizar agora"
                                   : got == mark ? "Marcar"
                                   : got == amp  ? "A & B"
                                                 : "Sair";
                std::printf("click %s\n", name);
                std::fflush(stdout);
                if (got == quit) {
                    break;
                }
                if (got == mark) {
                    marked = !marked;
                    marked ? tray::check(mark) : tray::uncheck(mark);
                }
                if (got == update) {
                    const std::string text = "Atualizado " + std::to_string(n) + " & pronto";
                    tray::setTitle(line, text);
                    tray::setTooltip("Velmora — " + text);
                }
            }
            tray::quit();
        },
        [] {
            std::printf("exit\n");
            std::fflush(stdout);
        });
    return status;
}
