#pragma once
// The app's one catalogue of chat providers: builds the ordered provider
// list (the built-in ones, then one entry per custom endpoint of the user),
// chooses and remembers the active one, applies the stored models, the key
// store's keys and the user's sampling values, and totals token usage per
// provider.
//
// Lives on the GUI thread and takes no lock. The providers themselves are
// shared objects that turns use from other threads; the router only sets
// their key, model and sampling values.
#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VivirovKit/Providers/ProviderTypes.h"
#include "VivirovVizivurad/Core/Providers/CustomProviderStore.h"
#include "VivirovVizivurad/Core/Providers/SamplingStore.h"

namespace vivirov {

// The key store's secrets the router applies, by account (none: no secret).
struct StoredProviderKeys {
    std::map<std::string, std::optional<std::string>> byAccount;
};
// Reads them: the built-in providers' accounts and the given custom ones.
using StoredKeysReader = std::function<StoredProviderKeys(const std::vector<std::string>& customAccounts)>;

class ProviderRouter : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString activeProviderID READ activeProviderIDText WRITE setActiveProviderIDText NOTIFY
                   activeProviderIDChanged)
    // {provider id: {"promptTokens": n, "completionTokens": n}}
    Q_PROPERTY(QVariantMap accumulatedUsage READ accumulatedUsageMap NOTIFY accumulatedUsageChanged)

public:
    static constexpr const char* kActiveProviderKey = "vivirov.vizivurad.activeProviderID.v3";
    static constexpr const char* kModelKeyPrefix = "vivirov.vizivurad.model.";
    // Set once the stored choice has been read for a custom endpoint that an
    // older build activated by copying it into the compatible slot.
    static constexpr const char* kSlotCopyMigratedKey = "vivirov.vizivurad.compatSlotCopyMigrated.v1";

    // Chooses the active provider, builds the list and applies the keys. When
    // the in-process engine would be the choice, probes the local server
    // first, which may block for up to 2 s. Without settings, the app's
    // standard user settings are used.
    explicit ProviderRouter(std::unique_ptr<QSettings> settings = nullptr, QObject* parent = nullptr);
    ~ProviderRouter() override;

    const std::string& activeProviderID() const { return activeProviderID_; }
    // Persists every assignment.
    void setActiveProviderID(const std::string& id);
    const std::map<std::string, TokenUsage>& accumulatedUsage() const { return accumulatedUsage_; }
    // How a provider's last turn of this session ended: answered (true) or
    // failed (false); none before its first turn.
    std::optional<bool> lastAnswerOK(const std::string& id) const;
    void noteAnswer(const std::string& id, bool ok);
    const std::vector<std::shared_ptr<LLMProvider>>& providers() const { return providers_; }

    // The provider whose id is the active one, else the first of the list.
    std::shared_ptr<LLMProvider> current() const;
    // Makes a listed provider active; an id not in the list changes nothing.
    void activate(const std::string& id);
    // A model loaded into the app's engine can answer chats: the in-process
    // provider is listed from then on (the legacy switch lists it always).
    void offerInProcess();
    // The same for this run only: the stored choice stays the user's, so the
    // next start comes up on it (a swapped-in server ends with the app).
    void activateForThisRun(const std::string& id);
    // A start-up check's own provider: appended to the list and made active
    // for this run only. The stored choice is left as the user made it, so
    // the next normal launch does not come up on a test stand-in.
    void installTestProvider(std::shared_ptr<LLMProvider> provider);
    // Applies the key store's keys (a missing key clears the provider's) and
    // moves the compatible slot to a changed stored base. Reads the key store
    // on the calling thread: the GUI thread uses the two steps below.
    void refreshKeys();
    // Any thread: reads every account of the built-in providers, and the
    // given ones besides (customKeyAccounts()), blocking.
    static StoredProviderKeys readStoredKeys(const std::vector<std::string>& extraAccounts = {});
    // The key-store accounts of the custom endpoints listed now.
    std::vector<std::string> customKeyAccounts() const;
    // What refreshKeys() does with keys read beforehand.
    void applyKeys(const StoredProviderKeys& keys);
    // The key of a custom endpoint's entry, known before the key store is read
    // again (the one just saved with it); any other id changes nothing.
    void setCustomKey(const std::string& id, std::optional<std::string> key);
    // Stores the model for the id and applies it to that provider, if listed.
    void setStoredModel(const std::string& id, const std::string& model);
    void accumulate(const std::string& id, const TokenUsage& usage);
    // The user's sampling values: the temperature a turn asks with, and what
    // every listed provider puts in its requests from the next call on.
    const SamplingValues& sampling() const { return sampling_.values(); }
    // Stores the values (clamped) and hands them to every provider.
    void setSampling(const SamplingValues& values);
    void resetSampling();

    // The user settings the router keeps its choices in.
    QSettings& settings() const { return *settings_; }
    // The user's custom endpoints; each is a provider of the list (id, base
    // URL, model and key of its own), kept in step with every change here.
    CustomProviderStore& customProviders() { return *customs_; }
    const CustomProviderStore& customProviders() const { return *customs_; }
    bool isCustom(const std::string& id) const { return customs_->find(id) != nullptr; }

    QString activeProviderIDText() const { return QString::fromStdString(activeProviderID_); }
    void setActiveProviderIDText(const QString& id) { setActiveProviderID(id.toStdString()); }
    QVariantMap accumulatedUsageMap() const;

signals:
    void activeProviderIDChanged(const QString& id);
    void accumulatedUsageChanged();
    void lastAnswerChanged();
    void samplingChanged();

private:
    void rebuildProviders();
    void rebuildCompatProvider(const std::string& base, const std::optional<std::string>& key);
    std::shared_ptr<LLMProvider> makeCustomProvider(const CustomProvider& custom) const;
    void syncCustomProviders();
    std::string migrateSlotCopy(const std::string& storedActive);
    std::string storedModel(const std::string& id, const std::string& fallback) const;
    void writeSetting(const QString& key, const std::string& value);
    void applySampling();

    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<CustomProviderStore> customs_;
    SamplingStore sampling_;
    std::string activeProviderID_;
    std::map<std::string, TokenUsage> accumulatedUsage_;
    std::map<std::string, bool> lastAnswerOK_;
    std::vector<std::shared_ptr<LLMProvider>> providers_;
};

} // namespace vivirov
