#pragma once
#include <QString>

#include <string>
#include <vector>

namespace vivirov {

class VizivuradEngine;

// Which model the app's own engine holds now, for every screen that names
// the engine: the engine host's model while it runs live, else a model the
// in-process provider has loaded. Empty when no engine runs.
struct LoadedModel {
    // The file name of the model, or empty.
    static QString fileName(const VizivuradEngine& engine);
    // The same choice from plain inputs: the host's model path when it runs
    // live (else empty) and the in-process engines' model paths.
    static QString fileName(const QString& liveHostPath, const std::vector<std::string>& inProcessPaths);
};

} // namespace vivirov
