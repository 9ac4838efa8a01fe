/*
 * One process-wide instance, built on the first call and shared by every caller.
 */
#include "VivirovVizivurad/Core/EngineHost/InProcessEngineReadiness.h"

namespace vivirov {

InProcessEngineReadiness& InProcessEngineReadiness::shared() {
    static InProcessEngineReadiness instance;
    return instance;
}

} // namespace vivirov
