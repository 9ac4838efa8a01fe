#pragma once
#include <QByteArray>
#include <QObject>
#include <QSettings>

#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Providers/CustomProvider.h"

namespace vivirov {

// The list of custom providers, kept in the user settings as the bytes of a
// compact JSON array (members "id", "name", "baseURL", "model", in that
// order). Their keys live in the key store, never here; the caller stores and
// deletes them off the GUI thread and changes the list here once that worked.
//
// GUI thread only. Elements of the stored array that do not decode are kept
// as they were and written back after the readable ones, so one damaged
// entry never takes the others (and their stored keys) with it. A stored
// value with anything unreadable (or that is not an array at all) is also
// copied, byte for byte, to the "….unreadable" key before the list first
// overwrites it.
class CustomProviderStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kSettingsKey = "vivirov.vizivurad.customProviders.v1";
    static constexpr const char* kUnreadableKey = "vivirov.vizivurad.customProviders.v1.unreadable";

    explicit CustomProviderStore(QSettings& settings, QObject* parent = nullptr);

    const std::vector<CustomProvider>& providers() const { return providers_; }
    const CustomProvider* find(const std::string& id) const;

    // A new record from raw form input: base URL cleaned, fields trimmed,
    // a fresh id. Nothing is stored.
    static CustomProvider make(const std::string& name, const std::string& baseURL, const std::string& model);
    // Appends and persists.
    void append(const CustomProvider& provider);
    // Sets the model (trimmed, may become empty) of the entry with that id and
    // persists; an id not in the list writes nothing.
    void updateModel(const std::string& id, const std::string& model);
    // Removes every entry with that id and persists (also when none matched).
    void remove(const std::string& id);

    // The JSON text of one record, members in stored order.
    static std::string encode(const CustomProvider& provider);

signals:
    void providersChanged();

private:
    void load();
    void persist();

    QSettings& settings_;
    std::vector<CustomProvider> providers_;
    std::vector<std::string> unreadable_; // elements that did not decode, as JSON text
    QVariant unreadableWhole_;            // the stored value, while it held something unreadable
};

} // namespace vivirov
