// The gzip decoder: whatever the bytes, it decodes the same in any pieces, and it
// reads back exactly what zlib packs.
#include "body.h"
#include "gzip.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

struct Decoded {
    std::string bytes;
    bool sound = true;
};

Decoded decode(std::string_view data, std::size_t piece) {
    velmora::gzip::Decoder d;
    Decoded r;
    while (!data.empty()) {
        const std::size_t n = std::min(piece, data.size());
        r.sound = d.feed(data.substr(0, n), r.bytes) && r.sound;
        data.remove_prefix(n);
    }
    return r;
}

std::string packed(std::string_view data) {
    z_stream z{};
    check(::deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK);
    std::string out(::deflateBound(&z, static_cast<uLong>(data.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    check(::deflate(&z, Z_FINISH) == Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    ::deflateEnd(&z);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view s(reinterpret_cast<const char*>(data), size);

    // Any bytes as a gzip stream: whole, and in pieces whose size the first byte picks.
    const Decoded whole = decode(s, s.size() + 1);
    const std::size_t piece = s.empty() ? 1 : static_cast<unsigned char>(s[0]) % 61 + 1;
    const Decoded pieces = decode(s, piece);
    check(whole.bytes == pieces.bytes);
    check(whole.sound == pieces.sound);

    // The bytes packed by zlib come back exactly, also with a cut-off copy after them
    // (the first member whole, then what the cut-off one held).
    const std::string gz = packed(s);
    const Decoded back = decode(gz, piece);
    check(back.sound && back.bytes == s);
    const Decoded twice = decode(gz + gz.substr(0, gz.size() / 2), piece);
    check(twice.sound && twice.bytes.starts_with(s));
    check(std::string_view(twice.bytes).substr(s.size()).size() <= s.size());

    // A body kept to a limit (the second byte picks it) is the start of the whole
    // decoded body, and found damaged exactly when the whole is.
    const std::size_t limit = s.size() < 2 ? 0 : static_cast<unsigned char>(s[1]) * 7;
    velmora::body::Intake intake(true, limit);
    Decoded kept;
    for (std::string_view rest = s; !rest.empty() && kept.sound;) {
        const std::size_t n = std::min(piece, rest.size());
        kept.sound = intake.take(rest.substr(0, n), kept.bytes);
        rest.remove_prefix(n);
    }
    check(kept.sound == pieces.sound);
    check(kept.bytes == pieces.bytes.substr(0, limit));
    return 0;
}
