/*
 * Makes the shell run the recorder program by writing default values under HKLM\Software\Classes,
 * undoes that, and reads back the log. The registration object works in two halves: its
 * constructor notes what each key held and then writes, and its destructor restores from those
 * notes. The log readers touch no registry; they share with the registration just the log path,
 * which the caller passes to both.
 */
#include "launch_recorder.h"

#include "handle_win.h"
#include "text_win.h"

#include <windows.h>

#include <thread>

namespace velmora::test {

namespace {

constexpr const wchar_t* kClasses = L"Software\\Classes";

std::wstring classesPath(const std::wstring& key) {
    return std::wstring(kClasses) + L"\\" + key;
}

// The handler's command line: the shell puts the address or path in place of %1.
std::wstring commandFor(const std::wstring& recorderExe, const std::wstring& logPath,
                        const wchar_t* verb) {
    // The quotes keep a path with spaces one argument, as in "C:\my tests\r.exe" "C:\log.txt" open
    // "%1".
    return L"\"" + recorderExe + L"\" \"" + logPath + L"\" " + verb + L" \"%1\"";
}

// Creates the missing levels of the key as well, which is why the registration object notes the
// first of them beforehand. The null value name means the default value, and size is in bytes.
bool setDefault(const std::wstring& key, DWORD type, const BYTE* data, DWORD size) {
    win::unique_hkey k;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, classesPath(key).c_str(), 0, nullptr, 0,
                          KEY_SET_VALUE, nullptr, k.put(), nullptr) != ERROR_SUCCESS) {
        return false;
    }
    return ::RegSetValueExW(k.get(), nullptr, 0, type, data, size) == ERROR_SUCCESS;
}

bool setDefaultText(const std::wstring& key, const std::wstring& text) {
    // The size takes in the ending null: "ab" is (2 + 1) * 2 = 6 bytes.
    return setDefault(key, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                      static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

bool keyExists(const std::wstring& key) {
    win::unique_hkey k;
    return ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, classesPath(key).c_str(), 0, KEY_READ, k.put()) ==
           ERROR_SUCCESS;
}

} // namespace

bool registerLaunchRecorder(const std::wstring& recorderExe, const std::wstring& logPath) {
    return setDefaultText(kHttpsOpenCommand, commandFor(recorderExe, logPath, L"open")) &&
           setDefaultText(kFolderExploreCommand, commandFor(recorderExe, logPath, L"explore"));
}

LaunchRecorderRegistration::LaunchRecorderRegistration(const std::wstring& recorderExe,
                                                       const std::wstring& logPath) {
    // Must come before the registration, which overwrites the old values and creates the missing
    // levels.
    for (const wchar_t* key : {kHttpsOpenCommand, kFolderExploreCommand}) {
        Saved s;
        s.key = key;
        // The first missing level, walking down from the class's own key.
        for (std::size_t cut = s.key.find(L'\\');; cut = s.key.find(L'\\', cut + 1)) {
            // For https\shell\open\command the levels are https, https\shell, https\shell\open
            // and, with cut at npos, the whole key. If https exists but https\shell does not,
            // firstCreated is https\shell.
            const std::wstring level = s.key.substr(0, cut);
            if (!keyExists(level)) {
                s.firstCreated = level;
                break;
            }
            // Has to leave before the next step, where npos + 1 would wrap to 0 and start the walk
            // again.
            if (cut == std::wstring::npos) {
                break;
            }
        }
        if (s.firstCreated.empty()) {
            win::unique_hkey k;
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, classesPath(s.key).c_str(), 0, KEY_QUERY_VALUE,
                                k.put()) == ERROR_SUCCESS) {
                DWORD size = 0;
                DWORD type = 0;
                // Asks for type and size alone; with no default value it fails and hadDefault
                // stays false.
                if (::RegQueryValueExW(k.get(), nullptr, nullptr, &type, nullptr, &size) ==
                    ERROR_SUCCESS) {
                    s.data.resize(size);
                    s.hadDefault = ::RegQueryValueExW(k.get(), nullptr, nullptr, &type,
                                                      s.data.data(), &size) == ERROR_SUCCESS;
                    s.data.resize(size);
                    s.type = type;
                }
            }
        }
        saved_.push_back(std::move(s));
    }
    // saved_ is complete by now, so the destructor also undoes a registration that failed halfway.
    ok_ = registerLaunchRecorder(recorderExe, logPath);
}

// Each key has one of three pasts. If levels were created, the tree goes from the topmost of them
// and its parents stay; an old default is written back with its own type; a key that had no
// default loses the value but is kept.
LaunchRecorderRegistration::~LaunchRecorderRegistration() {
    for (const Saved& s : saved_) {
        if (!s.firstCreated.empty()) {
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, classesPath(s.firstCreated).c_str());
        } else if (s.hadDefault) {
            setDefault(s.key, s.type, s.data.data(), static_cast<DWORD>(s.data.size()));
        } else {
            win::unique_hkey k;
            if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, classesPath(s.key).c_str(), 0, KEY_SET_VALUE,
                                k.put()) == ERROR_SUCCESS) {
                ::RegDeleteValueW(k.get(), nullptr);
            }
        }
    }
}

std::vector<LaunchRequest> readLaunchRequests(const std::wstring& logPath) {
    std::vector<LaunchRequest> requests;
    // Sharing for writing lets the log be opened while the recorder still has it open to write.
    const win::unique_file file(::CreateFileW(logPath.c_str(), GENERIC_READ,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return requests;
    }
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (::ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr) && got > 0) {
        bytes.append(chunk, got);
    }
    // Only whole lines: a request being written is not one yet.
    for (std::size_t start = 0, end; (end = bytes.find('\n', start)) != std::string::npos;
         start = end + 1) {
        const std::string line = bytes.substr(start, end - start);
        const auto tab = line.find('\t');
        // "explore\tC:\a" becomes {"explore", "C:\a"}; a line with no tab is kept whole as the
        // verb, with an empty target.
        requests.push_back(tab == std::string::npos
                               ? LaunchRequest{line, {}}
                               : LaunchRequest{line.substr(0, tab), line.substr(tab + 1)});
    }
    return requests;
}

std::vector<LaunchRequest> waitForLaunchRequests(const std::wstring& logPath, std::size_t count,
                                                 std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto requests = readLaunchRequests(logPath);
        // The log is read before the clock is checked, so even a limit of zero gives one reading.
        // The result may hold more than count.
        if (requests.size() >= count || std::chrono::steady_clock::now() >= deadline) {
            return requests;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace velmora::test
