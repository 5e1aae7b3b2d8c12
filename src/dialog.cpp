#include "dialog.h"

#include "build_config.h"
#include "dll_binding_win.h"
#include "text_win.h"

#include <windows.h>

#include <type_traits>

namespace velmora {

namespace {

using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);

// Completed by the first msgBox and kept for the process's life. Nothing runs at exit,
// so a box still open on another thread at that moment touches nothing destroyed.
static_assert(std::is_trivially_destructible_v<win::DllBinding>);
constinit win::DllBinding messageBox{L"user32.dll", "MessageBoxW"};

void shellExecute(std::string_view file, std::string_view verb) {
    const auto wideFile = text::wide(file);
    const auto wideVerb = text::wide(verb);
    // Bound afresh for each request; the DLL stays loaded.
    win::DllBinding shell{L"shell32.dll", "ShellExecuteW"};
    if (const auto fn = shell.get<ShellExecuteFn>()) {
        // Greater than 32 on success; a failure is not reported.
        static_cast<void>(fn(nullptr, text::ptrOrNull(wideVerb), text::ptrOrNull(wideFile), nullptr,
                             nullptr, SW_SHOWNORMAL));
    }
}

} // namespace

std::string instructionsText() {
    std::string s = "Para configurar o Velmora:\n"
                    "\n"
                    "1. Acesse ";
    s += build::siteURL;
    s += " e cadastre-se (ou acesse sua conta)\n"
         "2. Anote seu ID e sua senha (6 caracteres)\n"
         "3. Edite o arquivo de configuracao que sera aberto a seguir\n"
         "\n"
         "Formato do arquivo:\n"
         "id=SEU_ID\n"
         "senha=SUA_SENHA";
    return s;
}

void msgBox(std::string_view title, std::string_view text, std::uint32_t flags) {
    const auto wideTitle = text::wide(title);
    const auto wideText = text::wide(text);
    if (const auto fn = messageBox.get<MessageBoxFn>()) {
        // Which button closed the box is of no interest.
        static_cast<void>(
            fn(nullptr, text::ptrOrNull(wideText), text::ptrOrNull(wideTitle), flags));
    }
}

void openBrowser(std::string_view url) {
    shellExecute(url, "open");
}

void openFileManager(std::string_view path) {
    shellExecute(path, "explore");
}

void askCredentials() {
    msgBox(kInstructionsTitle, instructionsText(), kInfoFlags);
}

const win::DllBinding& messageBoxBinding() noexcept {
    return messageBox;
}

} // namespace velmora
