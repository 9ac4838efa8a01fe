/*
 * Turns ActiveModelInputs into the composer's label by checking provider ids in order, falling
 * back to the display name with the model id after it.
 */
#include "VivirovVizivurad/Core/Composer/ActiveModel.h"

#include <filesystem>

namespace vivirov {

namespace {
QString fileName(const std::string& path) {
    // Only the last path component is shown: "/models/a.gguf" gives "a.gguf".
    return QString::fromStdString(std::filesystem::path(path).filename().string());
}
} // namespace

QString activeModelName(const ActiveModelInputs& in) {
    if (in.providerID == "derevududuv")
        return in.loadedModelPath.empty() ? QStringLiteral("No model loaded") : fileName(in.loadedModelPath);
    // Without a served path this provider falls through to the display name and model id, as any
    // other provider does.
    if (in.providerID == "rizeru-local" && !in.servedModelPath.empty())
        return fileName(in.servedModelPath) + QStringLiteral(" \u00B7 llama-server");
    const QString name = QString::fromStdString(in.displayName);
    return in.model.empty() ? name : name + QStringLiteral(" \u00B7 ") + QString::fromStdString(in.model);
}

} // namespace vivirov
