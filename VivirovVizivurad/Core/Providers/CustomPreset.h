#pragma once
#include <QString>
#include <QUuid>

#include <vector>

namespace vivirov {

// One quick-fill entry of the add form: a well-known OpenAI-compatible endpoint.
struct CustomPreset {
    QUuid id; // made with the list; identifies the chip
    QString name;
    QString baseURL;
    QString modelHint; // placeholder of the model field

    // Selected while the form holds exactly this name and base URL.
    bool selectedBy(const QString& formName, const QString& formBaseURL) const {
        return formName == name && formBaseURL == baseURL;
    }
    // The six presets, in display order, each with a fresh id.
    static std::vector<CustomPreset> all();
};

} // namespace vivirov
