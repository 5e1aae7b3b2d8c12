// A stand-in for the browser and the file manager: the recorder program registered as
// the shell's handler for "open" on https addresses and "explore" on folders. Each
// request it receives becomes one line "<verb>\t<address or path>\n" (UTF-8) at the end
// of its log file.
//
// Wine 8 reads file classes from the machine's classes only (HKCR is
// HKLM\Software\Classes; HKCU\Software\Classes is not merged in), so the handler is
// registered there; a throw-away prefix needs no rights for it. From a shell script:
//
//   wine launch_recorder.exe --register 'C:\path\to\shell-log.txt'
//
// registers for good (exit status 0 on success); tests that share a prefix use
// LaunchRecorderRegistration, which puts the previous handlers back.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace velmora::test {

// The keys under HKLM\Software\Classes that the registration writes (default values).
inline constexpr const wchar_t* kHttpsOpenCommand = L"https\\shell\\open\\command";
inline constexpr const wchar_t* kFolderExploreCommand = L"Folder\\shell\\explore\\command";

// Points both handlers at `recorderExe`, logging to `logPath`. False on failure.
[[nodiscard]] bool registerLaunchRecorder(const std::wstring& recorderExe,
                                          const std::wstring& logPath);

// Registers for the lifetime of the object and then restores the handlers (and keys)
// that were there before.
class LaunchRecorderRegistration {
  public:
    LaunchRecorderRegistration(const std::wstring& recorderExe, const std::wstring& logPath);
    LaunchRecorderRegistration(const LaunchRecorderRegistration&) = delete;
    LaunchRecorderRegistration& operator=(const LaunchRecorderRegistration&) = delete;
    ~LaunchRecorderRegistration();

    [[nodiscard]] bool ok() const noexcept { return ok_; }

  private:
    struct Saved {
        std::wstring key;
        std::wstring firstCreated; // the topmost key the registration made, if any
        bool hadDefault = false;
        unsigned long type = 0;
        std::vector<unsigned char> data;
    };
    std::vector<Saved> saved_;
    bool ok_ = false;
};

// One request as the recorder logged it.
struct LaunchRequest {
    std::string verb;
    std::string target;
    bool operator==(const LaunchRequest&) const = default;
};

// The requests in the log so far (none when it does not exist yet).
[[nodiscard]] std::vector<LaunchRequest> readLaunchRequests(const std::wstring& logPath);

// Waits until the log holds at least `count` requests or the limit has passed, and
// returns what it holds then.
[[nodiscard]] std::vector<LaunchRequest> waitForLaunchRequests(const std::wstring& logPath,
                                                               std::size_t count,
                                                               std::chrono::milliseconds limit);

} // namespace velmora::test
