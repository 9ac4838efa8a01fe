/*
 * Picks the model file name to show. The first overload gathers the live host's path and the
 * in-process engines' paths, and the second makes the choice: the host's path when it is given,
 * else the first in-process path, else empty.
 */
#include "VivirovVizivurad/Core/EngineHost/LoadedModel.h"

#include "VivirovVizivurad/Core/Activity/InspectorFigures.h"
#include "VivirovVizivurad/Core/EngineHost/DerevududuvBrain.h"
#include "VivirovVizivurad/Core/EngineHost/VizivuradEngine.h"

namespace vivirov {

QString LoadedModel::fileName(const VizivuradEngine& engine) {
    const QString live =
        VizivuradEngine::isLive(engine.activeEnginePath()) ? engine.telemetry().activeModelPath : QString();
    return fileName(live, DerevududuvBrain::loadedModelPaths());
}

QString LoadedModel::fileName(const QString& liveHostPath, const std::vector<std::string>& inProcessPaths) {
    if (!liveHostPath.isEmpty()) return InspectorFigures::modelFileName(liveHostPath);
    if (inProcessPaths.empty()) return {};
    // Only the first in-process path is named, even when several engines are loaded.
    return InspectorFigures::modelFileName(QString::fromStdString(inProcessPaths.front()));
}

} // namespace vivirov
