// Opening the site and a folder: the shell of the prefix hands each request to the
// recorder registered as the handler, which logs what it received.
#include "dialog.h"

#include "build_config.h"
#include "handle_win.h"
#include "launch_recorder.h"
#include "temp_dir.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <dde.h>
#include <objbase.h>

#include <optional>
#include <thread>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::LaunchRequest;

class Launch : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(registration_.ok()); }

    [[nodiscard]] std::vector<LaunchRequest> requests(std::size_t count) const {
        return test::waitForLaunchRequests(log_, count, 20s);
    }
    // A folder (with its parents) under the test's own temporary folder.
    [[nodiscard]] std::string makeFolder(std::string_view name) const {
        const std::string path = dir_.path() + "\\" + std::string(name);
        EXPECT_TRUE(::CreateDirectoryW(test::widen(path).c_str(), nullptr)) << path;
        return path;
    }

    test::TempDir dir_;
    std::wstring log_ = test::widen(dir_ / "shell-log.txt");
    test::LaunchRecorderRegistration registration_{test::siblingPath(L"launch_recorder.exe"), log_};
};

TEST_F(Launch, OpenBrowserHandsTheSiteToTheHttpsHandler) {
    openBrowser(build::siteURL);
    EXPECT_EQ(requests(1), (std::vector<LaunchRequest>{{"open", std::string(build::siteURL)}}));
}

TEST_F(Launch, OpenFileManagerExploresTheFolderByItsWholePath) {
    std::vector<LaunchRequest> expected;
    for (const char* name : {"Velmora", "pasta com espa\xC3\xA7os e acentua\xC3\xA7\xC3\xA3o",
                             "emoji \xF0\x9F\x98\x80"}) {
        const std::string folder = makeFolder(name);
        openFileManager(folder);
        expected.push_back({"explore", folder});
        // The log only grows: once a request is missing, every later comparison fails
        // too, each after waiting out the limit.
        ASSERT_EQ(requests(expected.size()), expected) << name;
    }
}

// The shell refuses these; the calls return and nothing reaches a handler. A request
// that the handler does receive comes after them and must be the only one logged, then
// and a second later (time for a stray one to arrive, were a handler started anyway).
TEST_F(Launch, RequestsTheShellRefusesReturnNormallyAndReachNoHandler) {
    openFileManager(dir_ / "nao-existe");
    openFileManager(std::string_view("C:\\\0pasta", 9));
    openBrowser(std::string_view("https://exa\0mple.com", 20));
    const std::string folder = makeFolder("depois");
    openFileManager(folder);
    const std::vector<LaunchRequest> expected{{"explore", folder}};
    EXPECT_EQ(requests(1), expected);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(test::readLaunchRequests(log_), expected);
}

// -- COM on the calling thread ------------------------------------------------------------

// The apartment of the calling thread: "none", "STA" (the main one or another) or "MTA".
std::string apartmentNow() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    const HRESULT hr = ::CoGetApartmentType(&type, &qualifier);
    if (hr == CO_E_NOTINITIALIZED) {
        return "none";
    }
    if (FAILED(hr)) {
        return "CoGetApartmentType failed";
    }
    if (type == APTTYPE_STA || type == APTTYPE_MAINSTA) {
        return "STA";
    }
    return type == APTTYPE_MTA ? "MTA" : "other (" + std::to_string(type) + ")";
}

// The handler also takes its requests by DDE: the shell then asks every top-level window
// (WM_DDE_INITIATE) for the handler's conversation before it starts the handler, from
// inside the request. A hidden window of the requesting thread is among those asked,
// and so sees that thread's apartment in the middle of the request. It answers nothing:
// the shell then starts the command, as without DDE.
class DdeWitness {
  public:
    DdeWitness() {
        WNDCLASSW wc{};
        wc.lpfnWndProc = [](HWND w, UINT msg, WPARAM wp, LPARAM lp) CALLBACK -> LRESULT {
            if (msg == WM_DDE_INITIATE) {
                if (auto* self =
                        reinterpret_cast<DdeWitness*>(::GetWindowLongPtrW(w, GWLP_USERDATA))) {
                    self->seen_.push_back(apartmentNow());
                }
                return 0;
            }
            return ::DefWindowProcW(w, msg, wp, lp);
        };
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = L"VelmoraDdeWitness";
        ::RegisterClassW(&wc);
        window_.reset(::CreateWindowExW(0, wc.lpszClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                        nullptr, wc.hInstance, nullptr));
        ::SetWindowLongPtrW(window_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    DdeWitness(const DdeWitness&) = delete;
    DdeWitness& operator=(const DdeWitness&) = delete;

    [[nodiscard]] bool ok() const noexcept { return static_cast<bool>(window_); }
    // The apartments seen, one for each time the shell asked.
    [[nodiscard]] const std::vector<std::string>& seen() const noexcept { return seen_; }

  private:
    std::vector<std::string> seen_;
    win::unique_hwnd window_; // destroyed first
};

// A ddeexec key beside a handler's command key for the life of the object (the key
// must be new); its tree is removed after.
class DdeExec {
  public:
    explicit DdeExec(const std::wstring& commandKey) {
        key_ =
            L"Software\\Classes\\" + commandKey.substr(0, commandKey.rfind(L'\\')) + L"\\ddeexec";
        if (test::keyExists(HKEY_LOCAL_MACHINE, key_)) {
            return;
        }
        ok_ = test::writeValue(HKEY_LOCAL_MACHINE, key_, L"",
                               test::stringValue(REG_SZ, L"[open(\"%1\")]")) &&
              test::writeValue(HKEY_LOCAL_MACHINE, key_ + L"\\application", L"",
                               test::stringValue(REG_SZ, L"VelmoraTesteDde")) &&
              test::writeValue(HKEY_LOCAL_MACHINE, key_ + L"\\topic", L"",
                               test::stringValue(REG_SZ, L"System"));
        made_ = true;
    }
    DdeExec(const DdeExec&) = delete;
    DdeExec& operator=(const DdeExec&) = delete;
    ~DdeExec() {
        if (made_) {
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, key_.c_str());
        }
    }
    [[nodiscard]] bool ok() const noexcept { return ok_; }

  private:
    std::wstring key_;
    bool made_ = false;
    bool ok_ = false;
};

// Each request runs in a single-threaded apartment, and the thread is left as it was:
// with no apartment, in its own single-threaded one (initialised once more and
// uninitialised once), or in the multithreaded one, which it keeps for the request.
TEST_F(Launch, EachRequestRunsInASingleThreadedApartmentAndLeavesTheThreadAsItWas) {
    const DdeExec https(test::kHttpsOpenCommand);
    const DdeExec folder(test::kFolderExploreCommand);
    ASSERT_TRUE(https.ok());
    ASSERT_TRUE(folder.ok());
    const std::string target = makeFolder("apartamento");
    struct Case {
        const char* before;
        std::optional<DWORD> init; // the thread's own CoInitializeEx, if any
        const char* during;
    };
    const Case cases[] = {
        {"none", std::nullopt, "STA"},
        {"STA", COINIT_APARTMENTTHREADED, "STA"},
        {"MTA", COINIT_MULTITHREADED, "MTA"},
    };
    std::vector<LaunchRequest> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("thread before: ") + c.before);
        // A fresh thread for each case, so that its apartment is the case's alone.
        std::thread([&] {
            if (c.init) {
                ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, *c.init)));
            }
            ASSERT_EQ(apartmentNow(), c.before);
            const DdeWitness witness;
            ASSERT_TRUE(witness.ok());
            openBrowser(build::siteURL);
            const std::size_t askedForTheSite = witness.seen().size();
            EXPECT_GT(askedForTheSite, 0u) << "the shell asked no window for the site";
            openFileManager(target);
            EXPECT_GT(witness.seen().size(), askedForTheSite)
                << "the shell asked no window for the folder";
            for (const std::string& seen : witness.seen()) {
                EXPECT_EQ(seen, c.during);
            }
            EXPECT_EQ(apartmentNow(), c.before) << "after the requests";
            if (c.init) {
                ::CoUninitialize();
                EXPECT_EQ(apartmentNow(), "none") << "the thread's own apartment outlived it";
            }
        }).join();
        expected.push_back({"open", std::string(build::siteURL)});
        expected.push_back({"explore", target});
    }
    EXPECT_EQ(requests(expected.size()), expected);
}

} // namespace
} // namespace velmora
