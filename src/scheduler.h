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

// How an update task gets a thread: runs `body` on a new thread of its own and returns at
// once, or throws when no thread can be had (std::system_error, as std::thread does).
using ThreadStarter = std::function<void(std::function<void()> body)>;

// The program's: a detached std::thread.
[[nodiscard]] ThreadStarter detachedThreads();

// Holds currentConfig under configLock, and starts the update tasks. Every task runs
// on a thread of its own (detached, in the program) and keeps the shared state alive,
// so an Updates may go away (and the process may exit) while tasks still run. The
// triggers return at once; none of them waits for an exchange or for config.ini.
class Updates {
  public:
    explicit Updates(UpdateSteps steps, ThreadStarter startThread = detachedThreads());

    // The start-up stores: a loaded configuration replaces the current one. A failed
    // load stores nothing, so a configuration once held is never lost.
    void storeConfig(const Result<Config>& loaded);
    // Reads config.ini through the steps and stores a valid configuration, as at
    // start-up: true then. A file that is missing, invalid or cannot be read (memory
    // running out on the way among the reasons) stores nothing and is false; nothing
    // thrown leaves it.
    [[nodiscard]] bool readConfig();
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

    struct Shared; // currentConfig, configLock, the steps and the thread starter

  private:
    std::shared_ptr<Shared> shared_;
};

} // namespace velmora
