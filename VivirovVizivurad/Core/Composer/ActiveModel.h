#pragma once
#include <QString>

#include <string>

namespace vivirov {

// What the composer's "ACTIVE MODEL" names: what the next turn uses. The
// in-process engine's loaded file; the file a swap made the local server
// serve; else the active provider and its model id.
struct ActiveModelInputs {
    std::string providerID;
    std::string displayName;
    std::string model;           // the provider's model id
    std::string loadedModelPath; // the in-process engine's, empty when none
    std::string servedModelPath; // the local server's since a swap, empty when none
};

QString activeModelName(const ActiveModelInputs& inputs);

} // namespace vivirov
