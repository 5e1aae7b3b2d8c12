// A TrayUi that records every write with the thread that made it, and lets a test wait
// (with a generous bound) until the writes meet a condition.
#pragma once

#include "menu_item.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::test {

class RecordingUi final : public TrayUi {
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

    void setItemTitle(int item, std::string_view title) override {
        add({Kind::title, item, std::string(title), std::this_thread::get_id()});
    }
    void setTooltip(std::string_view text) override {
        add({Kind::tooltip, 0, std::string(text), std::this_thread::get_id()});
    }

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

  private:
    void add(Write w) {
        {
            const std::lock_guard lock(mutex_);
            writes_.push_back(std::move(w));
        }
        changed_.notify_all();
    }

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<Write> writes_;
};

} // namespace velmora::test
