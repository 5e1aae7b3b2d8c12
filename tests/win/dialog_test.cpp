// Message boxes as the user meets them: a real box is found on the screen, read and
// closed with its OK button from this thread while another one waits in msgBox.
#include "dialog.h"

#include "build_config.h"
#include "dll_binding_win.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <thread>

namespace velmora {
namespace {

using namespace std::chrono_literals;

// What a box showed.
struct Box {
    std::wstring caption;
    std::vector<std::wstring> texts; // the static texts beside the icon
    HICON icon = nullptr;
    std::vector<std::pair<int, std::wstring>> buttons; // the visible ones: id, label
    HWND owner = nullptr;
};

std::wstring windowText(HWND w) {
    std::wstring s(static_cast<std::size_t>(::GetWindowTextLengthW(w)) + 1, L'\0');
    s.resize(static_cast<std::size_t>(::GetWindowTextW(w, s.data(), static_cast<int>(s.size()))));
    return s;
}

Box readBox(HWND w) {
    Box box;
    box.caption = windowText(w);
    box.owner = ::GetWindow(w, GW_OWNER);
    ::EnumChildWindows(
        w,
        [](HWND child, LPARAM out) CALLBACK -> BOOL {
            Box& b = *reinterpret_cast<Box*>(out);
            const std::wstring cls = test::className(child);
            if (cls == L"Static") {
                if ((::GetWindowLongPtrW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
                    if (::IsWindowVisible(child)) {
                        b.icon = reinterpret_cast<HICON>(::SendMessageW(child, STM_GETICON, 0, 0));
                    }
                } else {
                    b.texts.push_back(windowText(child));
                }
            } else if (cls == L"Button" && ::IsWindowVisible(child)) {
                b.buttons.emplace_back(::GetDlgCtrlID(child), windowText(child));
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&box));
    return box;
}

// Runs `show` on a thread of its own, waits for its box, reads it, checks that `show`
// is still waiting, presses OK and checks that `show` then returns.
template <class Show>
std::optional<Box> showAndPressOk(Show show) {
    // Shared with the caller's thread, which may be left behind (detached) on failure.
    struct Progress {
        std::atomic<DWORD> thread{0};
        std::atomic<bool> returned{false};
    };
    const auto progress = std::make_shared<Progress>();
    std::atomic<DWORD>& thread = progress->thread;
    std::atomic<bool>& returned = progress->returned;
    std::thread caller([progress, show] {
        progress->thread = ::GetCurrentThreadId();
        show();
        progress->returned = true;
    });

    HWND w = nullptr;
    for (auto deadline = std::chrono::steady_clock::now() + 20s;
         w == nullptr && !returned && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(20ms);
        w = thread != 0 ? test::findVisibleWindow(thread, L"#32770") : nullptr;
    }
    if (w == nullptr) {
        ADD_FAILURE() << (returned ? "msgBox returned without showing a box" : "no box appeared");
        if (returned) {
            caller.join();
        } else {
            caller.detach(); // stuck in a call that shows nothing: leave it
        }
        return std::nullopt;
    }
    std::this_thread::sleep_for(300ms);
    const Box box = readBox(w);
    EXPECT_FALSE(returned) << "msgBox returned while its box was open";

    const HWND ok = ::GetDlgItem(w, IDOK);
    EXPECT_NE(ok, nullptr);
    ::PostMessageW(ok, BM_CLICK, 0, 0);
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !returned && std::chrono::steady_clock::now() < deadline;) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(returned) << "msgBox did not return after OK";
    if (returned) {
        caller.join();
    } else {
        caller.detach();
    }
    return box;
}

HICON systemIcon(LPCWSTR id) {
    return ::LoadIconW(nullptr, id);
}

struct BoxCase {
    const char* what;
    std::function<void()> show;
    std::wstring caption;
    std::wstring text;
    LPCWSTR icon; // null: no icon
    std::vector<int> buttons;
};

TEST(MsgBox, ShowsTheTextsAndFlagsUnchangedAndWaitsForTheUser) {
    const std::wstring site = test::widen(build::siteURL);
    const std::vector<BoxCase> cases = {
        {"first-run instructions",
         [] { askCredentials(); },
         L"Velmora \u2014 Configuracao",
         L"Para configurar o Velmora:\n"
         L"\n"
         L"1. Acesse " +
             site +
             L" e cadastre-se (ou acesse sua conta)\n"
             L"2. Anote seu ID e sua senha (6 caracteres)\n"
             L"3. Edite o arquivo de configuracao que sera aberto a seguir\n"
             L"\n"
             L"Formato do arquivo:\n"
             L"id=SEU_ID\n"
             L"senha=SUA_SENHA",
         IDI_INFORMATION,
         {IDOK}},
        {"first-run closing box",
         [] { msgBox(kClosingTitle, kClosingText, kInfoFlags); },
         L"Velmora",
         L"Edite o arquivo config.ini com seu ID e senha,\ndepois clique em 'Atualizar agora'.",
         IDI_INFORMATION,
         {IDOK}},
        {"accents, a 4-byte character and a byte that is not UTF-8",
         [] {
             msgBox("Configura\xC3\xA7\xC3\xA3o inv\xC3\xA1lida \xE2\x80\x94 teste",
                    "Sem conex\xC3\xA3o\n\xF0\x9F\x98\x80 \xFF fim", kInfoFlags);
         },
         L"Configura\u00e7\u00e3o inv\u00e1lida \u2014 teste",
         L"Sem conex\u00e3o\n\U0001F600 \uFFFD fim",
         IDI_INFORMATION,
         {IDOK}},
        {"other flags pass unchanged",
         [] { msgBox("Velmora", "aviso", 0x30 /* MB_ICONWARNING */ | 0x1 /* MB_OKCANCEL */); },
         L"Velmora",
         L"aviso",
         IDI_WARNING,
         {IDOK, IDCANCEL}},
        {"a NUL in the title: the system's default caption",
         [] { msgBox(std::string_view("Vel\0mora", 8), "texto", kInfoFlags); },
         L"Error",
         L"texto",
         IDI_INFORMATION,
         {IDOK}},
        {"a NUL in the text: no text",
         [] { msgBox("Velmora", std::string_view("tex\0to", 6), kInfoFlags); },
         L"Velmora",
         L"",
         IDI_INFORMATION,
         {IDOK}},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto box = showAndPressOk(c.show);
        ASSERT_TRUE(box.has_value());
        EXPECT_EQ(box->caption, c.caption);
        EXPECT_EQ(box->texts, std::vector<std::wstring>{c.text});
        EXPECT_EQ(box->icon, c.icon ? systemIcon(c.icon) : nullptr);
        std::vector<int> ids;
        for (const auto& [id, label] : box->buttons) {
            ids.push_back(id);
        }
        EXPECT_EQ(ids, c.buttons);
        EXPECT_EQ(box->owner, nullptr);
    }
    // Every box above came through the one binding, completed by the first.
    EXPECT_EQ(messageBoxLookups(), 1u);
}

using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

constexpr wchar_t kUser32[] = L"user32.dll";
constexpr wchar_t kNoSuchDll[] = L"no-such-library-here.dll";
constexpr char kMessageBoxW[] = "MessageBoxW";
constexpr char kNoSuchFunction[] = "NoSuchFunctionHere";

// Eight first calls of one binding at the same moment.
template <const wchar_t* Dll, const char* Function>
void firstCallsShareOneLookup(bool found) {
    EXPECT_EQ((win::lookupsOf<Dll, Function>.load()), 0u)
        << "nothing is loaded before the first call";
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<MessageBoxFn> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[static_cast<std::size_t>(i)] = win::bound<MessageBoxFn, Dll, Function>();
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const HMODULE loaded = ::GetModuleHandleW(Dll);
    const auto expected = found ? reinterpret_cast<MessageBoxFn>(reinterpret_cast<void (*)()>(
                                      ::GetProcAddress(loaded, Function)))
                                : nullptr;
    ASSERT_TRUE(!found || expected != nullptr);
    for (const auto fn : seen) {
        EXPECT_EQ(fn, expected);
    }
    EXPECT_EQ((win::bound<MessageBoxFn, Dll, Function>()), expected);
    EXPECT_EQ((win::lookupsOf<Dll, Function>.load()), 1u);
}

TEST(DllBinding, FirstCallsAtTheSameMomentLookUpOnceAndShareTheResult) {
    {
        SCOPED_TRACE("found");
        firstCallsShareOneLookup<kUser32, kMessageBoxW>(true);
    }
    {
        SCOPED_TRACE("no such function");
        firstCallsShareOneLookup<kUser32, kNoSuchFunction>(false);
    }
    {
        SCOPED_TRACE("no such library");
        firstCallsShareOneLookup<kNoSuchDll, kMessageBoxW>(false);
    }
}

} // namespace
} // namespace velmora
