#include "scheduler.h"

#include "rwlock.h"
#include "status.h"
#include "tray.h"
#include "updater.h"

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

namespace velmora {

struct Updates::Shared {
    Shared(UpdateSteps s, ThreadStarter t) : steps(std::move(s)), startThread(std::move(t)) {}

    [[nodiscard]] std::shared_ptr<const Config> read() const {
        const std::shared_lock lock(configLock);
        return currentConfig;
    }

    void store(std::shared_ptr<const Config> config) {
        {
            const std::unique_lock lock(configLock);
            currentConfig.swap(config);
        }
        // `config` now holds the previous one, released here, outside the lock.
    }

    // Reads config.ini; stores and returns the configuration when it is valid.
    [[nodiscard]] std::shared_ptr<const Config> loadAndStore() {
        Result<Config> loaded = steps.loadConfig();
        if (!loaded.ok()) {
            return nullptr;
        }
        auto config = std::make_shared<const Config>(std::move(*loaded.value));
        store(config);
        return config;
    }

    const UpdateSteps steps;
    const ThreadStarter startThread;
    mutable RwLock configLock;
    std::shared_ptr<const Config> currentConfig; // guarded by configLock
};

namespace {

// Runs `task` on a thread of its own, from the starter `shared` holds; false when no
// thread could be had. Nothing that a task throws leaves it.
template <class F>
[[nodiscard]] bool startTask(const Updates::Shared& shared, F task) noexcept {
    try {
        shared.startThread([task = std::move(task)]() mutable {
            try {
                task();
            } catch (...) {
            }
        });
        return true;
    } catch (...) {
        return false;
    }
}

// The outcome of an update that could not run to its end (no thread for it, or memory
// ran out on the way): a request that brought no answer, as the user is told of one.
// When even this cannot be written, the line keeps what it had.
void reportNoAnswer(MenuItem mStatus) noexcept {
    try {
        updateMenu(mStatus, UpdateResult{false, std::string(kNetworkErrorCode), localNow()});
    } catch (...) {
    }
}

// The exchange and its report; every path ends in a status line and a tooltip that
// tell the same outcome.
void update(const UpdateSteps& steps, const Config& config, MenuItem mStatus) noexcept {
    try {
        updateMenu(mStatus, steps.doUpdate(config));
        return;
    } catch (...) {
    }
    reportNoAnswer(mStatus);
}

// config.ini anew; a read that runs out of memory is one more file that cannot be read.
[[nodiscard]] std::shared_ptr<const Config> loadAndStore(Updates::Shared& shared) noexcept {
    try {
        return shared.loadAndStore();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

ThreadStarter detachedThreads() {
    return [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
}

Updates::Updates(UpdateSteps steps, ThreadStarter startThread)
    : shared_(std::make_shared<Shared>(std::move(steps), std::move(startThread))) {}

void Updates::storeConfig(const Result<Config>& loaded) {
    if (loaded.ok()) {
        shared_->store(std::make_shared<const Config>(*loaded.value));
    }
}

bool Updates::readConfig() {
    try {
        const Result<Config> loaded = shared_->steps.loadConfig();
        storeConfig(loaded);
        return loaded.ok();
    } catch (...) { // memory running out on the way, among others: nothing stored
        return false;
    }
}

bool Updates::hasConfig() const {
    return shared_->read() != nullptr;
}

void Updates::startInitialUpdate(MenuItem mStatus) {
    if (!hasConfig()) {
        return;
    }
    const bool started = startTask(*shared_, [shared = shared_, mStatus] {
        // Read again: a manual update may have stored a newer one meanwhile.
        const std::shared_ptr<const Config> config = shared->read();
        update(shared->steps, *config, mStatus);
    });
    if (!started) {
        reportNoAnswer(mStatus); // not "Carregando..." until the first tick
    }
}

std::unique_ptr<Ticker>
Updates::startPeriodicUpdates(MenuItem mStatus, std::chrono::milliseconds period, TickClock clock) {
    auto ticker = std::make_unique<Ticker>(period, std::move(clock));
    // Without a thread there are no periodic updates; the other triggers go on.
    (void)startTask(*shared_, [shared = shared_, mStatus, waiter = ticker->waiter()]() mutable {
        for (;;) {
            if (!waiter.wait()) {
                blockForever(); // stopped: no tick will come
            }
            std::shared_ptr<const Config> config = shared->read();
            if (!config) {
                config = loadAndStore(*shared);
                if (!config) {
                    continue; // no valid file yet: the next tick tries again
                }
            }
            update(shared->steps, *config, mStatus);
        }
    });
    return ticker;
}

void Updates::startManualUpdate(MenuItem mStatus) {
    tray::setTitle(mStatus, kUpdatingText);
    const bool started = startTask(*shared_, [shared = shared_, mStatus] {
        const std::shared_ptr<const Config> config = loadAndStore(*shared);
        if (!config) {
            tray::setTitle(mStatus, kNoValidConfigText);
            return;
        }
        update(shared->steps, *config, mStatus);
    });
    if (!started) {
        reportNoAnswer(mStatus); // not "Atualizando..." for good
    }
}

} // namespace velmora
