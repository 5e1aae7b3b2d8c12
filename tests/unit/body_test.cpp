#include "body.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <string>

using velmora::body::Intake;
using velmora::body::kKeptLimit;

namespace {

// `size` bytes of `c` gzip-encoded, streamed through zlib a mebibyte at a time; with
// `damaged`, a deflate block of the reserved type follows the data instead of its end.
std::string packedRun(std::size_t size, char c, bool damaged = false) {
    z_stream z{};
    EXPECT_EQ(::deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    const std::string piece(1 << 20, c);
    std::string out;
    char buffer[1 << 16];
    for (std::size_t left = size;;) {
        const std::size_t n = std::min(left, piece.size());
        left -= n;
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z.avail_in = static_cast<uInt>(n);
        const int flush = left > 0 ? Z_NO_FLUSH : damaged ? Z_SYNC_FLUSH : Z_FINISH;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            EXPECT_NE(::deflate(&z, flush), Z_STREAM_ERROR);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
        if (left == 0) {
            break;
        }
    }
    ::deflateEnd(&z);
    if (damaged) {
        out += "\x07" + std::string(8, '\0');
    }
    return out;
}

struct Taken {
    std::string kept;
    bool sound = true;
    std::size_t pieces = 0; // pieces taken before the damage, or all of them
};

// Takes `received` in pieces of `piece` bytes, as the exchange does: each piece's
// output on its own, appended to the body.
Taken takeAll(Intake& intake, std::string_view received, std::size_t piece) {
    Taken t;
    while (!received.empty() && t.sound) {
        const std::size_t n = std::min(piece, received.size());
        std::string out;
        t.sound = intake.take(received.substr(0, n), out);
        t.kept += out;
        received.remove_prefix(n);
        ++t.pieces;
    }
    return t;
}

std::string numbered(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i) {
        s += std::to_string(i) + ",";
    }
    s.resize(n);
    return s;
}

// Plain bodies: the first bytes up to the limit, whatever the pieces; every piece is
// taken, those beyond the limit too.
TEST(Body, PlainKeptUpToTheLimit) {
    struct Case {
        std::size_t size, limit, piece;
    };
    const Case cases[] = {
        {4, kKeptLimit, 65536},
        {kKeptLimit, kKeptLimit, 65536},
        {kKeptLimit + 1, kKeptLimit, 65536},
        {3 * kKeptLimit + 7, kKeptLimit, 65536},
        {3 * kKeptLimit + 7, kKeptLimit, 1000},
        {100, 10, 3},
        {100, 0, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " bytes, limit " + std::to_string(c.limit) +
                     ", pieces of " + std::to_string(c.piece));
        const std::string body = numbered(c.size);
        Intake intake(false, c.limit);
        const Taken t = takeAll(intake, body, c.piece);
        EXPECT_TRUE(t.sound);
        EXPECT_EQ(t.pieces, (c.size + c.piece - 1) / c.piece);
        EXPECT_TRUE(t.kept == body.substr(0, c.limit)) << t.kept.size() << " bytes kept";
    }
}

// A gzip bomb: 256 MiB of zeros in a quarter of a megabyte, kept to its first MiB.
TEST(Body, GzipBombKeptToTheLimit) {
    const std::string bomb = packedRun(std::size_t{256} << 20, '\0');
    EXPECT_LT(bomb.size(), 300'000U);
    Intake intake(true);
    const Taken t = takeAll(intake, bomb, 65536);
    EXPECT_TRUE(t.sound);
    EXPECT_EQ(t.kept.size(), kKeptLimit);
    EXPECT_EQ(t.kept.find_first_not_of('\0'), std::string::npos);
}

// Damage far beyond the limit is still found where it lies, so the reading stops there
// as it would have without the limit; a sound small body comes whole.
TEST(Body, GzipCheckedBeyondTheLimit) {
    const std::string damaged = packedRun(8 * kKeptLimit, 'a', true);
    Intake intake(true);
    const Taken t = takeAll(intake, damaged, 4096);
    EXPECT_FALSE(t.sound);
    EXPECT_EQ(t.pieces, (damaged.size() + 4095) / 4096); // the damage is in the last piece
    EXPECT_EQ(t.kept, std::string(kKeptLimit, 'a'));

    Intake small(true);
    const Taken ok = takeAll(small, packedRun(4, 'k'), 1);
    EXPECT_TRUE(ok.sound);
    EXPECT_EQ(ok.kept, "kkkk");
}

} // namespace
