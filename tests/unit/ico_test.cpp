// The ICO directory reader: what it accepts, what it refuses, and the resource form.
#include "ico.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace velmora {
namespace {

struct Image {
    unsigned char width, height;
    std::uint16_t bitCount;
    std::uint32_t size, offset;
};

void put16(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(std::vector<unsigned char>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A container with the given directory, padded with zeros to `length` bytes.
std::vector<unsigned char> container(unsigned type, const std::vector<Image>& images,
                                     std::size_t length) {
    std::vector<unsigned char> out;
    put16(out, 0);
    put16(out, type);
    put16(out, static_cast<unsigned>(images.size()));
    for (const Image& im : images) {
        out.push_back(im.width);
        out.push_back(im.height);
        out.push_back(0); // colours
        out.push_back(0); // reserved
        put16(out, 1);    // planes
        put16(out, im.bitCount);
        put32(out, im.size);
        put32(out, im.offset);
    }
    out.resize(std::max(length, out.size()), 0);
    return out;
}

TEST(IcoDirectory, ReadsEveryEntryAndItsResourceForm) {
    // 6 + 2 * 16 = 38 bytes of directory, then two images.
    const auto bytes = container(1, {{0, 0, 32, 100, 38}, {16, 16, 8, 20, 138}}, 158);
    const auto dir = ico::readDirectory(bytes);
    ASSERT_TRUE(dir);
    ASSERT_EQ(dir->entries.size(), 2u);
    EXPECT_EQ(dir->entries[0].width, 256u) << "the byte 0 stands for 256";
    EXPECT_EQ(dir->entries[0].height, 256u);
    EXPECT_EQ(dir->entries[0].bitCount, 32u);
    EXPECT_EQ(dir->entries[0].offset, 38u);
    EXPECT_EQ(dir->entries[0].size, 100u);
    EXPECT_EQ(dir->entries[1].width, 16u);
    EXPECT_EQ(dir->entries[1].offset, 138u);
    EXPECT_EQ(dir->entries[1].size, 20u) << "an image may end exactly at the end";

    // The header, then each entry's first 12 bytes and its number.
    std::vector<unsigned char> want(bytes.begin(), bytes.begin() + 6);
    for (unsigned i = 0; i < 2; ++i) {
        const auto at = bytes.begin() + 6 + 16 * i;
        want.insert(want.end(), at, at + 12);
        put16(want, i + 1);
    }
    EXPECT_EQ(dir->group, want);
}

TEST(IcoDirectory, RefusesWhatIsNotAWholeIconContainer) {
    const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    const std::vector<unsigned char> good = container(1, {{32, 32, 32, 10, 22}}, 32);
    std::vector<unsigned char> reserved = good;
    reserved[0] = 1;
    const Case cases[] = {
        {"empty", {}},
        {"header cut short", {0, 0, 1, 0, 1}},
        {"reserved word set", reserved},
        {"a cursor container", container(2, {{32, 32, 32, 10, 22}}, 32)},
        {"no entries", container(1, {}, 32)},
        {"directory cut short", std::vector<unsigned char>(good.begin(), good.begin() + 21)},
        {"an image of no bytes", container(1, {{32, 32, 32, 0, 22}}, 32)},
        {"an image one byte past the end", container(1, {{32, 32, 32, 11, 22}}, 32)},
        {"an image starting past the end", container(1, {{32, 32, 32, 1, 33}}, 32)},
        {"offset and size that wrap around", container(1, {{32, 32, 32, max, 22}}, 32)},
        {"a good entry, then a bad one",
         container(1, {{32, 32, 32, 10, 38}, {16, 16, 32, 10, 100}}, 48)},
    };
    ASSERT_TRUE(ico::readDirectory(good));
    for (const Case& c : cases) {
        EXPECT_FALSE(ico::readDirectory(c.bytes)) << c.name;
    }
}

} // namespace
} // namespace velmora
