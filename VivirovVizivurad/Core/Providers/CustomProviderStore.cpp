/*
 * Keeps the custom provider list in memory and mirrors it into one settings value. The constructor
 * loads once; append, updateModel and remove each change providers_, then persist rewrites the
 * whole array and providersChanged is emitted. When load finds anything it cannot decode, it keeps
 * the original value in unreadableWhole_. The first persist copies that value to the backup key
 * before overwriting, then clears it, so later writes leave the backup alone.
 */
#include "VivirovVizivurad/Core/Providers/CustomProviderStore.h"

#include <algorithm>

#include "VivirovKit/Support/Json.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Support/UUID.h"
#include "VivirovVizivurad/Core/Providers/ProviderInputRules.h"

namespace vivirov {

CustomProviderStore::CustomProviderStore(QSettings& settings, QObject* parent) : QObject(parent), settings_(settings) {
    load();
}

const CustomProvider* CustomProviderStore::find(const std::string& id) const {
    for (const auto& provider : providers_)
        if (provider.id == id) return &provider;
    return nullptr;
}

CustomProvider CustomProviderStore::make(const std::string& name, const std::string& baseURL,
                                         const std::string& model) {
    CustomProvider provider;
    provider.baseURL = providerinput::cleanedBaseURL(baseURL);
    // A UUID's text starts with eight hex digits, so the id is "cp-" plus eight lower-case hex
    // digits.
    provider.id = "cp-" + text::lowercased(UUID::random().string().substr(0, 8));
    provider.name = providerinput::trimmedField(name);
    provider.model = providerinput::trimmedField(model);
    return provider;
}

void CustomProviderStore::append(const CustomProvider& provider) {
    providers_.push_back(provider);
    persist();
    emit providersChanged();
}

void CustomProviderStore::updateModel(const std::string& id, const std::string& model) {
    auto it = std::find_if(providers_.begin(), providers_.end(), [&](const auto& p) { return p.id == id; });
    if (it == providers_.end()) return;
    it->model = providerinput::trimmedField(model);
    persist();
    emit providersChanged();
}

void CustomProviderStore::remove(const std::string& id) {
    std::erase_if(providers_, [&](const auto& p) { return p.id == id; });
    persist();
    emit providersChanged();
}

std::string CustomProviderStore::encode(const CustomProvider& provider) {
    return "{\"id\":" + json::dump(provider.id) + ",\"name\":" + json::dump(provider.name) +
           ",\"baseURL\":" + json::dump(provider.baseURL) + ",\"model\":" + json::dump(provider.model) + "}";
}

void CustomProviderStore::load() {
    providers_.clear();
    unreadable_.clear();
    const QString key = QString::fromLatin1(kSettingsKey);
    // No stored value: the list stays empty, unreadableWhole_ stays invalid, and nothing is backed
    // up later.
    if (!settings_.contains(key)) return;
    const QVariant stored = settings_.value(key);
    // A value of any other type loads as an empty list; the next persist backs it up and then
    // overwrites it with the new entries alone.
    if (stored.typeId() != QMetaType::QByteArray) {
        unreadableWhole_ = stored;
        return;
    }
    const QByteArray bytes = stored.toByteArray();
    const auto parsed = json::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!parsed || !parsed->is_array()) {
        unreadableWhole_ = stored;
        return;
    }
    for (const auto& element : *parsed) {
        CustomProvider provider;
        // An element that is not an object, or lacks any of the four members as a string, is kept
        // as its JSON text rather than dropped.
        auto id = element.is_object() ? json::stringMember(element, "id") : std::nullopt;
        auto name = element.is_object() ? json::stringMember(element, "name") : std::nullopt;
        auto base = element.is_object() ? json::stringMember(element, "baseURL") : std::nullopt;
        auto model = element.is_object() ? json::stringMember(element, "model") : std::nullopt;
        if (id && name && base && model)
            providers_.push_back({*id, *name, *base, *model});
        else
            unreadable_.push_back(json::dump(element));
    }
    if (!unreadable_.empty()) unreadableWhole_ = stored;
}

void CustomProviderStore::persist() {
    if (unreadableWhole_.isValid()) {
        settings_.setValue(QString::fromLatin1(kUnreadableKey), unreadableWhole_);
        unreadableWhole_ = QVariant();
    }
    std::string text = "[";
    for (const auto& provider : providers_) {
        // A length above 1 means an element follows "[", so commas go only between elements,
        // including between the last entry and the first kept unreadable element.
        if (text.size() > 1) text += ",";
        text += encode(provider);
    }
    for (const auto& element : unreadable_) {
        if (text.size() > 1) text += ",";
        text += element;
    }
    text += "]";
    settings_.setValue(QString::fromLatin1(kSettingsKey), QByteArray::fromStdString(text));
    // sync writes to storage now rather than at QSettings' own time.
    settings_.sync();
}

} // namespace vivirov
