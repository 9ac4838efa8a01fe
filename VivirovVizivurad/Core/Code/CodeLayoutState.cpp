/*
 * Reads and writes the code screen's pane layout as compact JSON under one QSettings key. decode
 * accepts a document only when it is an object holding all four keys with the expected JSON types.
 * load falls back to the defaults for a missing or undecodable value, and save stores encode's
 * bytes.
 */
#include "VivirovVizivurad/Core/Code/CodeLayoutState.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vivirov {

std::optional<CodeLayoutState> CodeLayoutState::decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue width = object.value("navigatorWidth"), height = object.value("dockHeight"),
                     collapsed = object.value("dockCollapsed"), tab = object.value("dockTab");
    // A single key of the wrong type, such as "dockCollapsed": 0, rejects the whole document
    // rather than defaulting that one field.
    if (!width.isDouble() || !height.isDouble() || !collapsed.isBool() || !tab.isString()) return std::nullopt;
    // dockTab is taken as any string and is not checked against the dock's tab names here.
    return CodeLayoutState{width.toDouble(), height.toDouble(), collapsed.toBool(), tab.toString().toStdString()};
}

QByteArray CodeLayoutState::encode() const {
    QJsonObject object;
    object.insert("navigatorWidth", navigatorWidth);
    object.insert("dockHeight", dockHeight);
    object.insert("dockCollapsed", dockCollapsed);
    object.insert("dockTab", QString::fromStdString(dockTab));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

CodeLayoutState CodeLayoutState::load(QSettings& settings) {
    const QVariant stored = settings.value(kKey);
    // No stored value gives the defaults without trying to decode.
    if (!stored.isValid()) return {};
    return decode(stored.toByteArray()).value_or(CodeLayoutState{});
}

void CodeLayoutState::save(QSettings& settings) const { settings.setValue(kKey, encode()); }

} // namespace vivirov
