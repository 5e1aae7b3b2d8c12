// The tray in process: its real window, menu and notification icon under a running
// message loop, driven the way the menu and the taskbar drive it.
#include "build_config.h"
#include "config.h"
#include "handle_win.h"
#include "icon_data.h"
#include "notify_icon_win.h"
#include "scheduler.h"
#include "sleep_clock.h"
#include "text_win.h"
#include "tray.h"
#include "tray_inspect.h"
#include "tray_messages_win.h"
#include "update_result.h"

#include "notify_calls_recorder.h"
#include "tray_text_cases.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// Every run of the shell in this program calls the system through the recorder.
int runRecorded(std::function<void()> onReady, std::function<void()> onExit) {
    return tray::run(std::move(onReady), std::move(onExit), test::recordingNotifyCalls());
}

struct Outcome {
    int status = -1;
    int exits = 0;
};

// Runs the shell on this, the main, thread with `body` as its ready handler; quits after
// the body (an ASSERT that leaves the body early quits too).
Outcome runTray(const std::function<void()>& body) {
    std::atomic<int> exits{0};
    Outcome out;
    test::resetRecord();
    out.status = runRecorded(
        [&] {
            body();
            tray::quit();
        },
        [&] { ++exits; });
    out.exits = exits.load();
    return out;
}

struct Entry {
    bool separator = false;
    std::wstring text;
    bool disabled = false;
    bool checked = false;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Entry& e) {
    if (e.separator) {
        return os << "separator";
    }
    return os << '"' << text::narrow(e.text) << '"' << (e.disabled ? " disabled" : "")
              << (e.checked ? " checked" : "");
}

// The menu as the system holds it, item by item.
std::vector<Entry> readMenu(HMENU menu) {
    std::vector<Entry> out;
    const int count = ::GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
        if (!::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) {
            ADD_FAILURE() << "item " << i << " cannot be read";
            continue;
        }
        Entry e;
        e.separator = (info.fType & MFT_SEPARATOR) != 0;
        if (!e.separator) { // a separator's state means nothing
            e.disabled = (info.fState & MFS_DISABLED) != 0;
            e.checked = (info.fState & MFS_CHECKED) != 0;
            std::wstring buffer(info.cch + 1, L'\0');
            info.dwTypeData = buffer.data();
            info.cch = static_cast<UINT>(buffer.size());
            info.fMask = MIIM_STRING;
            EXPECT_TRUE(::GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info));
            buffer.resize(info.cch);
            e.text = buffer;
        }
        out.push_back(e);
    }
    return out;
}

std::wstring wide(const std::u16string& u) {
    return std::wstring(u.begin(), u.end());
}

Entry item(std::wstring text, bool disabled = false, bool checked = false) {
    return Entry{false, std::move(text), disabled, checked};
}
const Entry kSeparator{true, L"", false, false};

// The state of one item, by its handle.
Entry readItem(MenuItem handle) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STATE | MIIM_STRING;
    wchar_t buffer[2048] = {};
    info.dwTypeData = buffer;
    info.cch = static_cast<UINT>(std::size(buffer));
    if (!::GetMenuItemInfoW(tray::inspect::menu(), static_cast<UINT>(handle.id), FALSE, &info)) {
        ADD_FAILURE() << "item " << handle.id << " cannot be read";
        return {};
    }
    return item(buffer, (info.fState & MFS_DISABLED) != 0, (info.fState & MFS_CHECKED) != 0);
}

HWND openPopup(DWORD mainThread);
HWND waitForPopup(DWORD mainThread, bool open);

// The user's choice of an item: the menu opened by a left click on the icon, the item
// reached with the arrow keys (Wine highlights disabled items too; separators are
// skipped) until the menu shows it highlighted, and Enter. Returns once the menu has
// closed and the main thread has handled the choice. Enter on a disabled item closes the
// menu without a choice. The main thread first applies the menu changes made so far
// (an item just added is otherwise not in the menu yet on a busy machine).
void click(MenuItem handle) {
    tray::inspect::flush();
    const HWND window = tray::inspect::window();
    const DWORD mainThread = ::GetWindowThreadProcessId(window, nullptr);
    const HMENU menu = tray::inspect::menu();
    int position = -1;
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
        if (::GetMenuItemID(menu, i) == static_cast<UINT>(handle.id)) {
            position = i;
        }
    }
    ASSERT_GE(position, 0) << "item " << handle.id << " is not in the menu";
    const auto highlighted = [&] {
        return (::GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION) & MF_HILITE) != 0;
    };
    ASSERT_EQ(waitForPopup(mainThread, false), nullptr);
    ASSERT_TRUE(::SetCursorPos(600, 420)); // the menu opens above and right of it
    ASSERT_TRUE(
        ::PostMessageW(window, tray::kCallbackMessage, 0, MAKELPARAM(WM_LBUTTONUP, tray::kIconId)));
    const HWND popup = waitForPopup(mainThread, true);
    ASSERT_NE(popup, nullptr);
    for (int step = 0; !highlighted(); ++step) {
        ASSERT_LT(step, 4 * ::GetMenuItemCount(menu))
            << "item " << handle.id << " never highlighted";
        ASSERT_TRUE(::PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 1));
        ASSERT_TRUE(::PostMessageW(popup, WM_KEYUP, VK_DOWN, 0xC0000001));
        for (int i = 0; i < 50 && !highlighted(); ++i) {
            std::this_thread::sleep_for(10ms);
        }
    }
    ASSERT_TRUE(::PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 1));
    ASSERT_EQ(waitForPopup(mainThread, false), nullptr);
    tray::inspect::flush();
}

// Chooses `item` until the task behind `got` has taken the click, and returns what it
// got (a null item when it never took one). The task may not wait yet when the first
// choice is made, and a click while nobody waits is dropped; a choice is handled by the
// time click() returns, so a click taken shows at `got` without another choice.
MenuItem chooseUntilTaken(MenuItem handle, std::future<MenuItem>& got) {
    for (int attempt = 0; attempt < 20 && !::testing::Test::HasFatalFailure(); ++attempt) {
        click(handle);
        if (got.wait_for(2s) == std::future_status::ready) {
            return got.get();
        }
    }
    ADD_FAILURE() << "no click on item " << handle.id << " was taken";
    return MenuItem{};
}

// Whether the notification area holds the shell's icon: NIM_SETVERSION succeeds only for
// an icon it knows, and changes nothing for one added with this version.
bool iconInNotificationArea(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = tray::kIconId;
    data.uVersion = NOTIFYICON_VERSION_4;
    return ::Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
}

TEST(Tray, MenuAsBuiltReadsBackItemsOrderSeparatorsAndStates) {
    const Outcome out = runTray([] {
        tray::setIcon(iconData);
        tray::setTooltip("Velmora — DNS Dinamico");
        const MenuItem status = tray::addItem("Carregando...", "");
        tray::disable(status);
        tray::addSeparator();
        const MenuItem update = tray::addItem("Atualizar agora", "Forcar atualizacao do IP");
        const MenuItem autostart = tray::addCheckItem("Iniciar com o Windows", "", true);
        const MenuItem unchecked = tray::addCheckItem("Sem marca", "", false);
        tray::addSeparator();
        const MenuItem quitItem = tray::addItem("Sair", "Fechar Velmora");

        tray::inspect::flush(); // the main thread applies the changes
        EXPECT_EQ(
            readMenu(tray::inspect::menu()),
            (std::vector<Entry>{item(L"Carregando...", true), kSeparator, item(L"Atualizar agora"),
                                item(L"Iniciar com o Windows", false, true), item(L"Sem marca"),
                                kSeparator, item(L"Sair")}));
        EXPECT_EQ(tray::inspect::itemTooltip(update), "Forcar atualizacao do IP");
        EXPECT_EQ(tray::inspect::itemTooltip(quitItem), "Fechar Velmora");
        EXPECT_EQ(tray::inspect::itemTooltip(status), "");

        // A new title keeps the disabled state and the check mark; each state change
        // keeps the title.
        tray::setTitle(status, "Atualizando...");
        tray::setTitle(autostart, "Outro título");
        tray::uncheck(autostart);
        tray::check(unchecked);
        tray::setTitle(unchecked, "Com marca");
        tray::setTitle(update, "Pela interface");
        tray::inspect::flush();
        EXPECT_EQ(readItem(status), item(L"Atualizando...", true));
        EXPECT_EQ(readItem(autostart), item(L"Outro t\u00edtulo"));
        EXPECT_EQ(readItem(unchecked), item(L"Com marca", false, true));
        EXPECT_EQ(readItem(update), item(L"Pela interface"));

        // A title that holds a NUL is applied, the byte shown as U+FFFD.
        tray::setTitle(update, std::string_view("a\0b", 3));
        tray::inspect::flush();
        EXPECT_EQ(readItem(update), item(L"a\uFFFDb"));
        EXPECT_EQ(::GetMenuItemCount(tray::inspect::menu()), 7);
    });
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.exits, 1);
}

TEST(Tray, TitlesAreShownLiterallyWithAmpersands) {
    runTray([&] {
        const MenuItem status = tray::addItem("Carregando...", "");
        tray::disable(status);
        auto titles = test::ampersandTitles();
        for (auto& c : test::controlTitles()) {
            titles.push_back(std::move(c));
        }
        for (const test::TextCase& c : titles) {
            SCOPED_TRACE(c.text.substr(0, 40));
            const std::wstring menuString = wide(c.shown); // what shows `text` literally
            const MenuItem added = tray::addItem(c.text, "");
            tray::setTitle(status, c.text);
            tray::inspect::flush();
            EXPECT_EQ(readItem(added).text, menuString);
            EXPECT_EQ(readItem(status), item(menuString, true));
        }
    });
}

TEST(Tray, ClickGoesToTheWaitingTaskAndIsDroppedWhenNobodyWaits) {
    runTray([] {
        const MenuItem status = tray::addItem("Carregando...", "");
        tray::disable(status);
        const MenuItem a = tray::addItem("A", "");
        const MenuItem b = tray::addItem("B", "");
        const MenuItem c = tray::addItem("C", "");
        const std::vector<MenuItem> all{a, b, c};

        // Each of several items waited on at once is told apart.
        for (const MenuItem& chosen : all) {
            auto got = std::async(std::launch::async, [&] { return tray::waitForClick(all); });
            EXPECT_EQ(chooseUntilTaken(chosen, got), chosen);
        }

        // Clicks made while nobody waits, on an item nobody waits on, or on a disabled
        // item are dropped, and none of them reaches a later wait.
        click(a);
        click(b);
        tray::inspect::flush();
        const MenuItem watched[] = {a, status};
        tray::inspect::ClickWait place(watched);
        auto later = std::async(std::launch::async, [&] { return place.take(); });
        click(b);
        click(status);
        tray::inspect::flush();
        EXPECT_EQ(later.wait_for(300ms), std::future_status::timeout);

        // Two clicks while the task still handles the first: the second is dropped.
        click(a);
        click(a);
        ASSERT_EQ(later.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(later.get(), a);
        tray::inspect::flush();
        tray::inspect::ClickWait thirdPlace(all);
        auto third = std::async(std::launch::async, [&] { return thirdPlace.take(); });
        EXPECT_EQ(third.wait_for(300ms), std::future_status::timeout);
        click(c);
        ASSERT_EQ(third.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(third.get(), c);
    });
}

// Texts whose every character depends on who wrote them: a mixed text is not well-formed.
std::string writerText(char kind, int writer, int n, std::size_t length) {
    std::string s = std::string(1, kind) + std::to_string(writer) + "#" + std::to_string(n) + ":";
    s.append(length, static_cast<char>('a' + writer));
    return s;
}

bool wellFormed(const std::string& s, char kind, std::size_t length) {
    int writer = -1;
    int n = -1;
    if (std::sscanf(s.c_str(), (std::string(1, kind) + "%d#%d:").c_str(), &writer, &n) != 2) {
        return false;
    }
    return s == writerText(kind, writer, n, length);
}

TEST(Tray, TitleStateAndTooltipChangesFromManyThreadsApplyWhole) {
    constexpr int kWriters = 6;
    constexpr int kChanges = 250;
    constexpr std::size_t kTitleLength = 80;
    constexpr std::size_t kTipLength = 60;
    runTray([&] {
        const MenuItem status = tray::addItem("Carregando...", "");
        tray::disable(status);
        const MenuItem toggled = tray::addCheckItem("Iniciar com o Windows", "", false);
        tray::inspect::flush();

        std::atomic<bool> done{false};
        std::atomic<int> broken{0};
        std::thread reader([&] {
            while (!done) {
                const Entry e = readItem(status);
                if (!e.disabled || (e.text != L"Carregando..." &&
                                    !wellFormed(text::narrow(e.text), 's', kTitleLength))) {
                    ++broken;
                }
            }
        });
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                for (int n = 0; n < kChanges; ++n) {
                    tray::setTitle(status, writerText('s', w, n, kTitleLength));
                    tray::setTitle(toggled, writerText('s', w, n, kTitleLength));
                    tray::setTooltip(writerText('t', w, n, kTipLength));
                }
            });
        }
        // Only the toggler changes the check mark, so it reads back what it set, whatever
        // the title writers do meanwhile.
        std::thread toggler([&] {
            for (int n = 0; n < 4 * kChanges; ++n) {
                const bool on = n % 2 == 1;
                if (on) {
                    tray::check(toggled);
                } else {
                    tray::uncheck(toggled);
                }
                tray::inspect::flush();
                if (readItem(toggled).checked != on) {
                    ++broken;
                }
            }
            tray::check(toggled); // the last change of the check mark
        });
        for (auto& t : writers) {
            t.join();
        }
        toggler.join();
        done = true;
        reader.join();

        EXPECT_EQ(broken.load(), 0);
        tray::inspect::flush();
        const Entry last = readItem(toggled);
        EXPECT_TRUE(last.checked) << "a title change put back an older check mark";
        EXPECT_TRUE(wellFormed(text::narrow(last.text), 's', kTitleLength));
        tray::inspect::flush();
        const auto shown = test::notifyState();
        EXPECT_TRUE(wellFormed(text::narrow(shown.tip), 't', kTipLength))
            << text::narrow(shown.tip);

        // The last change stays.
        tray::setTooltip("Velmora — IP atualizado as 14:05:09");
        tray::setTitle(status, "IP atualizado as 14:05:09");
        tray::inspect::flush();
        EXPECT_EQ(test::notifyState().tip, L"Velmora \u2014 IP atualizado as 14:05:09");
        EXPECT_EQ(readItem(status), item(L"IP atualizado as 14:05:09", true));
    });
}

// A megabyte of status line would leave the menu unable to open, or stuck once a key
// moved over it; what the menu is given ends where no screen could show more.
TEST(Tray, MenuShowsAtMost1024Utf16UnitsOfATitle) {
    runTray([&] {
        const MenuItem status = tray::addItem("Carregando...", "");
        tray::disable(status);
        for (const test::TextCase& c : test::longTitles()) {
            SCOPED_TRACE(c.text.size());
            tray::setTitle(status, c.text);
            tray::inspect::flush();
            EXPECT_EQ(readItem(status), item(wide(c.shown), true));
        }
    });
}

TEST(Tray, TooltipHoldsAtMost127Utf16Units) {
    runTray([&] {
        for (const test::TextCase& c : test::tooltips()) {
            SCOPED_TRACE(c.text.size());
            tray::setTooltip(c.text);
            tray::inspect::flush();
            EXPECT_EQ(test::notifyState().tip, wide(c.shown));
        }
    });
}

TEST(Tray, QuitActsOnceAndRemovesTheIcon) {
    HWND window = nullptr;
    bool iconThere = false;
    const Outcome out = runTray([&] {
        window = tray::inspect::window();
        iconThere = iconInNotificationArea(window);
        std::vector<std::thread> callers;
        for (int i = 0; i < 8; ++i) {
            callers.emplace_back([] { tray::quit(); });
        }
        for (auto& t : callers) {
            t.join();
        }
    });           // runTray quits once more
    tray::quit(); // and after the end: nothing to do
    EXPECT_TRUE(iconThere);
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.exits, 1);
    EXPECT_EQ(tray::inspect::window(), nullptr);
    EXPECT_FALSE(iconInNotificationArea(window));

    // A later run is not ended by any of those calls.
    bool stillRunning = false;
    const Outcome again = runTray([&] {
        tray::inspect::flush(); // the message loop has run past anything left queued
        stillRunning = tray::inspect::window() != nullptr;
    });
    EXPECT_TRUE(stillRunning);
    EXPECT_EQ(again.exits, 1);
}

// WM_CLOSE to the hidden window (how the installer asks a running copy to end) ends the
// shell as quit does.
TEST(Tray, CloseMessageEndsTheRunAsQuitDoes) {
    HWND window = nullptr;
    std::atomic<int> exits{0};
    const int status = runRecorded(
        [&] {
            window = tray::inspect::window();
            tray::setTooltip("Velmora — DNS Dinamico");
            tray::inspect::flush();
            ::PostMessageW(window, WM_CLOSE, 0, 0);
        },
        [&] { ++exits; });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(exits.load(), 1);
    EXPECT_EQ(tray::inspect::window(), nullptr);
    EXPECT_FALSE(iconInNotificationArea(window));
}

TEST(Tray, EndOfLogonRemovesTheIconAndRunsExitButKeepsTheLoop) {
    std::atomic<int> exits{0};
    bool removed = false;
    int exitsAtLogoff = -1;
    bool loopAlive = false;
    const int status = runRecorded(
        [&] {
            const HWND window = tray::inspect::window();
            tray::setTooltip("Velmora — DNS Dinamico");
            tray::inspect::flush();
            ::SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF);
            ::SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
            removed = !iconInNotificationArea(window);
            exitsAtLogoff = exits.load();
            // Still processing messages, and nothing brings the icon back.
            tray::setTooltip("depois");
            tray::inspect::flush();
            loopAlive = tray::inspect::window() == window;
            removed = removed && !iconInNotificationArea(window);
            tray::quit();
        },
        [&] { ++exits; });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(removed);
    EXPECT_EQ(exitsAtLogoff, 1);
    EXPECT_TRUE(loopAlive);
    EXPECT_EQ(exits.load(), 1) << "the exit handler runs once";
}

// --- what a real desktop does to a tray program --------------------------------------

// The end-of-session messages as Windows sends them, from another thread (the sender
// waits for each answer), for each form of lParam, while the ready handler is busy with
// something else than waiting for a click (as in a first-run box). ENDSESSION_CLOSEAPP,
// alone or with ENDSESSION_LOGOFF, asks the program to close while the session goes on
// (the Restart Manager, before an installer replaces its files): the icon goes and the
// exit handler runs before the answer, and the run ends by itself. Every other form ends
// the logon: the icon goes and the exit handler runs, the loop goes on. wParam FALSE:
// the session does not end, and nothing changes.
TEST(Tray, EndOfSessionByItsFormsCloseRequestOrEndOfLogon) {
    const struct {
        const char* name;
        WPARAM ending;
        LPARAM form;
        bool runEnds;
        bool iconGoes;
    } cases[] = {
        {"shut-down or restart", TRUE, 0, false, true},
        {"log-off", TRUE, static_cast<LPARAM>(ENDSESSION_LOGOFF), false, true},
        {"critical", TRUE, static_cast<LPARAM>(ENDSESSION_CRITICAL), false, true},
        {"close request", TRUE, ENDSESSION_CLOSEAPP, true, true},
        {"close request at log-off", TRUE,
         static_cast<LPARAM>(ENDSESSION_CLOSEAPP | ENDSESSION_LOGOFF), true, true},
        {"vetoed close request", FALSE, ENDSESSION_CLOSEAPP, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> exits{0};
        LRESULT query = 0;
        bool iconAfter = false;
        int exitsAfter = -1;
        bool loopAlive = false;
        bool endedWhileBusy = false;
        // Set once run has returned; the ready handler is done when `done` is ready.
        const win::unique_handle returned(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(returned);
        std::promise<void> finished;
        const std::future<void> done = finished.get_future();
        const int status = runRecorded(
            [&] {
                const HWND window = tray::inspect::window();
                tray::setTooltip("Velmora — DNS Dinamico");
                tray::inspect::flush();
                query = ::SendMessageW(window, WM_QUERYENDSESSION, 0, c.form);
                ::SendMessageW(window, WM_ENDSESSION, c.ending, c.form);
                iconAfter = iconInNotificationArea(window);
                exitsAfter = exits.load();
                // Busy, waiting for no click: a run that ends does so meanwhile.
                endedWhileBusy =
                    ::WaitForSingleObject(returned.get(), c.runEnds ? 5000 : 300) == WAIT_OBJECT_0;
                if (!endedWhileBusy) {
                    tray::inspect::flush();
                    loopAlive = tray::inspect::window() == window;
                    tray::quit();
                }
                finished.set_value();
            },
            [&] { ++exits; });
        ::SetEvent(returned.get());
        ASSERT_EQ(done.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(query, TRUE);
        EXPECT_EQ(endedWhileBusy, c.runEnds);
        EXPECT_EQ(loopAlive, !c.runEnds);
        EXPECT_EQ(iconAfter, !c.iconGoes);
        EXPECT_EQ(exitsAfter, c.iconGoes ? 1 : 0);
        EXPECT_EQ(exits.load(), 1) << "the exit handler runs once";
    }
}

// The resume from sleep as the system reports it, passed by the shell to the periodic
// updates' ticker as the program wires them. A resume with no tick due starts nothing;
// after a sleep past a tick (the ticker's clock ahead, its wait's time-out not, as on
// Windows), the resume gives one update at once; the ticks stay on the multiples of the
// period.
TEST(Tray, ResumeFromSleepTakesATickThatFellDueAndNothingMore) {
    std::atomic<int> updates{0};
    test::SleepClock clock;
    runTray([&] {
        const MenuItem status = tray::addItem("Carregando...", "");
        const Config account{"e2e-conta", "k9Zq2w"};
        Updates u(UpdateSteps{[&] { return Result<Config>::success(account); },
                              [&](const Config&) {
                                  ++updates;
                                  return UpdateResult{true, "ok01", localNow()};
                              }});
        u.storeConfig(Result<Config>::success(account));
        const std::unique_ptr<Ticker> ticker =
            u.startPeriodicUpdates(status, 1h, clock.tickClock());
        tray::onResume([waiter = ticker->waiter()] { waiter.recheck(); });
        const HWND window = tray::inspect::window();
        const auto afterResume = [&](WPARAM event, int expected) {
            EXPECT_TRUE(::PostMessageW(window, WM_POWERBROADCAST, event, 0));
            tray::inspect::flush();
            for (int i = 0; i < 500 && updates < expected; ++i) {
                std::this_thread::sleep_for(10ms);
            }
            std::this_thread::sleep_for(200ms); // room for one too many
            return updates.load();
        };
        EXPECT_EQ(afterResume(PBT_APMRESUMEAUTOMATIC, 0), 0) << "no tick due";
        clock.sleep(90min);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(updates, 0) << "woken without a resume";
        EXPECT_EQ(afterResume(PBT_APMRESUMEAUTOMATIC, 1), 1) << "the tick at 60 min";
        EXPECT_EQ(afterResume(PBT_APMRESUMESUSPEND, 1), 1) << "the same resume, reported again";
        clock.sleep(25min);
        EXPECT_EQ(afterResume(PBT_APMRESUMESUSPEND, 1), 1) << "at 115 min: the next tick is at 120";
        clock.sleep(10min);
        EXPECT_EQ(afterResume(PBT_APMRESUMESUSPEND, 2), 2) << "at 125 min";
        EXPECT_EQ(afterResume(PBT_APMSUSPEND, 2), 2) << "going to sleep is no resume";
        ticker->stop();
    });
}

TEST(Tray, TaskbarCreatedAddsTheIconAgainWithItsImageAndTooltip) {
    runTray([] {
        const HWND window = tray::inspect::window();
        tray::setIcon(iconData);
        tray::setTooltip("Velmora — Erro na atualizacao");
        const MenuItem status = tray::addItem("Erro: Sem conexão com o servidor (08:00:00)", "");
        tray::disable(status);
        const MenuItem autostart = tray::addCheckItem("Iniciar com o Windows", "", true);
        tray::inspect::flush();
        ASSERT_TRUE(iconInNotificationArea(window));
        ASSERT_EQ(test::notifyState().adds, 1);
        // Also when the program runs elevated, where the message filter would hold it back.
        EXPECT_TRUE(test::notifyState().filterAllowsTaskbarCreated);
        const auto menuBefore = readMenu(tray::inspect::menu());

        // The taskbar forgets the icon, as a restarted Explorer has, and announces itself.
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window;
        data.uID = tray::kIconId;
        ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &data));
        ASSERT_FALSE(iconInNotificationArea(window));
        ASSERT_TRUE(
            ::PostMessageW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0));
        tray::inspect::flush();

        EXPECT_TRUE(iconInNotificationArea(window));
        const auto shown = test::notifyState();
        EXPECT_EQ(shown.adds, 2);
        EXPECT_TRUE(shown.hasImage);
        EXPECT_EQ(shown.tip, L"Velmora \u2014 Erro na atualizacao");
        EXPECT_EQ(readMenu(tray::inspect::menu()), menuBefore);
        EXPECT_TRUE(readItem(autostart).checked);
    });
}

// The shell's open popup menu (a visible "#32768" window of the main thread), if any.
HWND openPopup(DWORD mainThread) {
    return test::findVisibleWindow(mainThread, L"#32768");
}

HWND waitForPopup(DWORD mainThread, bool open) {
    for (int i = 0; i < 300; ++i) {
        const HWND w = openPopup(mainThread);
        if ((w != nullptr) == open) {
            return w;
        }
        std::this_thread::sleep_for(10ms);
    }
    return openPopup(mainThread);
}

// What the notification area sends when something happens over the icon.
void iconEvent(UINT event, POINT at) {
    ASSERT_TRUE(::PostMessageW(tray::inspect::window(), tray::kCallbackMessage,
                               MAKEWPARAM(at.x, at.y), MAKELPARAM(event, tray::kIconId)));
}

// A key pressed and released in the open menu. A key that closes the menu on its key-down
// (Enter, Escape) may have closed it before the key-up is posted: that key-up has no
// window to go to, and is no failure.
void key(HWND popup, UINT vk) {
    ASSERT_TRUE(::PostMessageW(popup, WM_KEYDOWN, vk, 1));
    if (!::PostMessageW(popup, WM_KEYUP, vk, 0xC0000001)) {
        ASSERT_FALSE(::IsWindow(popup)) << "the key-up of " << vk << " was refused by an open menu";
    }
}

// Escape closes the menu on its key-down; the key-up could find the popup gone.
void closeWithEscape(HWND popup) {
    ASSERT_TRUE(::PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 1));
}

TEST(Tray, MenuOpensOnButtonReleaseOnlyWithItsBottomLeftAtThePointer) {
    const DWORD mainThread = ::GetCurrentThreadId();
    runTray([&] {
        const MenuItem status = tray::addItem("Carregando...", "");
        tray::disable(status);
        tray::addSeparator();
        const MenuItem first = tray::addItem("Atualizar agora", "");
        const MenuItem second = tray::addItem("Sair", "");
        const std::vector<MenuItem> items{first, second};
        const POINT at{600, 420};
        ASSERT_TRUE(::SetCursorPos(at.x, at.y));

        // No other notification from the icon opens it (the keyboard's are tested below).
        for (const UINT event : {UINT{WM_MOUSEMOVE}, UINT{WM_LBUTTONDOWN}, UINT{WM_RBUTTONDOWN},
                                 UINT{WM_LBUTTONDBLCLK}, UINT{NIN_SELECT}}) {
            iconEvent(event, at);
            tray::inspect::flush();
            EXPECT_EQ(openPopup(mainThread), nullptr) << "event " << event;
        }

        // Either button's release opens the same menu at the pointer; the keyboard
        // chooses "Sair" (Wine highlights the disabled line too, separators are skipped).
        for (const UINT release : {UINT{WM_LBUTTONUP}, UINT{WM_RBUTTONUP}}) {
            SCOPED_TRACE(release);
            tray::inspect::ClickWait place(items);
            auto got = std::async(std::launch::async, [&] { return place.take(); });
            iconEvent(release, at);
            const HWND popup = waitForPopup(mainThread, true);
            ASSERT_NE(popup, nullptr);
            RECT r{};
            ASSERT_TRUE(::GetWindowRect(popup, &r));
            EXPECT_EQ(r.left, at.x);
            EXPECT_EQ(r.bottom, at.y);
            EXPECT_GT(r.bottom - r.top, 20);
            for (const UINT vk : {VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}) {
                key(popup, vk);
            }
            ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
            EXPECT_EQ(got.get(), second);
            EXPECT_EQ(waitForPopup(mainThread, false), nullptr);
        }

        // Escape closes it without a click.
        tray::inspect::ClickWait nonePlace(items);
        auto none = std::async(std::launch::async, [&] { return nonePlace.take(); });
        iconEvent(WM_LBUTTONUP, at);
        const HWND popup = waitForPopup(mainThread, true);
        ASSERT_NE(popup, nullptr);
        key(popup, VK_ESCAPE);
        EXPECT_EQ(waitForPopup(mainThread, false), nullptr);
        tray::inspect::flush();
        EXPECT_EQ(none.wait_for(300ms), std::future_status::timeout);
        click(first);
        ASSERT_EQ(none.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(none.get(), first);
    });
}

// A pause in a sequence of icon events, longer than a doubled Enter's two copies lie apart.
constexpr UINT kPause = 0;

// Mouse and keyboard as the notification area reports them with version 4 of its
// interface. The shell delivers each event only once the previous one was handled, so
// the test closes each menu that opens before it sends the next event.
TEST(Tray, MouseAndKeyboardSequencesOpenTheMenuOncePerGesture) {
    struct Case {
        const char* name;
        std::vector<UINT> events;
        std::vector<std::size_t> opens; // the events that open a menu
    };
    const Case cases[] = {
        {"left click", {WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT}, {1}},
        {"right click", {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU}, {1}},
        {"right click with a move before its context menu",
         {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_MOUSEMOVE, WM_CONTEXTMENU},
         {1}},
        {"double click",
         {WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT, WM_LBUTTONDBLCLK, WM_LBUTTONUP, NIN_SELECT},
         {1, 4}},
        {"Enter or Space", {NIN_KEYSELECT}, {0}},
        {"Enter reported twice", {NIN_KEYSELECT, NIN_KEYSELECT}, {0}},
        {"Enter, and Enter again later", {NIN_KEYSELECT, kPause, NIN_KEYSELECT}, {0, 2}},
        {"Shift+F10 or the menu key", {WM_CONTEXTMENU}, {0}},
        {"menu key twice", {WM_CONTEXTMENU, WM_CONTEXTMENU}, {0, 1}},
        {"menu key after a right click",
         {WM_RBUTTONDOWN, WM_RBUTTONUP, WM_CONTEXTMENU, WM_CONTEXTMENU},
         {1, 3}},
        {"Enter after a left click",
         {WM_LBUTTONDOWN, WM_LBUTTONUP, NIN_SELECT, NIN_KEYSELECT},
         {1, 3}},
        {"right click after Enter", {NIN_KEYSELECT, WM_RBUTTONUP, WM_CONTEXTMENU}, {0, 1}},
    };
    const DWORD mainThread = ::GetCurrentThreadId();
    runTray([&] {
        const MenuItem status = tray::addItem("Carregando...", "");
        tray::disable(status);
        (void)tray::addItem("Sair", "");
        const POINT pointer{600, 420};
        const POINT icon{900, 700}; // where the notification area says the icon is
        ASSERT_TRUE(::SetCursorPos(pointer.x, pointer.y));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const int menusBefore = test::notifyState().menus;
            std::vector<std::size_t> opened;
            for (std::size_t i = 0; i < c.events.size(); ++i) {
                const UINT event = c.events[i];
                if (event == kPause) {
                    std::this_thread::sleep_for(700ms);
                    continue;
                }
                iconEvent(event, icon);
                tray::inspect::flush();
                const bool expected = std::find(c.opens.begin(), c.opens.end(), i) != c.opens.end();
                const HWND popup =
                    expected ? waitForPopup(mainThread, true) : openPopup(mainThread);
                if (!popup) {
                    continue;
                }
                opened.push_back(i);
                RECT r{};
                EXPECT_TRUE(::GetWindowRect(popup, &r));
                const bool release = event == WM_LBUTTONUP || event == WM_RBUTTONUP;
                const POINT want = release ? pointer : icon;
                EXPECT_EQ(r.left, want.x) << "event " << i;
                EXPECT_EQ(r.bottom, want.y) << "event " << i;
                closeWithEscape(popup);
                ASSERT_EQ(waitForPopup(mainThread, false), nullptr);
            }
            tray::inspect::flush();
            EXPECT_EQ(opened, c.opens);
            EXPECT_EQ(test::notifyState().menus - menusBefore, static_cast<int>(c.opens.size()));
            // Let a doubled Enter's window pass before the next case.
            std::this_thread::sleep_for(700ms);
        }
    });
}

TEST(Tray, NothingOpensASecondMenuWhileOneIsOpen) {
    const DWORD mainThread = ::GetCurrentThreadId();
    runTray([&] {
        (void)tray::addItem("Sair", "");
        const POINT at{600, 420};
        ASSERT_TRUE(::SetCursorPos(at.x, at.y));
        iconEvent(WM_LBUTTONUP, at);
        const HWND popup = waitForPopup(mainThread, true);
        ASSERT_NE(popup, nullptr);
        for (const UINT event :
             {UINT{WM_RBUTTONUP}, UINT{WM_CONTEXTMENU}, UINT{NIN_KEYSELECT}, UINT{WM_LBUTTONUP}}) {
            iconEvent(event, at);
        }
        tray::inspect::flush();
        EXPECT_EQ(test::notifyState().menus, 1);
        closeWithEscape(popup);
        EXPECT_EQ(waitForPopup(mainThread, false), nullptr);
        tray::inspect::flush();
        EXPECT_EQ(openPopup(mainThread), nullptr);
        EXPECT_EQ(test::notifyState().menus, 1);
    });
}

// The callback message carries the icon's uID in HIWORD(lParam): the same event for any
// other id (another icon of this window's, or a program posting to it) opens nothing and
// leaves the gesture as it was, while the icon's own opens the menu as ever. The order
// keeps each own event a gesture of its own (a context menu right after a right
// button's release is that release's echo).
TEST(Tray, EventsForAnotherIconIdOpenNoMenu) {
    struct Case {
        const char* name;
        UINT event;
        bool opens; // for the icon's own id
    };
    const Case cases[] = {
        {"Shift+F10 or the menu key", WM_CONTEXTMENU, true},
        {"left button released", WM_LBUTTONUP, true},
        {"right button released", WM_RBUTTONUP, true},
        {"selected with the mouse", NIN_SELECT, false},
        {"Enter or Space", NIN_KEYSELECT, true},
    };
    const UINT foreignIds[] = {0, tray::kIconId + 1, 0xFFFF};
    const DWORD mainThread = ::GetCurrentThreadId();
    runTray([&] {
        (void)tray::addItem("Sair", "");
        const POINT at{600, 420};
        ASSERT_TRUE(::SetCursorPos(at.x, at.y));
        const HWND window = tray::inspect::window();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            for (const UINT id : foreignIds) {
                const int menusBefore = test::notifyState().menus;
                ASSERT_TRUE(::PostMessageW(window, tray::kCallbackMessage, MAKEWPARAM(at.x, at.y),
                                           MAKELPARAM(c.event, id)));
                tray::inspect::flush();
                EXPECT_EQ(test::notifyState().menus, menusBefore) << "icon id " << id;
                if (const HWND popup = openPopup(mainThread)) {
                    ADD_FAILURE() << "a menu opened for icon id " << id;
                    closeWithEscape(popup);
                    ASSERT_EQ(waitForPopup(mainThread, false), nullptr);
                }
            }
            const int menusBefore = test::notifyState().menus;
            iconEvent(c.event, at);
            tray::inspect::flush();
            const HWND popup = c.opens ? waitForPopup(mainThread, true) : openPopup(mainThread);
            EXPECT_EQ(popup != nullptr, c.opens);
            EXPECT_EQ(test::notifyState().menus - menusBefore, c.opens ? 1 : 0);
            if (popup) {
                closeWithEscape(popup);
                ASSERT_EQ(waitForPopup(mainThread, false), nullptr);
            }
        }
    });
}

// A menu opened from the keyboard and closed without a choice gives the focus back to the
// notification area (NIM_SETFOCUS); one closed by a choice, or opened by the mouse, does
// not.
TEST(Tray, KeyboardMenuCancelledGivesTheFocusBackToTheNotificationArea) {
    struct Case {
        const char* name;
        UINT event;
        bool choose; // "Sair" chosen with the keyboard, else Escape
        int focusReturns;
    };
    const Case cases[] = {
        {"Enter or Space, then Escape", NIN_KEYSELECT, false, 1},
        {"Shift+F10 or the menu key, then Escape", WM_CONTEXTMENU, false, 1},
        {"Enter or Space, then an item chosen", NIN_KEYSELECT, true, 0},
        {"Shift+F10 or the menu key, then an item chosen", WM_CONTEXTMENU, true, 0},
        {"left click, then Escape", WM_LBUTTONUP, false, 0},
        {"right click, then Escape", WM_RBUTTONUP, false, 0},
    };
    const DWORD mainThread = ::GetCurrentThreadId();
    runTray([&] {
        const MenuItem status = tray::addItem("Carregando...", "");
        tray::disable(status);
        const MenuItem quitItem = tray::addItem("Sair", "");
        const POINT at{600, 420};
        ASSERT_TRUE(::SetCursorPos(at.x, at.y));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const int before = test::notifyState().focusReturns;
            std::optional<tray::inspect::ClickWait> place;
            std::future<MenuItem> got;
            if (c.choose) {
                place.emplace(std::span<const MenuItem>{&quitItem, 1});
                got = std::async(std::launch::async, [&] { return place->take(); });
            }
            iconEvent(c.event, at);
            const HWND popup = waitForPopup(mainThread, true);
            ASSERT_NE(popup, nullptr);
            if (c.choose) {
                // Wine highlights the disabled line too.
                for (const UINT vk : {VK_DOWN, VK_DOWN, VK_RETURN}) {
                    key(popup, vk);
                }
                ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
                EXPECT_EQ(got.get(), quitItem);
            } else {
                closeWithEscape(popup);
            }
            ASSERT_EQ(waitForPopup(mainThread, false), nullptr);
            tray::inspect::flush();
            EXPECT_EQ(test::notifyState().focusReturns - before, c.focusReturns);
            // Let a doubled Enter's window pass before the next case.
            std::this_thread::sleep_for(700ms);
        }
    });
}

// The hidden window keeps the foreground after its menu, so the keys that close a window
// reach it: neither Alt+F4 nor the window menu's Close ends the shell, and afterwards its
// changes still apply and its icon stays. WM_CLOSE, as the installer sends it, still ends
// it.
TEST(Tray, AltF4AndSystemCloseLeaveItRunningWhileWmCloseEndsIt) {
    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    constexpr LPARAM kAltDown = LPARAM{1} << 29; // the context code of a key with Alt held
    const Case cases[] = {
        {"Alt+F4 (DefWindowProc turns it into SC_CLOSE)", WM_SYSKEYDOWN, VK_F4, kAltDown | 1},
        {"the window menu's Close", WM_SYSCOMMAND, SC_CLOSE, 0},
        {"Close chosen with the keyboard (low bits set)", WM_SYSCOMMAND, SC_CLOSE | 0x2, 0},
    };
    std::atomic<int> exits{0};
    int exitsBeforeClose = -1;
    bool ranOn = false;
    HWND window = nullptr;
    const int status = runRecorded(
        [&] {
            window = tray::inspect::window();
            const MenuItem line = tray::addItem("Carregando...", "");
            tray::inspect::flush();
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name);
                ASSERT_TRUE(::PostMessageW(window, c.message, c.wParam, c.lParam));
                tray::inspect::flush();
                tray::inspect::flush(); // and what handling it posted in turn
                ASSERT_EQ(tray::inspect::window(), window);
            }
            tray::setTitle(line, "depois");
            tray::setTooltip("depois");
            tray::inspect::flush();
            ranOn = readItem(line).text == L"depois" && test::notifyState().tip == L"depois" &&
                    iconInNotificationArea(window);
            exitsBeforeClose = exits.load();
            ::PostMessageW(window, WM_CLOSE, 0, 0);
        },
        [&] { ++exits; });
    EXPECT_TRUE(ranOn);
    EXPECT_EQ(exitsBeforeClose, 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(exits.load(), 1);
    EXPECT_EQ(tray::inspect::window(), nullptr);
    EXPECT_FALSE(iconInNotificationArea(window));
}

// Messages of the private range (WM_APP to WM_APP + 15), as another program posts or
// broadcasts them, reach the shell's top-level windows: none of them ends it, opens the
// menu or touches the handle its lParam might name, and clicks and changes still arrive.
TEST(Tray, PrivateRangeMessagesFromOutsideChangeNothing) {
    const DWORD mainThread = ::GetCurrentThreadId();
    runTray([&] {
        const HWND window = tray::inspect::window();
        const MenuItem line = tray::addItem("Carregando...", "");
        const MenuItem update = tray::addItem("Atualizar agora", "");
        tray::inspect::flush();
        const win::unique_handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(event);
        std::vector<HWND> windows;
        (void)::EnumThreadWindows(
            mainThread,
            [](HWND w, LPARAM found) CALLBACK -> BOOL {
                reinterpret_cast<std::vector<HWND>*>(found)->push_back(w);
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&windows));
        ASSERT_NE(std::find(windows.begin(), windows.end(), window), windows.end());
        for (UINT message = WM_APP; message <= WM_APP + 15; ++message) {
            for (const HWND w : windows) {
                (void)::PostMessageW(w, message, 0, reinterpret_cast<LPARAM>(event.get()));
            }
        }
        tray::inspect::flush();
        tray::inspect::flush(); // and what handling them posted in turn
        ASSERT_EQ(tray::inspect::window(), window);
        EXPECT_EQ(::WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_EQ(test::notifyState().menus, 0);
        EXPECT_EQ(openPopup(mainThread), nullptr);

        tray::setTitle(line, "depois");
        tray::setTooltip("depois");
        tray::inspect::flush();
        EXPECT_EQ(readItem(line).text, L"depois");
        EXPECT_EQ(test::notifyState().tip, L"depois");
        EXPECT_TRUE(iconInNotificationArea(window));
        auto got = std::async(std::launch::async, [&] { return tray::waitForClick({&update, 1}); });
        EXPECT_EQ(chooseUntilTaken(update, got), update);
    });
}

// A status line far wider than the screen (a long answer's code): in the open menu it is
// cut in its middle, so that the menu lies inside the monitor's work area and the line
// still begins as it did and ends with the exchange's time; also when it changes while
// the menu is open. Lines that fit are left to the letter.
TEST(TrayShell, OpenMenuFitsTheWorkAreaWithTheTimeAtTheLinesEnd) {
    const DWORD mainThread = ::GetCurrentThreadId();
    runTray([&] {
        const std::string head = "Erro: Resposta desconhecida: ";
        std::string code;
        for (int i = 0; i < 1000; ++i) {
            code += static_cast<char>('a' + i % 26);
        }
        const MenuItem status = tray::addItem(head + code + " (14:05:09)", "");
        tray::disable(status);
        const MenuItem update = tray::addItem("Atualizar agora", "");
        const POINT at{600, 420};
        ASSERT_TRUE(::SetCursorPos(at.x, at.y));
        tray::inspect::flush();
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST), &monitor));
        const RECT work = monitor.rcWork;

        const auto expectFitted = [&](HWND popup, const std::string& tail) {
            RECT r{};
            ASSERT_TRUE(::GetWindowRect(popup, &r));
            EXPECT_GE(r.left, work.left);
            EXPECT_LE(r.right, work.right);
            EXPECT_LT(r.right - r.left, work.right - work.left);
            const std::wstring shown = readItem(status).text;
            EXPECT_TRUE(shown.starts_with(text::wide(head).value())) << text::narrow(shown);
            EXPECT_TRUE(shown.ends_with(text::wide(tail).value())) << text::narrow(shown);
            EXPECT_NE(shown.find(L'\u2026'), std::wstring::npos);
            EXPECT_LT(shown.size(), head.size() + code.size());
            EXPECT_EQ(readItem(update).text, L"Atualizar agora");
        };
        iconEvent(WM_LBUTTONUP, at);
        const HWND popup = waitForPopup(mainThread, true);
        ASSERT_NE(popup, nullptr);
        expectFitted(popup, code.substr(990) + " (14:05:09)");
        closeWithEscape(popup);
        ASSERT_EQ(waitForPopup(mainThread, false), nullptr);

        // A new line while the menu is open is fitted as it is written.
        iconEvent(WM_LBUTTONUP, at);
        const HWND again = waitForPopup(mainThread, true);
        ASSERT_NE(again, nullptr);
        tray::setTitle(status, head + code + "&" + code + " (23:59:59)");
        tray::inspect::flush();
        expectFitted(again, code.substr(990) + " (23:59:59)");
        // A short one is left whole.
        tray::setTitle(status, "IP atualizado as 09:05:03");
        tray::inspect::flush();
        EXPECT_EQ(readItem(status).text, L"IP atualizado as 09:05:03");
        closeWithEscape(again);
        ASSERT_EQ(waitForPopup(mainThread, false), nullptr);
    });
}

// WM_COMMAND is what a window's own menu or a control would send, and any program can
// post it: to the top-level window, to the message-only window, in every form (a menu's,
// an accelerator's, a control's), with the ids the items have. None of it is a click,
// nor closes or quits anything; the user's choice in the menu still is one.
TEST(TrayFromOutside, CommandMessagesAreNoClicks) {
    const DWORD mainThread = ::GetCurrentThreadId();
    runTray([&] {
        const HWND window = tray::inspect::window();
        const MenuItem line = tray::addItem("Carregando...", "");
        tray::disable(line);
        tray::addSeparator();
        std::vector<MenuItem> items;
        for (const char* title : {"Atualizar agora", "Iniciar com o Windows",
                                  "Abrir pasta de configuracao", "Abrir o site", "Sair"}) {
            items.push_back(tray::addItem(title, ""));
        }
        tray::inspect::flush();
        HWND messages = nullptr;
        while ((messages = ::FindWindowExW(HWND_MESSAGE, messages, L"VelmoraTrayMessages",
                                           nullptr)) != nullptr &&
               ::GetWindowThreadProcessId(messages, nullptr) != mainThread) {
        }
        ASSERT_NE(messages, nullptr);

        std::vector<WORD> ids;
        for (WORD id = 1; id <= 12; ++id) {
            ids.push_back(id);
        }
        for (const MenuItem& m : items) {
            ids.push_back(static_cast<WORD>(m.id));
        }
        tray::inspect::ClickWait place(items);
        auto got = std::async(std::launch::async, [&] { return place.take(); });
        for (const HWND w : {window, messages}) {
            for (const WORD id : ids) {
                for (const WORD from : {WORD{0}, WORD{1}, WORD{BN_CLICKED}}) {
                    for (const LPARAM control : {LPARAM{0}, reinterpret_cast<LPARAM>(w)}) {
                        ASSERT_TRUE(::PostMessageW(w, WM_COMMAND, MAKEWPARAM(id, from), control));
                    }
                }
                ASSERT_TRUE(::SendMessageTimeoutW(w, WM_COMMAND, MAKEWPARAM(id, 0), 0, SMTO_NORMAL,
                                                  5000, nullptr));
            }
        }
        tray::inspect::flush();
        tray::inspect::flush(); // and what handling them posted in turn
        EXPECT_EQ(got.wait_for(300ms), std::future_status::timeout);
        ASSERT_EQ(tray::inspect::window(), window);
        EXPECT_TRUE(iconInNotificationArea(window));
        EXPECT_EQ(test::notifyState().menus, 0);
        EXPECT_EQ(openPopup(mainThread), nullptr);

        // The task still waits: the first real choice reaches it.
        click(items.back());
        ASSERT_EQ(got.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(got.get(), items.back());
    });
}

// The shell's own messages that end it act only when this process asked: WM_DESTROY and
// the message-only window's quit message, posted from outside, leave the run going.
TEST(TrayFromOutside, DestroyAndQuitMessagesLeaveItRunning) {
    const DWORD mainThread = ::GetCurrentThreadId();
    const Outcome out = runTray([&] {
        const HWND window = tray::inspect::window();
        const MenuItem update = tray::addItem("Atualizar agora", "");
        tray::inspect::flush();
        const HWND messages =
            ::FindWindowExW(HWND_MESSAGE, nullptr, L"VelmoraTrayMessages", nullptr);
        ASSERT_NE(messages, nullptr);
        ASSERT_EQ(::GetWindowThreadProcessId(messages, nullptr), mainThread);
        ASSERT_TRUE(::PostMessageW(window, WM_DESTROY, 0, 0));
        ASSERT_TRUE(::PostMessageW(messages, WM_DESTROY, 0, 0));
        ASSERT_TRUE(::PostMessageW(messages, tray::kQuitMessage, 0, 0));
        tray::inspect::flush();
        tray::inspect::flush();
        ASSERT_EQ(tray::inspect::window(), window);
        EXPECT_TRUE(iconInNotificationArea(window));
        auto got = std::async(std::launch::async, [&] { return tray::waitForClick({&update, 1}); });
        EXPECT_EQ(chooseUntilTaken(update, got), update);
    });
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.exits, 1);
    EXPECT_EQ(tray::inspect::window(), nullptr);
}

// At logon the program may start before the taskbar: the ready handler does not wait for
// it, and the icon appears once the taskbar takes it. Told by order: the taskbar refuses
// the icon until the ready handler has run (a tray that waited for it would find it
// refusing a hundred and twenty times, a minute of retries, before the handler saw the
// icon shown).
TEST(Tray, ReadyHandlerStartsAtOnceAndTheIconFollowsWhenTheTaskbarTakesIt) {
    test::failAdds(120);
    test::NotifyState atReady;
    test::NotifyState later;
    bool inArea = false;
    runTray([&] {
        atReady = test::notifyState();
        test::failAdds(0);
        tray::setTooltip("Velmora — DNS Dinamico");
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (!test::notifyState().shown && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(25ms);
        }
        tray::inspect::flush();
        later = test::notifyState();
        inArea = iconInNotificationArea(tray::inspect::window());
    });
    test::failAdds(0);
    EXPECT_FALSE(atReady.shown);
    EXPECT_TRUE(later.shown);
    EXPECT_TRUE(inArea);
    EXPECT_EQ(later.adds, 1);
    EXPECT_EQ(later.tip, L"Velmora \u2014 DNS Dinamico");
}

// At logon the desktop may refuse the tray's windows for a while, as when its process is
// still starting: the tray asks for them again, and starts.
TEST(Tray, WindowsRefusedAtFirstAreAskedForAgainAndTheTrayStarts) {
    const struct {
        const char* what;
        test::WindowKind kind;
        int refusals;
    } cases[] = {
        {"the top-level window refused once", test::WindowKind::topLevel, 1},
        {"the top-level window refused three times", test::WindowKind::topLevel, 3},
        {"the message-only window refused three times", test::WindowKind::messageOnly, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::failWindows(c.refusals, c.kind);
        bool ready = false;
        bool inArea = false;
        const Outcome out = runTray([&] {
            ready = true;
            const MenuItem line = tray::addItem("Carregando...", "");
            tray::inspect::flush();
            inArea = readItem(line).text == L"Carregando..." &&
                     iconInNotificationArea(tray::inspect::window());
        });
        test::failWindows(0, c.kind);
        EXPECT_EQ(out.status, 0);
        EXPECT_TRUE(ready) << "the ready handler did not run";
        EXPECT_TRUE(inArea) << "no menu or icon after the windows came";
        EXPECT_EQ(test::notifyState().windowAttempts, 2 + c.refusals);
    }
}

// An add that reports failure although the icon was added, as when Explorer is too busy
// at logon to answer within Shell_NotifyIconW's time-out: the icon is found there, gets
// its version, and the shell stops trying to add it.
TEST(Tray, AnAddThatFailedButTookEffectIsKeptAndVersioned) {
    test::failAdds(3, test::AddFailure::tookEffect);
    test::NotifyState later;
    bool inArea = false;
    runTray([&] {
        tray::setTooltip("Velmora — DNS Dinamico");
        // Four turns of the retry timer.
        std::this_thread::sleep_for(2s);
        tray::inspect::flush();
        later = test::notifyState();
        inArea = iconInNotificationArea(tray::inspect::window());
    });
    test::failAdds(0);
    EXPECT_TRUE(later.shown);
    EXPECT_TRUE(inArea);
    EXPECT_EQ(later.setVersions, 1);
    EXPECT_EQ(later.addAttempts, 1) << "the shell went on adding an icon that is there";
    EXPECT_EQ(later.tip, L"Velmora \u2014 DNS Dinamico");
}

// A copy of the ICO container `source` with every directory entry's byte count and
// offset moved by the given amounts.
std::vector<unsigned char> icoOf(std::span<const unsigned char> source, std::uint32_t sizeDelta,
                                 std::uint32_t offsetDelta) {
    std::vector<unsigned char> out(source.begin(), source.end());
    auto put = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            out[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
        }
    };
    auto get = [&](std::size_t at) {
        return static_cast<std::uint32_t>(out[at] | out[at + 1] << 8 | out[at + 2] << 16 |
                                          out[at + 3] << 24);
    };
    const auto entries = static_cast<std::size_t>(out[4] | out[5] << 8);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = 6 + 16 * i;
        put(at + 8, get(at + 8) + sizeDelta);
        put(at + 12, get(at + 12) + offsetDelta);
    }
    return out;
}

TEST(TrayIcon, SetIconTakesTheContainerAndIgnoresBrokenOnes) {
    const auto good = iconData();
    const std::vector<unsigned char> header(good.begin(), good.begin() + 6);
    const std::vector<unsigned char> directory(good.begin(), good.begin() + 6 + 16 * 4);
    const std::vector<unsigned char> noEntries{0, 0, 1, 0, 0, 0};
    const std::vector<unsigned char> cursorType{0, 0, 2, 0, 4, 0};
    const auto sizePastEnd = icoOf(good, static_cast<std::uint32_t>(good.size()), 0);
    const auto offsetPastEnd = icoOf(good, 0, static_cast<std::uint32_t>(good.size()));
    const auto wrapping = icoOf(good, 0xFFFFFFFFu - static_cast<std::uint32_t>(good.size()), 0);
    const std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const std::vector<unsigned char> truncated(good.begin(), good.end() - 5000);
    const std::vector<std::span<const unsigned char>> broken{
        {},          header,        directory, noEntries, cursorType,
        sizePastEnd, offsetPastEnd, wrapping,  png,       truncated};
    runTray([&] {
        for (std::size_t i = 0; i < broken.size(); ++i) {
            SCOPED_TRACE(i);
            tray::setIcon([bytes = broken[i]] {
                return std::vector<unsigned char>(bytes.begin(), bytes.end());
            });
            tray::inspect::flush();
            EXPECT_FALSE(test::notifyState().hasImage);
        }
        tray::setIcon([&good] { return good; });
        tray::inspect::flush();
        EXPECT_TRUE(test::notifyState().hasImage);
    });
}

// The icon is made at the small-icon size of the taskbar's DPI, and again when that
// DPI changes and when the taskbar is re-created: 16, 20, 24 and 32 pixels at 100, 125,
// 150 and 200 %. The rig's prefix runs at 96 DPI; the changes are the system's DPI for
// the window as the call table reports it, with the WM_DPICHANGED that tells of each.
TEST(TrayIcon, MadeAtTheSmallIconSizeOfTheDpiAndAgainWhenItChanges) {
    runTray([] {
        const HWND window = tray::inspect::window();
        tray::setIcon(iconData);
        tray::inspect::flush();
        EXPECT_EQ(test::notifyState().iconSize, 16);
        static RECT suggested{0, 0, 0, 0}; // the frame WM_DPICHANGED proposes
        const struct {
            WORD dpi;
            int size;
        } changes[] = {{120, 20}, {144, 24}, {192, 32}, {96, 16}, {192, 32}};
        for (const auto& c : changes) {
            SCOPED_TRACE(c.dpi);
            test::reportDpi(c.dpi);
            ASSERT_TRUE(::PostMessageW(window, WM_DPICHANGED, MAKEWPARAM(c.dpi, c.dpi),
                                       reinterpret_cast<LPARAM>(&suggested)));
            tray::inspect::flush();
            const auto shown = test::notifyState();
            EXPECT_EQ(shown.iconSize, c.size);
            EXPECT_TRUE(shown.hasImage);
        }
        // A new taskbar: made again at the DPI the system now reports.
        test::reportDpi(0);
        ASSERT_TRUE(
            ::PostMessageW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0));
        tray::inspect::flush();
        EXPECT_EQ(test::notifyState().iconSize, 16);
        EXPECT_TRUE(iconInNotificationArea(window));
    });
}

// WM_DPICHANGED can be posted by any program, with any DPI: the image follows the DPI the
// system reports for the window, never the message's. 65535 would make an image of some
// 470 MB; each case's size differs from the one before, so that a change not made shows.
TEST(TrayIcon, DpiOfAPostedChangeIsNotTakenOnlyTheSystemsDpi) {
    runTray([] {
        const HWND window = tray::inspect::window();
        tray::setIcon(iconData);
        tray::inspect::flush();
        EXPECT_EQ(test::notifyState().iconSize, 16);
        static RECT suggested{0, 0, 0, 0};
        const struct {
            UINT reported; // by the system for the window (0: the prefix's 96)
            WORD posted;
            int size;
        } cases[] = {{120, 65535, 20}, {0, 65535, 16}, {144, 96, 24}, {0, 480, 16}, {192, 1, 32}};
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << c.reported << " reported, " << c.posted << " posted");
            test::reportDpi(c.reported);
            ASSERT_TRUE(::PostMessageW(window, WM_DPICHANGED, MAKEWPARAM(c.posted, c.posted),
                                       reinterpret_cast<LPARAM>(&suggested)));
            tray::inspect::flush();
            const auto shown = test::notifyState();
            EXPECT_EQ(shown.iconSize, c.size);
            EXPECT_TRUE(shown.hasImage);
        }
    });
}

// A DPI change that reaches the window while start-up's setIcon is still making its
// image: the image the notification area ends with is the new DPI's size, not the one
// setIcon began with. The source posts the change the first time it is asked and then
// takes its time: an image made on setIcon's own thread would arrive after the main
// thread had handled the change, at the old size. Made on the main thread, the image
// comes first and the change then makes it again.
TEST(TrayIcon, DpiChangePostedWhileSetIconRunsLeavesTheNewDpisSize) {
    runTray([] {
        const HWND window = tray::inspect::window();
        static RECT suggested{0, 0, 0, 0};
        std::atomic<bool> posted{false};
        tray::setIcon([&] {
            if (!posted.exchange(true)) {
                test::reportDpi(144);
                EXPECT_TRUE(::PostMessageW(window, WM_DPICHANGED, MAKEWPARAM(144, 144),
                                           reinterpret_cast<LPARAM>(&suggested)));
                std::this_thread::sleep_for(300ms);
            }
            return iconData();
        });
        tray::inspect::flush();
        tray::inspect::flush(); // the posted change, handled after the image
        EXPECT_EQ(test::notifyState().iconSize, 24);
        EXPECT_TRUE(test::notifyState().hasImage);
    });
}

// The notification icon's owner acts on the thread that made it alone: called from any
// other thread, none of its operations reaches the notification area.
TEST(TrayIcon, NotifyIconActsOnlyOnTheThreadThatMadeIt) {
    test::resetRecord();
    const win::unique_hwnd window(::CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 0, 0,
                                                    nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(window);
    tray::NotifyIcon icon(window.get(), test::recordingNotifyCalls());
    const auto elsewhere = [&](auto operation) {
        std::thread other([&] { operation(); });
        other.join();
    };
    const auto withImage = [] {
        std::vector<tray::IcoSource> sources;
        sources.emplace_back(iconData);
        return sources;
    };
    elsewhere([&] { icon.add(); });
    elsewhere([&] { icon.update(withImage(), L"de outra thread"); });
    test::reportDpi(192);
    elsewhere([&] { icon.onDpiChanged(); });
    test::reportDpi(0);
    elsewhere([&] { icon.onTaskbarCreated(); });
    auto shown = test::notifyState();
    EXPECT_EQ(shown.addAttempts, 0);
    EXPECT_FALSE(shown.shown);
    EXPECT_FALSE(iconInNotificationArea(window.get()));

    icon.add();
    icon.update(withImage(), L"Velmora \u2014 DNS Dinamico");
    shown = test::notifyState();
    EXPECT_EQ(shown.adds, 1);
    EXPECT_EQ(shown.setVersions, 1);
    EXPECT_EQ(shown.tip, L"Velmora \u2014 DNS Dinamico");
    EXPECT_EQ(shown.iconSize, 16);
    EXPECT_TRUE(iconInNotificationArea(window.get()));

    elsewhere([&] { icon.remove(); });
    EXPECT_TRUE(iconInNotificationArea(window.get())) << "removed from another thread";
    icon.remove();
    EXPECT_FALSE(iconInNotificationArea(window.get()));
}

// Sets the current user's display scale (LogPixels) for the processes started from now
// on, and puts back what was there when it goes.
class ScaleSetting {
  public:
    ScaleSetting() : before_(test::readValue(HKEY_CURRENT_USER, kKey, kValue)) {}
    ScaleSetting(const ScaleSetting&) = delete;
    ScaleSetting& operator=(const ScaleSetting&) = delete;
    ~ScaleSetting() {
        if (before_) {
            EXPECT_TRUE(test::writeValue(HKEY_CURRENT_USER, kKey, kValue, *before_));
            return;
        }
        win::unique_hkey key;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, key.put()) ==
            ERROR_SUCCESS) {
            (void)::RegDeleteValueW(key.get(), kValue);
        }
    }
    [[nodiscard]] bool set(DWORD dpi) const {
        const auto* bytes = reinterpret_cast<const BYTE*>(&dpi);
        return test::writeValue(HKEY_CURRENT_USER, kKey, kValue,
                                test::RegValue{REG_DWORD, {bytes, bytes + sizeof dpi}});
    }

  private:
    static constexpr const wchar_t* kKey = L"Control Panel\\Desktop";
    static constexpr const wchar_t* kValue = L"LogPixels";
    std::optional<test::RegValue> before_;
};

// The display scale as the prefix's registry sets it (LogPixels, which Wine reads when a
// process starts): a process started at each scale makes its icon at that scale's size.
TEST(TrayIcon, SizeFollowsTheDisplayScaleSetInTheRegistry) {
    wchar_t temp[MAX_PATH] = {};
    ASSERT_GT(::GetTempPathW(MAX_PATH, temp), 0u);
    const std::wstring report = std::wstring(temp) + L"velmora-icon-size.txt";
    ASSERT_TRUE(::SetEnvironmentVariableW(L"VELMORA_ICON_REPORT", report.c_str()));
    const ScaleSetting scale;
    const struct {
        DWORD dpi;
        int size;
    } scales[] = {{96, 16}, {120, 20}, {144, 24}, {192, 32}};
    for (const auto& c : scales) {
        SCOPED_TRACE(c.dpi);
        ASSERT_TRUE(scale.set(c.dpi));
        (void)::DeleteFileW(report.c_str());
        const auto status = test::runProgram(test::siblingPath(L"icon_size_probe.exe"), 60s);
        EXPECT_EQ(status, 0u);
        int dpi = 0;
        int size = 0;
        FILE* in = _wfopen(report.c_str(), L"r");
        ASSERT_NE(in, nullptr);
        EXPECT_EQ(std::fscanf(in, "%d %d", &dpi, &size), 2);
        std::fclose(in);
        (void)::DeleteFileW(report.c_str());
        std::printf("LogPixels %lu: the process ran at %d DPI, its icon %d px\n", c.dpi, dpi, size);
        EXPECT_EQ(dpi, static_cast<int>(c.dpi));
        EXPECT_EQ(size, c.size);
    }
}

} // namespace
} // namespace velmora
