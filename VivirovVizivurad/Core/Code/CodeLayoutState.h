#pragma once
#include <QByteArray>
#include <QSettings>

#include <optional>
#include <string>

namespace vivirov {

// The code screen's pane layout, stored as one compact JSON object.
struct CodeLayoutState {
    static inline const QString kKey = QStringLiteral("vivirov.code.layout.v1");

    double navigatorWidth = 232;
    double dockHeight = 220;
    bool dockCollapsed = false;
    std::string dockTab = "Terminal";

    // All four keys with their JSON types, or none (other keys are ignored).
    static std::optional<CodeLayoutState> decode(const QByteArray& json);
    QByteArray encode() const;

    // The stored layout, or the defaults when none is stored or it does not decode.
    static CodeLayoutState load(QSettings& settings);
    void save(QSettings& settings) const;

    bool operator==(const CodeLayoutState&) const = default;
};

} // namespace vivirov
