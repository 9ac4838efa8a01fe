/*
 * Converts panel sizes to and from compact JSON. Decoding rejects any payload in which a field is
 * missing or has the wrong JSON type.
 */
#include "VivirovVizivurad/Core/Navigation/PanelConfigurationJson.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vivirov {

QByteArray encodePanelConfiguration(const PanelConfiguration& config) {
    QJsonObject object{{"leftSidebarWidth", config.leftSidebarWidth},
                       {"rightInspectorWidth", config.rightInspectorWidth},
                       {"bottomTerminalHeight", config.bottomTerminalHeight},
                       {"leftSidebarCollapsed", config.leftSidebarCollapsed},
                       {"rightInspectorCollapsed", config.rightInspectorCollapsed},
                       {"bottomPanelCollapsed", config.bottomPanelCollapsed}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<PanelConfiguration> decodePanelConfiguration(const QByteArray& json) {
    // Malformed JSON or a non-object top level yields an empty object, so every lookup below
    // misses and the decode returns nothing.
    const QJsonObject object = QJsonDocument::fromJson(json).object();
    auto number = [&](const char* key) -> std::optional<double> {
        const QJsonValue value = object.value(QLatin1String(key));
        // isDouble holds for any JSON number, so 240 decodes as 240.0, while the string "240" is
        // rejected.
        return value.isDouble() ? std::optional(value.toDouble()) : std::nullopt;
    };
    auto flag = [&](const char* key) -> std::optional<bool> {
        const QJsonValue value = object.value(QLatin1String(key));
        return value.isBool() ? std::optional(value.toBool()) : std::nullopt;
    };
    const auto left = number("leftSidebarWidth"), right = number("rightInspectorWidth"),
               bottom = number("bottomTerminalHeight");
    const auto leftCollapsed = flag("leftSidebarCollapsed"), rightCollapsed = flag("rightInspectorCollapsed"),
               bottomCollapsed = flag("bottomPanelCollapsed");
    // All six keys must be present. One wrong-typed key, such as "bottomPanelCollapsed": 1, fails
    // the whole decode instead of falling back to defaults.
    if (!left || !right || !bottom || !leftCollapsed || !rightCollapsed || !bottomCollapsed) return std::nullopt;
    // The braced values must follow the struct's field order.
    return PanelConfiguration{*left, *right, *bottom, *leftCollapsed, *rightCollapsed, *bottomCollapsed};
}

} // namespace vivirov
