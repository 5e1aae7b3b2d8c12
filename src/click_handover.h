// The hand-over of menu clicks from the tray's window thread to the tasks that wait for
// them. A click goes to the first task that waits on its item at that moment, or is
// dropped; clicks are never queued. Every operation may be called from any thread.
#pragma once

#include "rwlock.h"

#include <span>
#include <vector>

namespace velmora {

class ClickHandover {
  public:
    // Blocks until a click on one of `ids` is handed over, and returns its id.
    [[nodiscard]] int wait(std::span<const int> ids);

    // Hands a click on `id` to the first task waiting on it that has not been given one
    // yet; false when there is none and the click is dropped.
    bool offer(int id);

    // The number of tasks blocked in wait().
    [[nodiscard]] int waiting() const;

  private:
    struct Waiter {
        std::span<const int> ids;
        int taken = 0; // the click given to it, 0 until then
    };

    mutable RwLock lock_;
    Condition clicked_;
    std::vector<Waiter*> waiters_; // guarded by lock_, in the order they came
};

} // namespace velmora
