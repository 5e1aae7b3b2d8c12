#include "fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::fs {

namespace {

// The Windows code for the errors that mean "not there", so that callers see the same
// values in both builds.
std::uint32_t windowsCode(int err) {
    switch (err) {
    case ENOENT:
        return 2; // ERROR_FILE_NOT_FOUND
    case ENOTDIR:
        return 3; // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
        return 5; // ERROR_ACCESS_DENIED
    case EEXIST:
        return 80; // ERROR_FILE_EXISTS
    default:
        return 0x20000000U | static_cast<std::uint32_t>(err); // customer bit: errno
    }
}

Error lastError() {
    const int err = errno;
    return Error{windowsCode(err), std::strerror(err)};
}

Error tooLarge() {
    return Error{kFileTooLarge, "file too large"};
}

std::string toNative(const std::string& path) {
    std::string p = path;
    for (char& c : p) {
        if (c == '\\') {
            c = '/';
        }
    }
    return p;
}

} // namespace

Result<std::string> readFile(const std::string& path, std::size_t limit) {
    const int fd = ::open(toNative(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return Result<std::string>::failure(lastError());
    }
    const auto fail = [fd](Error e) {
        ::close(fd);
        return Result<std::string>::failure(std::move(e));
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return fail(lastError());
    }
    // Only a regular file tells its size; anything else is bounded by the reads alone.
    const bool sized = S_ISREG(st.st_mode);
    if (sized && static_cast<std::uint64_t>(st.st_size) > limit) {
        return fail(tooLarge());
    }
    std::string content;
    content.reserve(sized ? static_cast<std::size_t>(st.st_size) : 0);
    char buffer[4096];
    for (;;) {
        // One byte past the limit tells a file that grew meanwhile.
        const std::size_t room = limit + 1 - content.size();
        const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
        if (n < 0) {
            return fail(lastError());
        }
        if (n == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(n));
        if (content.size() > limit) {
            return fail(tooLarge());
        }
    }
    ::close(fd);
    return Result<std::string>::success(std::move(content));
}

Status createDirectories(const std::string& path) {
    const std::string p = toNative(path);
    for (std::size_t i = 1; i <= p.size(); ++i) {
        if (i == p.size() || p[i] == '/') {
            const std::string prefix = p.substr(0, i);
            if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) {
                return lastError();
            }
        }
    }
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
        return lastError();
    }
    if (!S_ISDIR(st.st_mode)) {
        return Error{267, "not a directory"}; // ERROR_DIRECTORY
    }
    return Status::success();
}

Presence probe(const std::string& path) {
    struct stat st {};
    if (::lstat(toNative(path).c_str(), &st) == 0) {
        return Presence::exists;
    }
    const std::uint32_t code = windowsCode(errno);
    return (code == 2 || code == 3) ? Presence::notFound : Presence::unknown;
}

Status createNewFile(const std::string& path, std::string_view content) {
    const std::string target = toNative(path);
    // The file beside it has a name no other process of this program uses.
    const std::string beside = target + "." + std::to_string(::getpid()) + ".new";
    const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return lastError(); // nothing was made
    }
    const auto fail = [&beside](Error e) {
        (void)::unlink(beside.c_str());
        return e;
    };
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            Error e = lastError();
            ::close(fd);
            return fail(std::move(e));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        Error e = lastError();
        ::close(fd);
        return fail(std::move(e));
    }
    if (::close(fd) != 0) {
        return fail(lastError());
    }
    // link() fails when anything of that name has appeared since the caller looked.
    if (::link(beside.c_str(), target.c_str()) != 0) {
        return fail(lastError());
    }
    (void)::unlink(beside.c_str());
    return Status::success();
}

std::string getEnv(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

} // namespace velmora::fs
