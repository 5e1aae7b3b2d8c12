// The tray's status operations for the native tests (see recording_tray.h): each write
// goes to the RecordingTray that holds its item.
#include "recording_tray.h"

#include "tray.h"

#include <map>
#include <new>

namespace velmora {
namespace {

// Which recorder holds which item. Writes are recorded under this lock, so that a
// recorder being destroyed is never written into.
struct Registry {
    std::mutex mutex;
    std::map<int, test::RecordingTray*> holders;
    int lastId = 0;
};

Registry& registry() {
    static Registry* const instance = new Registry; // tasks may write while the tests end
    return *instance;
}

// The item this thread last gave a title, for the tooltip that follows it.
thread_local int lastTitled = 0;

void record(test::RecordingTray::Kind kind, int holderItem, int item, std::string_view text) {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    const auto it = r.holders.find(holderItem);
    if (it != r.holders.end()) {
        it->second->add(kind, item, text);
    }
}

} // namespace

namespace test {

RecordingTray::~RecordingTray() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    std::erase_if(r.holders, [this](const auto& entry) { return entry.second == this; });
}

MenuItem RecordingTray::item() {
    Registry& r = registry();
    const std::lock_guard lock(r.mutex);
    const int id = ++r.lastId;
    r.holders.emplace(id, this);
    return MenuItem{id};
}

void RecordingTray::add(Kind kind, int item, std::string_view text) {
    {
        const std::lock_guard lock(mutex_);
        if (kind == Kind::title && refused_ && text == *refused_) {
            throw std::bad_alloc();
        }
        writes_.push_back({kind, item, std::string(text), std::this_thread::get_id()});
    }
    changed_.notify_all();
}

} // namespace test

namespace tray {

void setTitle(MenuItem item, std::string_view title) {
    lastTitled = item.id;
    record(test::RecordingTray::Kind::title, item.id, item.id, title);
}

void setTooltip(std::string_view text) {
    record(test::RecordingTray::Kind::tooltip, lastTitled, 0, text);
}

} // namespace tray
} // namespace velmora
