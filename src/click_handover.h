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
    class Waiting;

    // Blocks until a click on one of `ids` is handed over, and returns its id: a Waiting
    // whose click is taken at once.
    [[nodiscard]] int wait(std::span<const int> ids);

    // Hands a click on `id` to the first task waiting on it that has not been given one
    // yet; false when there is none and the click is dropped.
    bool offer(int id);

  private:
    struct Waiter {
        std::span<const int> ids;
        int taken = 0; // the click given to it, 0 until then
    };

    RwLock lock_;
    Condition clicked_;
    std::vector<Waiter*> waiters_; // guarded by lock_, in the order they came
};

// A task's place among the waiters, for a click on one of `ids` (which must outlive it):
// from its construction on, such a click can be handed to it, behind the places made
// before; take() blocks until one has been. The place is left when it is destroyed.
class ClickHandover::Waiting {
  public:
    Waiting(ClickHandover& handover, std::span<const int> ids);
    Waiting(const Waiting&) = delete;
    Waiting& operator=(const Waiting&) = delete;
    ~Waiting();

    // Blocks until a click has been handed to this place, and returns its id. Once.
    [[nodiscard]] int take();

  private:
    ClickHandover& handover_;
    Waiter self_;
};

} // namespace velmora
