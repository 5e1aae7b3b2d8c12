#include "click_handover.h"

#include <algorithm>

namespace velmora {

int ClickHandover::wait(std::span<const int> ids) {
    Waiter self{ids};
    auto guard = lock_.lock_exclusive();
    waiters_.push_back(&self);
    clicked_.wait(guard, [&] { return self.taken != 0; });
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
    return self.taken;
}

bool ClickHandover::offer(int id) {
    const auto guard = lock_.lock_exclusive();
    for (Waiter* w : waiters_) {
        if (w->taken == 0 && std::find(w->ids.begin(), w->ids.end(), id) != w->ids.end()) {
            w->taken = id;
            clicked_.notify_all();
            return true;
        }
    }
    return false;
}

int ClickHandover::waiting() const {
    const auto guard = lock_.lock_exclusive();
    return static_cast<int>(waiters_.size());
}

} // namespace velmora
