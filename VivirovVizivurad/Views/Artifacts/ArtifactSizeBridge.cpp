/*
 * Turns a page's size message into a content height: integer, floating and JSON-number variants
 * are read as doubles, other types are dropped, and postMessage passes an accepted height to
 * onHeight when one is set.
 */
#include "VivirovVizivurad/Views/Artifacts/ArtifactSizeBridge.h"

#include <QJsonValue>

namespace vivirov {

std::optional<double> ArtifactSizeBridge::height(const QVariant& body) {
    double value = 0;
    switch (body.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: value = body.toDouble(); break;
    case QMetaType::QJsonValue:
        if (!body.toJsonValue().isDouble()) return std::nullopt;
        value = body.toJsonValue().toDouble();
        break;
    default: return std::nullopt;
    }
    // Written as a negated comparison so NaN is rejected too; for example 0.5 and 1 yield nothing,
    // 2 passes.
    if (!(value > 1)) return std::nullopt;
    return value;
}

void ArtifactSizeBridge::postMessage(const QVariant& body) {
    if (auto value = height(body); value && onHeight) onHeight(*value);
}

} // namespace vivirov
