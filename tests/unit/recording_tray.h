// The native tests' tray: recording_tray.cpp defines the tray's status operations
// (tray::setTitle and tray::setTooltip of tray.h) in place of tray.cpp, in core_tests
// only. Each RecordingTray hands out menu items of its own and keeps the writes made
// through them, with the thread that made each, and lets a test wait (with a generous
// bound) until they meet a condition.
//
// The tray has one tooltip, so setTooltip names no item: a tooltip is kept by the
// recorder whose item the same thread last gave a title, as the status writers always
// write the status line first and then the tooltip. Update tasks that outlive their test
// thus keep writing into their own test's recorder. A write for an item no recorder
// holds any more is dropped.
#pragma once

#include "menu_item.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace velmora::test {

class RecordingTray {
  public:
    enum class Kind { title, tooltip };
    struct Write {
        Kind kind;
        int item; // the item's id for a title, 0 for the tooltip
        std::string text;
        std::thread::id thread;
        friend bool operator==(const Write& a, const Write& b) {
            return a.kind == b.kind && a.item == b.item && a.text == b.text;
        }
    };

    RecordingTray() = default;
    RecordingTray(const RecordingTray&) = delete;
    RecordingTray& operator=(const RecordingTray&) = delete;
    ~RecordingTray(); // its items' later writes are dropped

    // A new item, never handed out before, whose writes this recorder keeps.
    [[nodiscard]] MenuItem item();

    [[nodiscard]] std::vector<Write> writes() const {
        const std::lock_guard lock(mutex_);
        return writes_;
    }

    // Waits until pred(writes) holds; false when it has not after `limit`.
    template <class Pred>
    [[nodiscard]] bool waitFor(Pred pred,
                               std::chrono::milliseconds limit = std::chrono::seconds(30)) const {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return pred(writes_); });
    }

    // From now on a title of exactly this text is not kept: its write throws
    // std::bad_alloc, as the tray's copy of a text does when memory runs out.
    void refuseTitle(std::string title) {
        const std::lock_guard lock(mutex_);
        refused_ = std::move(title);
    }

    // Called by the recording tray operations.
    void add(Kind kind, int item, std::string_view text);

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Write> writes_;
    std::optional<std::string> refused_;
};

} // namespace velmora::test
