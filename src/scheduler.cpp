#include "scheduler.h"

#include "rwlock.h"
#include "status.h"

#include <mutex>
#include <shared_mutex>
#include <thread>
#include <utility>

namespace velmora {

struct Updates::Shared {
    explicit Shared(UpdateSteps s) : steps(std::move(s)) {}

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
    mutable RwLock configLock;
    std::shared_ptr<const Config> currentConfig; // guarded by configLock
};

namespace {

// Runs `task` on a detached thread. An update that cannot get a thread does not run;
// nothing that a task throws leaves it.
template <class F>
void startTask(F task) noexcept {
    try {
        std::thread([task = std::move(task)]() mutable noexcept {
            try {
                task();
            } catch (...) {
            }
        }).detach();
    } catch (...) {
    }
}

void update(const UpdateSteps& steps, const Config& config, MenuItem mStatus) {
    const UpdateResult result = steps.doUpdate(config);
    updateMenu(mStatus, result);
}

} // namespace

Updates::Updates(UpdateSteps steps) : shared_(std::make_shared<Shared>(std::move(steps))) {}

void Updates::storeConfig(const Result<Config>& loaded) {
    if (loaded.ok()) {
        shared_->store(std::make_shared<const Config>(*loaded.value));
    }
}

bool Updates::hasConfig() const {
    return shared_->read() != nullptr;
}

void Updates::startInitialUpdate(MenuItem mStatus) {
    if (!hasConfig()) {
        return;
    }
    startTask([shared = shared_, mStatus] {
        // Read again: a manual update may have stored a newer one meanwhile.
        const std::shared_ptr<const Config> config = shared->read();
        update(shared->steps, *config, mStatus);
    });
}

std::unique_ptr<Ticker>
Updates::startPeriodicUpdates(MenuItem mStatus, std::chrono::milliseconds period, TickClock clock) {
    auto ticker = std::make_unique<Ticker>(period, std::move(clock));
    startTask([shared = shared_, mStatus, waiter = ticker->waiter()]() mutable {
        for (;;) {
            if (!waiter.wait()) {
                blockForever(); // stopped: no tick will come
            }
            try {
                std::shared_ptr<const Config> config = shared->read();
                if (!config) {
                    config = shared->loadAndStore();
                    if (!config) {
                        continue; // no valid file yet: the next tick tries again
                    }
                }
                update(shared->steps, *config, mStatus);
            } catch (...) {
                // This tick's update is lost; the next tick runs as usual.
            }
        }
    });
    return ticker;
}

void Updates::startManualUpdate(MenuItem mStatus) {
    mStatus.ui->setItemTitle(mStatus.id, kUpdatingText);
    startTask([shared = shared_, mStatus] {
        const std::shared_ptr<const Config> config = shared->loadAndStore();
        if (!config) {
            mStatus.ui->setItemTitle(mStatus.id, kNoValidConfigText);
            return;
        }
        update(shared->steps, *config, mStatus);
    });
}

} // namespace velmora
