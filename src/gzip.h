// Decoding of gzip-encoded bytes as they arrive (RFC 1952, over zlib), for bodies that
// a server sends with "Content-Encoding: gzip". Members that follow one another are
// decoded one after the other, as one stream. The caller bounds what is kept: the
// output beyond it is decoded, checked and dropped.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::gzip {

class Decoder {
  public:
    Decoder() noexcept;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder();

    // Decodes the next piece of the data, appending at most `room` of the decoded
    // bytes to `out`; the rest of this piece's output is decoded and checked but not
    // kept. False once the data is damaged (or the decoder could not be set up); what
    // was decoded before the damage is on `out`, and every later call is false too.
    [[nodiscard]] bool feed(std::string_view in, std::string& out,
                            std::size_t room = std::string::npos);

  private:
    struct State;
    State* state_;
};

} // namespace velmora::gzip
