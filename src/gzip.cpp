#include "gzip.h"

#include <zlib.h>

#include <algorithm>
#include <new>

namespace velmora::gzip {

struct Decoder::State {
    z_stream z{};
    bool ended = false;   // the last byte fed closed a member
    bool damaged = false; // and nothing more is decoded
};

Decoder::Decoder() noexcept : state_(new (std::nothrow) State) {
    // 16 + the largest window: a gzip wrapper is expected, and checked.
    if (state_ != nullptr && ::inflateInit2(&state_->z, 16 + MAX_WBITS) != Z_OK) {
        delete state_;
        state_ = nullptr;
    }
}

Decoder::~Decoder() {
    if (state_ != nullptr) {
        ::inflateEnd(&state_->z);
        delete state_;
    }
}

bool Decoder::feed(std::string_view in, std::string& out, std::size_t room) {
    if (state_ == nullptr || state_->damaged) {
        return false;
    }
    State& s = *state_;
    unsigned char buffer[16384];
    while (!in.empty()) {
        if (s.ended) {
            // Another member follows: decode it as well.
            if (::inflateReset(&s.z) != Z_OK) {
                s.damaged = true;
                return false;
            }
            s.ended = false;
        }
        // zlib counts in uInt: hand the input over in pieces that fit.
        const std::size_t piece = std::min<std::size_t>(in.size(), 1U << 30);
        s.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        s.z.avail_in = static_cast<uInt>(piece);
        for (;;) {
            s.z.next_out = buffer;
            s.z.avail_out = sizeof buffer;
            const int rc = ::inflate(&s.z, Z_NO_FLUSH);
            const std::size_t kept = std::min(room, sizeof buffer - s.z.avail_out);
            out.append(reinterpret_cast<const char*>(buffer), kept);
            room -= kept;
            if (rc == Z_STREAM_END) {
                s.ended = true;
                break;
            }
            if (rc == Z_BUF_ERROR && s.z.avail_in == 0) {
                break; // nothing left to decode until more data comes
            }
            if (rc != Z_OK) {
                // Everything else is damage (Z_DATA_ERROR, Z_NEED_DICT, Z_MEM_ERROR).
                s.damaged = true;
                return false;
            }
            if (s.z.avail_in == 0 && s.z.avail_out != 0) {
                break; // all of the piece read, and all that it holds written out
            }
            // Otherwise the buffer was filled: more may be waiting inside zlib even
            // when the input is used up, so go on.
        }
        // What this piece left unread is the start of the next member.
        in.remove_prefix(piece - s.z.avail_in);
    }
    return true;
}

} // namespace velmora::gzip
