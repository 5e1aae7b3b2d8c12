// Opening the site and a folder: the shell of the prefix hands each request to the
// recorder registered as the handler, which logs what it received.
#include "dialog.h"

#include "build_config.h"
#include "shell_recorder.h"
#include "temp_dir.h"
#include "win_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test::ShellRequest;

class Shell : public testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(registration_.ok()); }

    [[nodiscard]] std::vector<ShellRequest> requests(std::size_t count) const {
        return test::waitForShellRequests(log_, count, 20s);
    }
    // A folder (with its parents) under the test's own temporary folder.
    [[nodiscard]] std::string makeFolder(std::string_view name) const {
        const std::string path = dir_.path() + "\\" + std::string(name);
        EXPECT_TRUE(::CreateDirectoryW(test::widen(path).c_str(), nullptr)) << path;
        return path;
    }

    test::TempDir dir_;
    std::wstring log_ = test::widen(dir_ / "shell-log.txt");
    test::ShellRecorderRegistration registration_{test::siblingPath(L"shell_recorder.exe"), log_};
};

TEST_F(Shell, OpenBrowserHandsTheSiteToTheHttpsHandler) {
    openBrowser(build::siteURL);
    EXPECT_EQ(requests(1), (std::vector<ShellRequest>{{"open", std::string(build::siteURL)}}));
}

TEST_F(Shell, OpenFileManagerExploresTheFolderByItsWholePath) {
    std::vector<ShellRequest> expected;
    for (const char* name : {"Velmora", "pasta com espa\xC3\xA7os e acentua\xC3\xA7\xC3\xA3o",
                             "emoji \xF0\x9F\x98\x80"}) {
        const std::string folder = makeFolder(name);
        openFileManager(folder);
        expected.push_back({"explore", folder});
        EXPECT_EQ(requests(expected.size()), expected) << name;
    }
}

// The shell refuses these; the calls return and nothing reaches a handler. A request
// that the handler does receive comes after them and must be the only one logged, then
// and a second later (time for a stray one to arrive, were a handler started anyway).
TEST_F(Shell, RequestsTheShellRefusesReturnNormallyAndReachNoHandler) {
    openFileManager(dir_ / "nao-existe");
    openFileManager(std::string_view("C:\\\0pasta", 9));
    openBrowser(std::string_view("https://exa\0mple.com", 20));
    const std::string folder = makeFolder("depois");
    openFileManager(folder);
    const std::vector<ShellRequest> expected{{"explore", folder}};
    EXPECT_EQ(requests(1), expected);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(test::readShellRequests(log_), expected);
}

} // namespace
} // namespace velmora
