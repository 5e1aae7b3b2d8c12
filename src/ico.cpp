/*
 * Checks an ICO container's header and directory entries against its length and builds two
 * parallel results in one pass: the entries with their offsets, and the group form that numbers
 * them from 1. An id chosen from the group, less one, therefore indexes the entries. One bad entry
 * rejects the whole container.
 */
#include "ico.h"

#include <cstdint>

namespace velmora::ico {

namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;      // in the file
constexpr std::size_t kGroupEntrySize = 14; // in the resource

// Little-endian; the index is not checked here, so callers test the length first.
unsigned u16(std::span<const unsigned char> b, std::size_t at) {
    return static_cast<unsigned>(b[at] | b[at + 1] << 8);
}

std::uint32_t u32(std::span<const unsigned char> b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2))
                                                        << 16;
}

unsigned pixels(unsigned char stored) {
    return stored == 0 ? 256 : stored;
}

} // namespace

std::optional<Directory> readDirectory(std::span<const unsigned char> bytes) {
    if (bytes.size() < kHeaderSize || u16(bytes, 0) != 0 || u16(bytes, 2) != 1) {
        return std::nullopt;
    }
    const std::size_t count = u16(bytes, 4);
    // One entry needs at least 6 + 16 = 22 bytes; past this test the directory reads below stay in
    // bounds.
    if (count == 0 || bytes.size() < kHeaderSize + kEntrySize * count) {
        return std::nullopt;
    }
    Directory dir;
    dir.entries.reserve(count);
    dir.group.assign(bytes.begin(), bytes.begin() + kHeaderSize);
    dir.group.reserve(kHeaderSize + kGroupEntrySize * count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kHeaderSize + kEntrySize * i;
        Entry e;
        e.width = pixels(bytes[at]);
        e.height = pixels(bytes[at + 1]);
        e.bitCount = u16(bytes, at + 6);
        e.size = u32(bytes, at + 8);
        e.offset = u32(bytes, at + 12);
        // Subtracting once the offset is known to fit avoids a sum that could wrap in a 32-bit
        // size_t.
        if (e.size == 0 || e.offset > bytes.size() || e.size > bytes.size() - e.offset) {
            return std::nullopt;
        }
        dir.entries.push_back(e);
        // Sizes, colours, planes, bit count and length as they stand, then the number.
        dir.group.insert(dir.group.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 12));
        // The count comes from 16 bits, so i + 1 is at most 65535 and fits.
        const auto id = static_cast<std::uint16_t>(i + 1);
        dir.group.push_back(static_cast<unsigned char>(id & 0xFF));
        dir.group.push_back(static_cast<unsigned char>(id >> 8));
    }
    return dir;
}

} // namespace velmora::ico
