// Message boxes as the user meets them: a real box is found on the screen, read and
// closed with its OK button from this thread while another one waits in msgBox; and
// what reached MessageBoxW on the way, through a table of box calls that records each
// call and passes it on to the system's.
#include "dialog.h"

#include "build_config.h"
#include "dll_binding_win.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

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

// One call that reached MessageBoxW; a null text or caption is std::nullopt.
struct BoxCall {
    HWND owner = nullptr;
    std::optional<std::wstring> text;
    std::optional<std::wstring> caption;
    UINT flags = 0;
};

std::optional<std::wstring> orNull(LPCWSTR s) {
    return s != nullptr ? std::optional<std::wstring>(s) : std::nullopt;
}

// The calls the recording table has seen, from any thread.
class RecordedCalls {
  public:
    void add(BoxCall call) {
        const std::lock_guard hold(lock_);
        calls_.push_back(std::move(call));
    }
    [[nodiscard]] std::vector<BoxCall> take() {
        const std::lock_guard hold(lock_);
        return std::exchange(calls_, {});
    }

  private:
    std::mutex lock_;
    std::vector<BoxCall> calls_;
};

RecordedCalls& recorded() {
    static RecordedCalls calls;
    return calls;
}

int recordingMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags) {
    recorded().add({owner, orNull(text), orNull(caption), flags});
    return systemBoxCalls().messageBox(owner, text, caption, flags);
}

constexpr BoxCalls kRecording{recordingMessageBox};

using MessageBoxFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

// A binding's lookup that counts its calls (one counter per number) and then looks the
// function up as the program does.
template <int Counter>
std::atomic<unsigned> lookups{0};
template <int Counter>
FARPROC countedLookUp(const wchar_t* dll, const char* function) noexcept {
    lookups<Counter>.fetch_add(1);
    return win::lookUpProc(dll, function);
}

// MessageBoxW as user32.dll exports it.
MessageBoxFn systemMessageBox() {
    return reinterpret_cast<MessageBoxFn>(reinterpret_cast<void (*)()>(
        ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "MessageBoxW")));
}

// MB_ICONINFORMATION alone, as the program's own boxes carry it.
constexpr UINT kInformationOnly = 0x40;

struct BoxCase {
    const char* what;
    std::function<void(const BoxCalls&)> show;
    std::wstring caption;
    std::wstring text;
    LPCWSTR icon; // null: no icon
    std::vector<int> buttons;
    UINT flags;                                // what reaches MessageBoxW
    std::optional<std::wstring> passedCaption; // null: a null pointer
    std::optional<std::wstring> passedText;
};

TEST(MsgBox, ShowsTheTextsAndFlagsUnchangedAndWaitsForTheUser) {
    const std::wstring site = test::widen(build::siteURL);
    const std::wstring instructions = L"Para configurar o Velmora:\n"
                                      L"\n"
                                      L"1. Acesse " +
                                      site +
                                      L" e cadastre-se (ou acesse sua conta)\n"
                                      L"2. Anote seu ID e sua senha (6 caracteres)\n"
                                      L"3. Edite o arquivo de configuracao que sera aberto a "
                                      L"seguir\n"
                                      L"\n"
                                      L"Formato do arquivo:\n"
                                      L"id=SEU_ID\n"
                                      L"senha=SUA_SENHA";
    const std::wstring closing =
        L"Edite o arquivo config.ini com seu ID e senha,\ndepois clique em 'Atualizar agora'.";
    const std::vector<BoxCase> cases = {
        {"first-run instructions",
         [](const BoxCalls& calls) { askCredentials(calls); },
         L"Velmora \u2014 Configuracao",
         instructions,
         IDI_INFORMATION,
         {IDOK},
         kInformationOnly,
         L"Velmora \u2014 Configuracao",
         instructions},
        {"first-run closing box",
         [](const BoxCalls& calls) { showClosingBox(calls); },
         L"Velmora",
         closing,
         IDI_INFORMATION,
         {IDOK},
         kInformationOnly,
         L"Velmora",
         closing},
        {"accents, a 4-byte character and a byte that is not UTF-8",
         [](const BoxCalls& calls) {
             msgBox("Configura\xC3\xA7\xC3\xA3o inv\xC3\xA1lida \xE2\x80\x94 teste",
                    "Sem conex\xC3\xA3o\n\xF0\x9F\x98\x80 \xFF fim", kInfoFlags, calls);
         },
         L"Configura\u00e7\u00e3o inv\u00e1lida \u2014 teste",
         L"Sem conex\u00e3o\n\U0001F600 \uFFFD fim",
         IDI_INFORMATION,
         {IDOK},
         kInformationOnly,
         L"Configura\u00e7\u00e3o inv\u00e1lida \u2014 teste",
         L"Sem conex\u00e3o\n\U0001F600 \uFFFD fim"},
        {"other flags pass unchanged",
         [](const BoxCalls& calls) {
             msgBox("Velmora", "aviso", 0x30 /* MB_ICONWARNING */ | 0x1 /* MB_OKCANCEL */, calls);
         },
         L"Velmora",
         L"aviso",
         IDI_WARNING,
         {IDOK, IDCANCEL},
         0x31,
         L"Velmora",
         L"aviso"},
        {"a NUL in the title: the system's default caption",
         [](const BoxCalls& calls) {
             msgBox(std::string_view("Vel\0mora", 8), "texto", kInfoFlags, calls);
         },
         L"Error",
         L"texto",
         IDI_INFORMATION,
         {IDOK},
         kInformationOnly,
         std::nullopt,
         L"texto"},
        {"a NUL in the text: no text",
         [](const BoxCalls& calls) {
             msgBox("Velmora", std::string_view("tex\0to", 6), kInfoFlags, calls);
         },
         L"Velmora",
         L"",
         IDI_INFORMATION,
         {IDOK},
         kInformationOnly,
         L"Velmora",
         std::nullopt},
    };
    for (const BoxCase& c : cases) {
        SCOPED_TRACE(c.what);
        static_cast<void>(recorded().take());
        const auto box = showAndPressOk([show = c.show] { show(kRecording); });
        const std::vector<BoxCall> calls = recorded().take();
        ASSERT_EQ(calls.size(), 1u) << "calls of MessageBoxW";
        EXPECT_EQ(calls[0].flags, c.flags) << std::hex << "flags 0x" << calls[0].flags;
        EXPECT_EQ(calls[0].owner, nullptr);
        EXPECT_EQ(calls[0].caption, c.passedCaption);
        EXPECT_EQ(calls[0].text, c.passedText);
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
    // Every box above came through the program's one binding, completed by the first: a
    // lookup handed to it now is not used.
    EXPECT_EQ((win::bound<MessageBoxFn, kMessageBoxDll, kMessageBoxName>(countedLookUp<0>)),
              systemMessageBox());
    EXPECT_EQ(lookups<0>.load(), 0u);
}

constexpr wchar_t kUser32[] = L"user32.dll";
constexpr wchar_t kNoSuchDll[] = L"no-such-library-here.dll";
constexpr char kMessageBoxW[] = "MessageBoxW";
constexpr char kNoSuchFunction[] = "NoSuchFunctionHere";

// Eight first calls of one binding at the same moment, each handing it a lookup that
// counts its calls.
template <const wchar_t* Dll, const char* Function, int Counter>
void firstCallsShareOneLookup(bool found) {
    EXPECT_EQ(lookups<Counter>.load(), 0u) << "nothing is loaded before the first call";
    constexpr int kThreads = 8;
    std::latch start(kThreads);
    std::vector<MessageBoxFn> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[static_cast<std::size_t>(i)] =
                win::bound<MessageBoxFn, Dll, Function>(countedLookUp<Counter>);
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
    EXPECT_EQ((win::bound<MessageBoxFn, Dll, Function>(countedLookUp<Counter>)), expected);
    EXPECT_EQ(lookups<Counter>.load(), 1u);
}

TEST(DllBinding, FirstCallsAtTheSameMomentLookUpOnceAndShareTheResult) {
    {
        SCOPED_TRACE("found");
        firstCallsShareOneLookup<kUser32, kMessageBoxW, 1>(true);
    }
    {
        SCOPED_TRACE("no such function");
        firstCallsShareOneLookup<kUser32, kNoSuchFunction, 2>(false);
    }
    {
        SCOPED_TRACE("no such library");
        firstCallsShareOneLookup<kNoSuchDll, kMessageBoxW, 3>(false);
    }
}

} // namespace
} // namespace velmora
