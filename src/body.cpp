/*
 * Passes each piece of a body through the optional decoder and keeps what fits in the remaining
 * room.
 */
#include "body.h"

#include <algorithm>

namespace velmora::body {

Intake::Intake(bool gzipped, std::size_t limit) : room_(limit) {
    if (gzipped) {
        gunzip_.emplace();
    }
}

bool Intake::take(std::string_view received, std::string& out) {
    const std::size_t before = out.size();
    bool sound = true;
    if (gunzip_) {
        sound = gunzip_->feed(received, out, room_);
    } else {
        out.append(received.substr(0, std::min(room_, received.size())));
    }
    // Charges the decoded growth, not the received size: room 10 less 4 appended bytes leaves 6.
    room_ -= out.size() - before;
    return sound;
}

} // namespace velmora::body
