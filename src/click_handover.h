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

    // A request that, unlike a click, is kept: from now on every wait, those blocked now
    // and every later one, returns `id` (not 0) at once, whatever items it waits on.
    // reopen() goes back to handing over clicks alone.
    void closeWith(int id);
    void reopen();

  private:
    struct Waiter {
        std::span<const int> ids;
        int taken = 0; // the click given to it, 0 until then
    };

    mutable RwLock lock_;
    Condition clicked_;
    std::vector<Waiter*> waiters_; // guarded by lock_, in the order they came
    int closedWith_ = 0;           // guarded by lock_; see closeWith
};

} // namespace velmora
