/*
 * Gives tests a unique folder under the system's temporary directory, file helpers that report
 * failures through GoogleTest, and environment changes that can be undone. TempDir makes its
 * folder in the constructor and deletes the tree in the destructor. EnvGuard saves a variable when
 * made and passes it back through setEnv() when destroyed, so it must be made before the variable
 * is changed.
 */
#include "temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#ifdef _WIN32
#include <windows.h>
#endif

namespace velmora::test {

namespace sfs = std::filesystem;

TempDir::TempDir() {
    // The counter tells apart the folders of one process, the random number those of different
    // processes.
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    const sfs::path base = sfs::temp_directory_path();
    for (;;) {
        const sfs::path p =
            base / ("velmora-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
        std::error_code ec;
        // create_directory returns true only when it made the folder itself; for a folder already
        // there it returns false, and the loop tries another name.
        if (sfs::create_directory(p, ec)) {
            path_ = p.string();
            return;
        }
    }
}

TempDir::~TempDir() {
    // With an error_code a failed removal, such as of a file still open, is not thrown out of the
    // destructor.
    std::error_code ec;
    sfs::remove_all(sfs::path(path_), ec);
}

std::string TempDir::operator/(std::string_view name) const {
    return (sfs::path(path_) / sfs::path(std::string(name))).string();
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(sfs::path(path), std::ios::binary | std::ios::trunc);
    // A failure here returns from this helper only; the calling test runs on.
    ASSERT_TRUE(out) << "cannot write " << path;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFileOrFail(const std::string& path) {
    std::ifstream in(sfs::path(path), std::ios::binary);
    // ASSERT_TRUE cannot be used in a function that returns a value, so after a failed open the
    // result is an empty string.
    EXPECT_TRUE(in) << "cannot read " << path;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    std::error_code ec;
    return sfs::exists(sfs::path(path), ec);
}

void setEnv(const char* name, const char* value) {
#ifdef _WIN32
    // The program reads its environment with GetEnvironmentVariableW; Wine sets some
    // variables (APPDATA) itself, so tests change them inside the process.
    std::wstring wname(name, name + std::strlen(name));
    if (value == nullptr) {
        ::SetEnvironmentVariableW(wname.c_str(), nullptr);
    } else {
        // The length -1 makes the count include the terminating NUL, so wvalue ends in one of its
        // own, at which c_str() readers stop.
        const int n = ::MultiByteToWideChar(CP_UTF8, 0, value, -1, nullptr, 0);
        std::wstring wvalue(static_cast<std::size_t>(n), L'\0');
        ::MultiByteToWideChar(CP_UTF8, 0, value, -1, wvalue.data(), n);
        ::SetEnvironmentVariableW(wname.c_str(), wvalue.c_str());
    }
#else
    if (value == nullptr) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value, 1);
    }
#endif
}

EnvGuard::EnvGuard(const char* name) : name_(name) {
    const char* v = std::getenv(name);
#ifdef _WIN32
    wchar_t buf[32768];
    // Each char is widened by itself, which is right only for ASCII names.
    std::wstring wname(name, name + std::strlen(name));
    const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), buf, 32768);
    // A length of 0 alone does not mean that the variable is missing, since an empty one gives it
    // too.
    had_ = n > 0 || ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    if (had_) {
        // Here the length n is passed, which leaves out the NUL, so value_ gets the text's bytes
        // only.
        const int len = ::WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), nullptr, 0,
                                              nullptr, nullptr);
        value_.assign(static_cast<std::size_t>(len), '\0');
        ::WideCharToMultiByte(CP_UTF8, 0, buf, static_cast<int>(n), value_.data(), len, nullptr,
                              nullptr);
    }
    (void)v;
#else
    had_ = v != nullptr;
    if (had_) {
        value_ = v;
    }
#endif
}

EnvGuard::~EnvGuard() {
    // A variable that did not exist is removed again, not left behind empty.
    setEnv(name_.c_str(), had_ ? value_.c_str() : nullptr);
}

} // namespace velmora::test
