#include "gzip.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <string>

using velmora::gzip::Decoder;

namespace {

// `data` gzip-encoded by zlib. With `syncFlush` the data stops at a byte boundary
// after a flush instead of closing the member: a stream cut off after its last full
// block, as a stalled server leaves it.
std::string packed(const std::string& data, bool syncFlush = false) {
    z_stream z{};
    EXPECT_EQ(::deflateInit2(&z, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(::deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(::deflate(&z, syncFlush ? Z_SYNC_FLUSH : Z_FINISH), syncFlush ? Z_OK : Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    ::deflateEnd(&z);
    return out;
}

struct Decoded {
    std::string bytes;
    bool sound = true;
};

// Decodes `data` fed in pieces of `piece` bytes (0: all at once).
Decoded decode(std::string_view data, std::size_t piece = 0) {
    Decoder d;
    Decoded r;
    do {
        const std::size_t n = piece == 0 ? data.size() : std::min(piece, data.size());
        r.sound = d.feed(data.substr(0, n), r.bytes) && r.sound;
        data.remove_prefix(n);
    } while (!data.empty());
    return r;
}

std::string text(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; s.size() < n; ++i) {
        s += "linha " + std::to_string(i * 7919 % 1000) + ";";
    }
    s.resize(n);
    return s;
}

TEST(Gzip, SoundStreamsInAnyPieces) {
    const std::string inputs[] = {"", "ok01", "ok01\r\n", text(100'000),
                                  std::string(300'000, '\0')};
    for (const std::string& in : inputs) {
        const std::string gz = packed(in);
        for (const std::size_t piece :
             {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
            SCOPED_TRACE(std::to_string(in.size()) + " bytes in pieces of " +
                         std::to_string(piece));
            const Decoded d = decode(gz, piece);
            EXPECT_TRUE(d.sound);
            EXPECT_TRUE(d.bytes == in);
        }
    }
}

TEST(Gzip, MembersOneAfterAnother) {
    const Decoded d = decode(packed("ok") + packed("") + packed("01"), 3);
    EXPECT_TRUE(d.sound);
    EXPECT_EQ(d.bytes, "ok01");
}

TEST(Gzip, DamageKeepsWhatCameBefore) {
    const std::string body = text(5000);
    const std::string whole = packed(body);
    const std::string flushed = packed(body, true); // no end of the member yet
    struct Case {
        const char* name;
        std::string data;
        bool sound;
        std::string expected; // what is decoded
    };
    std::string badCrc = whole;
    badCrc[badCrc.size() - 5] ^= 0x01; // the CRC-32 of the trailer
    std::string badLength = whole;
    badLength[badLength.size() - 1] ^= 0x01; // the length of the trailer
    const Case cases[] = {
        {"cut off after a flush", flushed, true, body},
        {"cut off inside the trailer", whole.substr(0, whole.size() - 3), true, body},
        {"cut off in the header", whole.substr(0, 5), true, ""},
        {"a reserved block type after a flush", flushed + "\x07" + std::string(8, '\0'), false,
         body},
        {"CRC that does not match", badCrc, false, body},
        {"length that does not match", badLength, false, body},
        {"not gzip at all", "ok01", false, ""},
        {"raw deflate without the wrapper", whole.substr(10), false, ""},
        {"garbage after a sound member", whole + "trailing", false, body},
    };
    for (const Case& c : cases) {
        for (const std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{512}}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            const Decoded d = decode(c.data, piece);
            EXPECT_EQ(d.sound, c.sound);
            EXPECT_TRUE(d.bytes == c.expected) << d.bytes.size() << " bytes";
        }
    }
    // Once damaged, the decoder stays so.
    Decoder d;
    std::string out;
    EXPECT_FALSE(d.feed("not gzip", out));
    EXPECT_FALSE(d.feed(whole, out));
    EXPECT_EQ(out, "");
}

// A stream cut off where the data fills the decoder's buffer exactly: what zlib still
// holds must come out too, though no more input follows.
TEST(Gzip, NothingHeldBackAtTheEndOfTheInput) {
    for (std::size_t n = 16384 - 300; n <= 16384 + 300; ++n) {
        const std::string body(n, 'a');
        const Decoded d = decode(packed(body, true));
        ASSERT_EQ(d.bytes.size(), n);
    }
}

// A size bomb: 64 MiB from 64 KiB, decoded whole in small pieces (work that grew with
// the square of the output would not end within the test's time limit).
TEST(Gzip, SizeBombDecodesWhole) {
    const std::string gz = packed(std::string(64 << 20, 'x'));
    EXPECT_LT(gz.size(), 100'000U);
    const Decoded d = decode(gz, 1024);
    EXPECT_TRUE(d.sound);
    EXPECT_EQ(d.bytes.size(), 64U << 20);
    EXPECT_EQ(d.bytes.find_first_not_of('x'), std::string::npos);
}

// With room for only part of the output, the rest is decoded all the same: the member
// is checked to its end (its trailer included) and what follows it is decoded too.
TEST(Gzip, RoomBoundsWhatIsKeptNotWhatIsChecked) {
    const std::string body = text(50'000);
    std::string badCrc = packed(body);
    badCrc[badCrc.size() - 5] ^= 0x01;
    for (const std::size_t room : {std::size_t{0}, std::size_t{1}, std::size_t{16384},
                                   std::size_t{49'999}, std::size_t{50'000}}) {
        SCOPED_TRACE("room " + std::to_string(room));
        Decoder sound;
        std::string out = "before";
        EXPECT_TRUE(sound.feed(packed(body) + packed("ok01"), out, room));
        EXPECT_TRUE(out == "before" + body.substr(0, room)) << out.size() << " bytes";
        Decoder damaged;
        out.clear();
        EXPECT_FALSE(damaged.feed(badCrc, out, room));
        EXPECT_EQ(out.size(), room);
    }
}

} // namespace
