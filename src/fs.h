// The few file-system and environment calls the configuration needs. One
// implementation speaks Win32 (fs_win.cpp), the other POSIX (fs_posix.cpp) so that
// the configuration logic is also tested natively. Paths are UTF-8.
#pragma once

#include "error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora::fs {

// The code of a file larger than a reader takes (ERROR_FILE_TOO_LARGE in both builds).
inline constexpr std::uint32_t kFileTooLarge = 223;

// The whole file as raw bytes when it holds at most `limit` of them, or the system's
// error unchanged. A larger file is the error kFileTooLarge, found from the open file's
// size and, for one that grows while it is read, after limit + 1 bytes: no more than
// that is ever read or held.
[[nodiscard]] Result<std::string> readFile(const std::string& path, std::size_t limit);

// Creates the folder and any missing parents. An existing folder is no failure.
[[nodiscard]] Status createDirectories(const std::string& path);

enum class Presence {
    exists,   // an entry of that name is there, whatever it is
    notFound, // the system reports the file, its path or the network path as not found
    unknown,  // the test failed for another reason (access denied, for instance)
};
[[nodiscard]] Presence probe(const std::string& path);

// Creates a new ordinary file holding `content`, whole or not at all: the content is
// written to a file of its own beside `path` and moved to `path` only once all of it
// is written. Never replaces or truncates an entry that is already there (one that
// appeared meanwhile included): then it fails. On every failure, nothing it made stays.
[[nodiscard]] Status createNewFile(const std::string& path, std::string_view content);

// The value of an environment variable, empty when it is not set.
[[nodiscard]] std::string getEnv(const char* name);

} // namespace velmora::fs
