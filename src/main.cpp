// The program's entry: the tray icon and its menu, the first-run guidance, and the event
// loop that carries out the menu's actions until the user chooses "Sair".
//
// Threads: the tray keeps the main thread; onReady runs on a thread of its own for
// the program's whole life (start-up, guidance, event loop); every update runs on a task
// that the scheduler starts, so nothing here waits for an exchange.
#include "autostart.h"
#include "build_config.h"
#include "config.h"
#include "dialog.h"
#include "icon_data.h"
#include "scheduler.h"
#include "tray.h"
#include "updater.h"

#include <windows.h>

#include <array>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace velmora {
namespace {

constexpr std::string_view kStartTooltip = "Velmora \u2014 DNS Dinamico";
constexpr std::string_view kLoadingText = "Carregando...";
constexpr std::string_view kNoConfigText = "Sem configuracao \u2014 clique em configurar";
constexpr std::string_view kNoTooltip = "";

// The menu's items; all of them live until the process ends.
struct Menu {
    MenuItem mStatus;
    MenuItem mUpdate;
    MenuItem mAutostart;
    MenuItem mOpenFolder;
    MenuItem mOpenSite;
    MenuItem mQuit;
};

// The real steps of an update: config.ini and the exchange. They are the program's, not
// the scheduler's, so that the portable core (and its native tests) need not link
// doUpdate.
UpdateSteps realUpdateSteps() {
    return UpdateSteps{[] { return loadConfig(); },
                       [](const Config& config) { return doUpdate(config); }};
}

// Builds the menu from top to bottom; the status line stays disabled for good.
Menu buildMenu() {
    Menu m;
    m.mStatus = tray::addItem(kLoadingText, kNoTooltip);
    tray::disable(m.mStatus);
    tray::addSeparator();
    m.mUpdate = tray::addItem("Atualizar agora", "Forcar atualizacao do IP");
    m.mAutostart = tray::addCheckItem("Iniciar com o Windows", kNoTooltip, isAutostart());
    tray::addSeparator();
    m.mOpenFolder = tray::addItem("Abrir pasta de configuracao", kNoTooltip);
    m.mOpenSite = tray::addItem("Abrir " + std::string(build::serviceHost), kNoTooltip);
    tray::addSeparator();
    m.mQuit = tray::addItem("Sair", "Fechar Velmora");
    return m;
}

// Makes sure the folder and a config.ini exist, then shows the folder. Nothing that
// fails here is reported.
void openConfigFolder() {
    openFileManager(prepareConfigFolder());
}

// Shown when there is no valid config.ini at start-up. Clicks made while a box is open
// are dropped by the tray, since the event loop is not waiting yet.
void firstRunGuidance(const Menu& m, Updates& updates) {
    tray::setTitle(m.mStatus, kNoConfigText);
    askCredentials();
    openConfigFolder();
    showClosingBox();
    // The user may have completed the file meanwhile; a failure changes nothing.
    (void)updates.readConfig();
}

// The registry's state decides, not the check mark; a failed change leaves both as
// they were.
void toggleAutostart(MenuItem mAutostart) {
    const bool wasOn = isAutostart();
    if (!setAutostart(!wasOn).ok()) {
        return;
    }
    if (wasOn) {
        tray::uncheck(mAutostart);
    } else {
        tray::check(mAutostart);
    }
}

// One click at a time, each action to its end; returns after "Sair".
void eventLoop(const Menu& m, Updates& updates, Ticker& ticker) {
    const std::array actionable{m.mUpdate, m.mAutostart, m.mOpenFolder, m.mOpenSite, m.mQuit};
    for (;;) {
        const MenuItem clicked = tray::waitForClick(actionable);
        if (clicked == m.mUpdate) {
            updates.startManualUpdate(m.mStatus);
        } else if (clicked == m.mAutostart) {
            toggleAutostart(m.mAutostart);
        } else if (clicked == m.mOpenFolder) {
            openConfigFolder();
        } else if (clicked == m.mOpenSite) {
            openBrowser(build::siteURL);
        } else if (clicked == m.mQuit) {
            ticker.stop();
            tray::quit();
            return;
        }
    }
}

void onReady() {
    tray::setIcon(iconData); // asked again for each new size, never held
    tray::setTooltip(kStartTooltip);
    const Menu m = buildMenu();

    // Update tasks share the scheduler's state and keep it alive after onReady returns.
    Updates updates(realUpdateSteps());
    // A config.ini that cannot be read, for whatever reason, is one more file to set up.
    if (!updates.readConfig()) {
        firstRunGuidance(m, updates);
    }
    updates.startInitialUpdate(m.mStatus);
    const std::unique_ptr<Ticker> ticker = updates.startPeriodicUpdates(
        m.mStatus, std::chrono::duration_cast<std::chrono::milliseconds>(build::updatePeriod),
        steadyNow);
    // After a sleep, a tick that fell due meanwhile is taken at once.
    tray::onResume([waiter = ticker->waiter()] { waiter.recheck(); });
    eventLoop(m, updates, *ticker);
}

void onExit() {}

} // namespace
} // namespace velmora

// No arguments are read. The DLL search is restricted to System32 before anything else,
// by the program's one constructor of its own (stack_guard_win.cpp), which then loads
// System32's bcrypt.dll to draw the stack guard; it has no static objects whose
// construction calls into Windows, and every other DLL it binds at run time is bound on
// first use.
//
// The exit status is the tray's: 0 after "Sair" and after a close request. The
// tray has removed the icon and run onExit; the process ends here at once, by
// TerminateProcess rather than ExitProcess, so that no DLL's detach code runs:
// ExitProcess ends the other threads first and then runs it, and an update task ended
// inside WinHTTP or Schannel may hold a lock that this code then waits for, hanging the
// exit and leaving an invisible process that keeps velmora.exe open. On the process
// itself, TerminateProcess does not return.
int main() {
    const int status = velmora::tray::run(velmora::onReady, velmora::onExit);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    return status; // not reached
}
