// The icon's gestures as the notification area reports them (version 4 of its
// interface): which event of a sequence opens the menu, and where. Each case is a
// sequence of events at given times, some arriving while a menu is still open; a menu
// that opens closes at the step's `closedAt` (by default 100 ms after it opened).
#include "icon_gesture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velmora::tray {
namespace {

using E = IconEvent;
constexpr MenuAt kNone = MenuAt::none;
constexpr MenuAt kPointer = MenuAt::pointer;
constexpr MenuAt kIcon = MenuAt::icon;

struct Step {
    IconEvent event;
    std::uint64_t at; // ms after the case's start
    MenuAt opens;
    bool whileOpen = false;     // a menu opened before is still shown
    std::uint64_t closedAt = 0; // when its menu closes; 0: 100 ms after `at`
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

const Case kCases[] = {
    {"left click", {{E::other, 0, kNone}, {E::leftUp, 50, kPointer}, {E::other, 60, kNone}}},
    {"right click",
     {{E::other, 0, kNone}, {E::rightUp, 50, kPointer}, {E::contextMenu, 60, kNone}}},
    {"right click with a move before its context menu",
     {{E::other, 0, kNone},
      {E::rightUp, 50, kPointer},
      {E::mouseMove, 160, kNone},
      {E::contextMenu, 170, kNone}}},
    {"double click",
     {{E::other, 0, kNone},
      {E::leftUp, 50, kPointer},
      {E::other, 160, kNone},
      {E::other, 170, kNone},
      {E::leftUp, 200, kPointer},
      {E::other, 310, kNone}}},
    {"Enter or Space", {{E::keySelect, 0, kIcon}}},
    {"Enter reported twice", {{E::keySelect, 0, kIcon}, {E::keySelect, 150, kNone}}},
    {"Enter, and Enter again later", {{E::keySelect, 0, kIcon}, {E::keySelect, 800, kIcon}}},
    {"Shift+F10 or the menu key", {{E::contextMenu, 0, kIcon}}},
    {"menu key twice", {{E::contextMenu, 0, kIcon}, {E::contextMenu, 150, kIcon}}},
    {"menu key after a right click",
     {{E::other, 0, kNone},
      {E::rightUp, 50, kPointer},
      {E::contextMenu, 160, kNone},
      {E::contextMenu, 300, kIcon}}},
    {"Enter after a left click",
     {{E::other, 0, kNone},
      {E::leftUp, 50, kPointer},
      {E::other, 160, kNone},
      {E::keySelect, 200, kIcon}}},
    {"right click after Enter",
     {{E::keySelect, 0, kIcon}, {E::rightUp, 150, kPointer}, {E::contextMenu, 260, kNone}}},
    // The echo's time counts from the end of the first menu, however long it was open.
    {"Enter twice, the first menu open for seconds",
     {{E::keySelect, 0, kIcon, false, 5000}, {E::keySelect, 5300, kNone}}},
    {"Enter again just past the echo's time",
     {{E::keySelect, 0, kIcon, false, 100}, {E::keySelect, 600, kIcon}}},
    // Moves do not part the copies of a doubled Enter; any other event does.
    {"Enter twice with a move between",
     {{E::keySelect, 0, kIcon}, {E::mouseMove, 120, kNone}, {E::keySelect, 150, kNone}}},
    {"Enter twice with a press between",
     {{E::keySelect, 0, kIcon}, {E::other, 120, kNone}, {E::keySelect, 150, kIcon}}},
    // A right release makes the next context menu the mouse's, however late it comes.
    {"context menu long after a right release",
     {{E::rightUp, 0, kPointer}, {E::contextMenu, 5000, kNone}}},
    // While a menu is open nothing opens another, and events still count as previous.
    {"everything while a menu is open",
     {{E::leftUp, 0, kPointer, false, 1000},
      {E::rightUp, 100, kNone, true},
      {E::contextMenu, 200, kNone, true},
      {E::keySelect, 300, kNone, true},
      {E::leftUp, 400, kNone, true}}},
    {"right release while open, then its context menu after the close",
     {{E::leftUp, 0, kPointer, false, 1000},
      {E::rightUp, 500, kNone, true},
      {E::contextMenu, 1100, kNone}}},
    // A key selection while a menu is open opens nothing and starts no echo time.
    {"Enter while open, then Enter after the close",
     {{E::leftUp, 0, kPointer, false, 1000},
      {E::keySelect, 500, kNone, true},
      {E::keySelect, 1100, kIcon}}},
};

TEST(IconGesture, SequencesOpenTheMenuOncePerGestureAtThePointerOrTheIcon) {
    constexpr std::uint64_t kStart = 1'000'000; // a millisecond clock long after boot
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        IconGesture gesture;
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const Step& step = c.steps[i];
            SCOPED_TRACE(i);
            const std::uint64_t at = kStart + step.at;
            const MenuAt opens = gesture.onEvent(step.event, at, step.whileOpen);
            EXPECT_EQ(opens, step.opens);
            const std::uint64_t closed =
                opens == kNone ? at : kStart + (step.closedAt != 0 ? step.closedAt : step.at + 100);
            gesture.handled(step.event, closed, step.whileOpen);
        }
    }
}

} // namespace
} // namespace velmora::tray
