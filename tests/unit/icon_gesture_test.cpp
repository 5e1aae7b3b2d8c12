// The icon's gestures as the notification area reports them (version 4 of its
// interface): which event of a sequence opens the menu, and where.
//
// A sequence is written as steps "EVENT@MS", MS counted from the sequence's start, with
// "=P" where the step opens the menu at the pointer and "=I" where at the icon, "^" where
// the step comes while a menu opened before is still shown, and "~MS" for the time its
// menu closes (by default 100 ms after it opened). Events: "lup" and "rup" (a button's
// release), "key" (NIN_KEYSELECT: Enter or Space), "ctx" (WM_CONTEXTMENU), "move", and
// "x" for any other (a press, a double click, NIN_SELECT).
#include "icon_gesture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>

namespace velmora::tray {
namespace {

struct Case {
    const char* name;
    const char* steps;
};

const Case kCases[] = {
    {"left click", "x@0 lup@50=P x@160"},
    {"right click", "x@0 rup@50=P ctx@160"},
    {"right click with a move before its context menu", "x@0 rup@50=P move@160 ctx@170"},
    {"double click", "x@0 lup@50=P x@160 x@170 lup@200=P x@310"},
    {"Enter or Space", "key@0=I"},
    {"Enter reported twice", "key@0=I key@150"},
    {"Enter, and Enter again later", "key@0=I key@800=I"},
    {"Shift+F10 or the menu key", "ctx@0=I"},
    {"menu key twice", "ctx@0=I ctx@150=I"},
    {"menu key after a right click", "x@0 rup@50=P ctx@160 ctx@300=I"},
    {"Enter after a left click", "x@0 lup@50=P x@160 key@200=I"},
    {"right click after Enter", "key@0=I rup@150=P ctx@260"},
    // The echo's time counts from the end of the first menu, however long it was open.
    {"Enter twice, the first menu open for seconds", "key@0=I~5000 key@5300"},
    {"Enter again just past the echo's time", "key@0=I key@600=I"},
    // Moves do not part the copies of a doubled Enter; any other event does.
    {"Enter twice with a move between", "key@0=I move@120 key@150"},
    {"Enter twice with a press between", "key@0=I x@120 key@150=I"},
    // A right release makes the next context menu the mouse's, however late it comes.
    {"context menu long after a right release", "rup@0=P ctx@5000"},
    // While a menu is open nothing opens another, and events still count as previous.
    {"everything while a menu is open", "lup@0=P~1000 rup@100^ ctx@200^ key@300^ lup@400^"},
    {"right release while open, then its context menu", "lup@0=P~1000 rup@500^ ctx@1100"},
    // A key selection while a menu is open opens nothing and starts no echo time.
    {"Enter while open, then Enter after the close", "lup@0=P~1000 key@500^ key@1100=I"},
};

struct Step {
    IconEvent event = IconEvent::other;
    std::uint64_t at = 0;
    MenuAt opens = MenuAt::none;
    bool whileOpen = false;
    std::uint64_t closedAt = 0;
};

// One step of the notation above.
Step parse(const std::string& word) {
    static const std::map<std::string, IconEvent> events{
        {"lup", IconEvent::leftUp},     {"rup", IconEvent::rightUp},
        {"key", IconEvent::keySelect},  {"ctx", IconEvent::contextMenu},
        {"move", IconEvent::mouseMove}, {"x", IconEvent::other}};
    Step step;
    std::istringstream in(word);
    std::string name;
    std::getline(in, name, '@');
    EXPECT_EQ(events.count(name), 1u) << word;
    step.event = events.count(name) ? events.at(name) : IconEvent::other;
    in >> step.at;
    for (char mark = 0; in >> mark;) {
        if (mark == '=') {
            in >> mark;
            step.opens = mark == 'P' ? MenuAt::pointer : MenuAt::icon;
        } else if (mark == '^') {
            step.whileOpen = true;
        } else if (mark == '~') {
            in >> step.closedAt;
        } else {
            ADD_FAILURE() << "unknown mark in " << word;
        }
    }
    if (step.closedAt == 0) {
        step.closedAt = step.at + 100;
    }
    return step;
}

TEST(IconGesture, SequencesOpenTheMenuOncePerGestureAtThePointerOrTheIcon) {
    constexpr std::uint64_t kStart = 1'000'000; // a millisecond clock long after boot
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        IconGesture gesture;
        std::istringstream words(c.steps);
        for (std::string word; words >> word;) {
            SCOPED_TRACE(word);
            const Step step = parse(word);
            const MenuAt opens = gesture.onEvent(step.event, kStart + step.at, step.whileOpen);
            EXPECT_EQ(opens, step.opens);
            const std::uint64_t done = opens == MenuAt::none ? step.at : step.closedAt;
            gesture.handled(step.event, kStart + done, step.whileOpen);
        }
    }
}

} // namespace
} // namespace velmora::tray
