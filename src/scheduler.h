// The three update triggers (start-up, periodic, manual) and the account they share.
#pragma once

#include "config.h"
#include "menu_item.h"
#include "ticker.h"
#include "update_result.h"

#include <chrono>
#include <functional>
#include <memory>

namespace velmora {

// The two steps an update is made of, besides writing the result.
struct UpdateSteps {
    std::function<Result<Config>()> loadConfig;
    std::function<UpdateResult(const Config&)> doUpdate;
};

// Holds currentConfig under configLock, and starts the update tasks. Every task runs
// on a detached thread of its own and keeps the shared state alive, so an Updates may
// go away (and the process may exit) while tasks still run. The triggers return at
// once; none of them waits for an exchange or for config.ini.
class Updates {
  public:
    explicit Updates(UpdateSteps steps);

    // The start-up stores: a loaded configuration replaces the current one. A failed
    // load stores nothing, so a configuration once held is never lost.
    void storeConfig(const Result<Config>& loaded);
    [[nodiscard]] bool hasConfig() const;

    // One update with the current configuration, when there is one.
    void startInitialUpdate(MenuItem mStatus);
    // The periodic task, woken at every tick of the returned ticker, which counts its
    // period on `clock`; it reads config.ini only while no configuration is held. After
    // stop() it waits for ever.
    [[nodiscard]] std::unique_ptr<Ticker>
    startPeriodicUpdates(MenuItem mStatus, std::chrono::milliseconds period, TickClock clock);
    // Sets "Atualizando..." here, then reads config.ini anew and updates with it on a
    // task of its own ("Sem configuracao valida" when the file is not valid).
    void startManualUpdate(MenuItem mStatus);

    struct Shared; // currentConfig, configLock and the steps

  private:
    std::shared_ptr<Shared> shared_;
};

} // namespace velmora
