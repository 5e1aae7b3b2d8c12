// The real steps of an update. They live with the program's Windows units, beside the
// exchange, so that the portable core (and its native tests) need not link doUpdate.
#include "scheduler.h"

#include "updater.h"

namespace velmora {

UpdateSteps realUpdateSteps() {
    return UpdateSteps{[] { return loadConfig(); },
                       [](const Config& config) { return doUpdate(config); }};
}

} // namespace velmora
