/*
 * Forwards the fleet readings to the kit. KitFleetReadings holds no state and passes each call
 * straight on: fleet status and routes go to ModelRouter's static functions, the memory line to
 * SwapGuard, and reaping, health and status lines to the one shared ModelLifecycleManager.
 */
#include "VivirovVizivurad/Core/HostTools/FleetReadings.h"

#include "VivirovKit/Agentic/SwapGuard.h"
#include "VivirovKit/Fleet/ModelLifecycleManager.h"
#include "VivirovKit/Fleet/ModelRouter.h"

namespace vivirov {

namespace {

class KitFleetReadings final : public FleetReadings {
public:
    std::map<std::string, bool> fleetStatus() override { return ModelRouter::fleetStatus(); }
    ModelRoute route(ModelRouteKind kind) override { return ModelRouter::route(kind); }
    std::string memoryStatusLine() override { return SwapGuard::statusLine(); }
    std::vector<std::string> reapIdle(bool force) override { return ModelLifecycleManager::shared().reapIdle(force); }
    void refreshHealth() override { ModelLifecycleManager::shared().refreshHealth(); }
    std::vector<std::string> lifecycleStatusLines() override { return ModelLifecycleManager::shared().statusLines(); }
};

} // namespace

// Each call makes a new object, yet every one of them reads and acts on the same shared kit state.
std::shared_ptr<FleetReadings> FleetReadings::kit() { return std::make_shared<KitFleetReadings>(); }

} // namespace vivirov
