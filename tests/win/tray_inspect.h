// A look into the running tray for its tests, which the program does not include:
// the real window and menu handles of the current run, a wait until the main thread has
// handled what was posted to it, a place among the tasks waiting for clicks and the kept
// item tooltips. Any thread but the tray's main thread.
#pragma once

#include "click_handover.h"
#include "menu_item.h"

#include <windows.h>

#include <span>
#include <string>
#include <vector>

namespace velmora::tray::inspect {

// The top-level window of the current run, found by its class among this process's
// windows (null outside a run), and the popup menu of a run made with the recording
// table (notify_calls_recorder.h), as that table saw it made.
[[nodiscard]] HWND window();
[[nodiscard]] HMENU menu();

// Returns once the main thread has taken from its queue a message posted after every
// message posted to the tray's windows before the call, so that every menu, icon and
// tooltip change made so far has been applied (or after 10 s). Messages posted to one
// thread's windows are retrieved in the order they were posted; the wait watches the
// main thread's message retrieval (a WH_GETMESSAGE hook) for a message the tray does not
// know, which its window procedure leaves to DefWindowProc.
void flush();

// A task's place among those waiting for a click on one of `items`, made at once on the
// constructing thread, as tray::waitForClick makes its own: a click chosen after the
// constructor has returned reaches it (or the places made before it). take(), on any
// thread, blocks until it has one. Within a run.
class ClickWait {
  public:
    explicit ClickWait(std::span<const MenuItem> items);
    [[nodiscard]] MenuItem take();

  private:
    std::vector<int> ids_;
    ClickHandover::Waiting place_;
};

// The tooltip an item was added with (kept, never shown).
[[nodiscard]] std::string itemTooltip(MenuItem item);

} // namespace velmora::tray::inspect
