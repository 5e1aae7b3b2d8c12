/*
 * Feeds startupMarkDisables a table of registry values and compares each verdict with the expected
 * one. A row varies the state byte, the length or the value type, while mark() fills in the
 * remaining bytes. Only a binary value of exactly twelve bytes with an odd first byte may count as
 * disabling.
 */
#include "startup_mark.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using velmora::kRegBinaryType;
using velmora::startupMarkDisables;

namespace {

// A mark as Windows writes it: the state, then a time of change.
std::vector<std::uint8_t> mark(std::uint8_t state, std::size_t size = 12) {
    // The resize cuts or zero-pads behind the state byte: size 4 leaves 03 00 00 00, and size 13
    // adds one zero. The odd state stays in place, so those rows can be refused only for their
    // length.
    std::vector<std::uint8_t> data{state, 0, 0, 0, 0x10, 0x5c, 0x3a, 0x8e, 0x71, 0x2f, 0xdb, 0x01};
    data.resize(size, 0);
    return data;
}

TEST(StartupMark, OnlyAnOddFirstByteOfTwelveBinaryBytesDisables) {
    constexpr std::uint32_t kString = 1;
    constexpr std::uint32_t kDword = 4;
    constexpr std::uint32_t kNone = 0;
    const struct {
        const char* what;
        std::uint32_t type;
        std::vector<std::uint8_t> data;
        bool disables;
    } cases[] = {
        {"enabled, 02", kRegBinaryType, mark(0x02), false},
        {"disabled, 03", kRegBinaryType, mark(0x03), true},
        {"disabled, 07", kRegBinaryType, mark(0x07), true},
        {"odd, 01", kRegBinaryType, mark(0x01), true},
        {"odd, FF", kRegBinaryType, mark(0xff), true},
        {"even, 00", kRegBinaryType, mark(0x00), false},
        {"even, 06", kRegBinaryType, mark(0x06), false},
        {"03 in 11 bytes", kRegBinaryType, mark(0x03, 11), false},
        {"03 in 13 bytes", kRegBinaryType, mark(0x03, 13), false},
        {"03 in 4 bytes", kRegBinaryType, mark(0x03, 4), false},
        {"03 in 1 byte", kRegBinaryType, mark(0x03, 1), false},
        {"no data", kRegBinaryType, {}, false},
        {"03 as REG_NONE", kNone, mark(0x03), false},
        {"03 as REG_SZ", kString, mark(0x03), false},
        {"03 as REG_DWORD", kDword, mark(0x03), false},
    };
    for (const auto& c : cases) {
        // The row's text goes into the failure message, as the loop itself gives no clue to which
        // case failed.
        EXPECT_EQ(startupMarkDisables(c.type, c.data), c.disables) << c.what;
    }
}

} // namespace
