/*
 * Matches clicks to waiting tasks through a list of pointers to their places, guarded by one lock.
 * A place enlists on construction, offer marks the first match and wakes the waiters, and
 * destruction delists it.
 */
#include "click_handover.h"

#include <algorithm>

namespace velmora {

int ClickHandover::wait(std::span<const int> ids) {
    Waiting place(*this, ids);
    return place.take();
}

bool ClickHandover::offer(int id) {
    const auto guard = lock_.lock_exclusive();
    for (Waiter* w : waiters_) {
        // A place already given a click stays listed until destroyed, so a second click must pass
        // it by.
        if (w->taken == 0 && std::find(w->ids.begin(), w->ids.end(), id) != w->ids.end()) {
            w->taken = id;
            clicked_.notify_all();
            return true;
        }
    }
    return false;
}

ClickHandover::Waiting::Waiting(ClickHandover& handover, std::span<const int> ids)
    : handover_(handover), self_{ids} {
    const auto guard = handover_.lock_.lock_exclusive();
    handover_.waiters_.push_back(&self_);
}

ClickHandover::Waiting::~Waiting() {
    const auto guard = handover_.lock_.lock_exclusive();
    handover_.waiters_.erase(
        std::find(handover_.waiters_.begin(), handover_.waiters_.end(), &self_));
}

int ClickHandover::Waiting::take() {
    auto guard = handover_.lock_.lock_exclusive();
    // All places share one condition, so each wakes and checks its own click.
    handover_.clicked_.wait(guard, [&] { return self_.taken != 0; });
    return self_.taken;
}

} // namespace velmora
