// The directory of an ICO container, read against the container's length, and the same
// directory in the resource form that the system's choice of the best image reads.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace velmora::ico {

// One image of the container, as its directory entry describes it.
struct Entry {
    unsigned width = 0;  // in pixels; the byte 0 stands for 256
    unsigned height = 0; // likewise
    unsigned bitCount = 0;
    std::size_t offset = 0; // where the image's bytes start in the container
    std::size_t size = 0;   // how many bytes it has; never 0, never past the end
};

struct Directory {
    std::vector<Entry> entries; // in the container's order, at least one
    // The directory as an icon group resource has it: the 6-byte header, then 14 bytes per
    // entry with the entry's number (1, 2, ...) in place of its 4-byte offset.
    std::vector<unsigned char> group;
};

// The container's directory, or nullopt when the bytes are not an icon container (type 1)
// with at least one entry whose image lies wholly within them.
[[nodiscard]] std::optional<Directory> readDirectory(std::span<const unsigned char> bytes);

} // namespace velmora::ico
