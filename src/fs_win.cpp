#include "fs.h"
#include "handle_win.h"
#include "text_win.h"

#include <algorithm>
#include <vector>

namespace velmora::fs {

namespace {

Error lastError() {
    const DWORD code = ::GetLastError();
    return Error{static_cast<std::uint32_t>(code), "Windows error " + std::to_string(code)};
}

// A path for a Windows call. Paths hold no NUL (they come from the environment and
// fixed names), but an unconvertible one is refused the way the system would.
std::optional<std::wstring> widePath(const std::string& path) {
    return text::wide(path);
}

Error invalidName() {
    return Error{ERROR_INVALID_NAME, "invalid path"};
}

Error tooLarge() {
    static_assert(kFileTooLarge == ERROR_FILE_TOO_LARGE);
    return Error{kFileTooLarge, "file too large"};
}

} // namespace

Result<std::string> readFile(const std::string& path, std::size_t limit) {
    const auto w = widePath(path);
    if (!w) {
        return Result<std::string>::failure(invalidName());
    }
    // Share everything: an editor saving the file meanwhile (write, or replace by rename)
    // must not be refused because an update is reading it.
    win::unique_file file(::CreateFileW(w->c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return Result<std::string>::failure(lastError());
    }
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file.get(), &size)) {
        return Result<std::string>::failure(lastError());
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
        return Result<std::string>::failure(tooLarge());
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(size.QuadPart));
    char buffer[4096];
    for (;;) {
        // One byte past the limit tells a file that grew meanwhile.
        const std::size_t room = limit + 1 - content.size();
        DWORD n = 0;
        if (!::ReadFile(file.get(), buffer,
                        static_cast<DWORD>(std::min<std::size_t>(sizeof buffer, room)), &n,
                        nullptr)) {
            return Result<std::string>::failure(lastError());
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, n);
        if (content.size() > limit) {
            return Result<std::string>::failure(tooLarge());
        }
    }
    return Result<std::string>::success(std::move(content));
}

Status createDirectories(const std::string& path) {
    const auto w = widePath(path);
    if (!w) {
        return invalidName();
    }
    // Create each missing element from the top down.
    const std::wstring& p = *w;
    for (std::size_t i = 1; i <= p.size(); ++i) {
        if (i != p.size() && p[i] != L'\\') {
            continue;
        }
        const std::wstring prefix = p.substr(0, i);
        if (prefix.size() == 2 && prefix[1] == L':') {
            continue; // "C:"
        }
        // Failures here (an element that exists, a share root) are judged by the
        // final test below.
        ::CreateDirectoryW(prefix.c_str(), nullptr);
    }
    const DWORD attrs = ::GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) {
        return lastError();
    }
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Error{ERROR_DIRECTORY, "not a folder"};
    }
    return Status::success();
}

Presence probe(const std::string& path) {
    const auto w = widePath(path);
    if (!w) {
        return Presence::unknown;
    }
    if (::GetFileAttributesW(w->c_str()) != INVALID_FILE_ATTRIBUTES) {
        return Presence::exists;
    }
    switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
        return Presence::notFound;
    default:
        return Presence::unknown;
    }
}

Status createNewFile(const std::string& path, std::string_view content) {
    const auto w = widePath(path);
    if (!w) {
        return invalidName();
    }
    // The file beside it has a name no other process of this program uses.
    const std::wstring beside = *w + L"." + std::to_wstring(::GetCurrentProcessId()) + L".new";
    const auto fail = [&beside](Error e) {
        (void)::DeleteFileW(beside.c_str());
        return e;
    };
    {
        win::unique_file file(::CreateFileW(beside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            return lastError(); // nothing was made
        }
        DWORD written = 0;
        if (!::WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written,
                         nullptr) ||
            written != content.size() || !::FlushFileBuffers(file.get())) {
            Error e = lastError();
            file.reset();
            return fail(std::move(e));
        }
    }
    // Without MOVEFILE_REPLACE_EXISTING the move fails when anything of that name has
    // appeared since the caller looked.
    if (!::MoveFileExW(beside.c_str(), w->c_str(), MOVEFILE_WRITE_THROUGH)) {
        return fail(lastError());
    }
    return Status::success();
}

std::string getEnv(const char* name) {
    const auto wname = text::wide(name);
    if (!wname) {
        return {};
    }
    std::vector<wchar_t> buffer(256);
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(wname->c_str(), buffer.data(),
                                                  static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return {}; // not set, or set to the empty text
        }
        if (n < buffer.size()) {
            return text::narrow(std::wstring_view(buffer.data(), n));
        }
        buffer.resize(n); // n counts the terminator when the buffer was too small
    }
}

} // namespace velmora::fs
