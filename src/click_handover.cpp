#include "click_handover.h"

#include <algorithm>

namespace velmora {

int ClickHandover::wait(std::span<const int> ids) {
    Waiter self{ids};
    auto guard = lock_.lock_exclusive();
    waiters_.push_back(&self);
    clicked_.wait(guard, [&] { return self.taken != 0 || closedWith_ != 0; });
    waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &self));
    return self.taken != 0 ? self.taken : closedWith_;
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

void ClickHandover::closeWith(int id) {
    const auto guard = lock_.lock_exclusive();
    closedWith_ = id;
    clicked_.notify_all();
}

void ClickHandover::reopen() {
    const auto guard = lock_.lock_exclusive();
    closedWith_ = 0;
}

int ClickHandover::waiting() const {
    const auto guard = lock_.lock_exclusive();
    return static_cast<int>(waiters_.size());
}

} // namespace velmora
