#pragma once
// The provider settings screen's state and actions: the custom provider
// list (the router's own), the revision counter that makes every row show a fresh reading of
// the key store, the add form's flag, and the local server's readiness poll.
//
// Lives on the GUI thread. Every key-store call (which may take the store's
// whole time limit) runs on one serial worker, the poll's probes on the
// shared pool; results come back to the GUI thread, where rows show the
// state last read. A failed write changes nothing and comes back as a text
// for the user.
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "VivirovKit/Support/SerialQueue.h"
#include "VivirovVizivurad/Core/Providers/CustomProviderStore.h"
#include "VivirovVizivurad/Core/Providers/ProviderRowRules.h"
#include "VivirovVizivurad/Core/Providers/SecretStore.h"

namespace vivirov {

class ProviderRouter;

class ProvidersSettingsModel : public QObject {
    Q_OBJECT
public:
    // Called on the GUI thread with none on success, else the user's text.
    using Done = std::function<void(std::optional<std::string> error)>;
    static constexpr std::chrono::milliseconds kPollInterval{5000};

    explicit ProvidersSettingsModel(ProviderRouter& router, SecretStore secrets = SecretStore::keyring(),
                                    QObject* parent = nullptr);
    ~ProvidersSettingsModel() override;

    ProviderRouter& router() { return router_; }
    CustomProviderStore& customs();
    int configRevision() const { return configRevision_; }
    bool showAddForm() const { return showAddForm_; }
    void setShowAddForm(bool on);
    const KeyStoreSnapshot& keys() const { return keys_; }
    // Whether the key store has been read since the screen was last shown.
    bool keysRead() const { return keysRead_; }

    // The screen came on (refreshes the router's keys, reads the key store,
    // starts the poll) or went off (stops the poll).
    void shown();
    void hidden();
    bool polling() const { return polling_; }
    bool pollScheduled() const { return pollTimer_.isActive(); }
    // Probe answers the poll has taken in so far.
    int pollRounds() const { return pollRounds_; }
    // Also reschedules a waiting poll.
    void setPollInterval(std::chrono::milliseconds interval);

    // Built-in rows.
    void activateBuiltIn(const std::string& id);
    void commitBuiltInModel(const std::string& id, const std::string& model);
    // A key or base URL of a built-in row changed: the router's keys are
    // refreshed, then the revision grows.
    void builtInConfigChanged();

    // Custom rows. A key changed: the router's keys are refreshed, then the
    // revision grows.
    void customConfigChanged();
    void updateCustomModel(const std::string& id, const std::string& model);
    void removeCustom(const std::string& id, Done done);
    // Makes the custom endpoint's own router entry the active provider; the
    // built-in compatible slot keeps its settings.
    void activateCustom(const CustomProvider& custom, Done done);

    // Add form: checks the input, stores the key, appends, hides the form.
    void addCustom(const std::string& name, const std::string& baseURL, const std::string& model,
                   const std::string& key, Done done);

    // Editors. `saveKey` stores the trimmed draft; `saveCompatBase` the
    // cleaned one, which its callback gets back on success.
    void saveKey(const std::string& account, const std::string& draft, Done done);
    void clearKey(const std::string& account, Done done);
    void saveCompatBase(const std::string& draft, std::function<void(std::optional<std::string> error,
                                                                     std::string cleaned)> done);

signals:
    void configRevisionChanged(int revision);
    void showAddFormChanged(bool shown);
    void keysChanged();

private:
    void bump();
    void readKeys();
    void refreshRouterKeys(std::function<void()> then);
    void pollOnce();
    // Runs `job` on the worker and `done` with its result on the GUI thread,
    // unless this model is gone by then.
    template <class R>
    void onWorker(std::function<R()> job, std::function<void(R)> done);

    ProviderRouter& router_;
    SecretStore secrets_;
    int configRevision_ = 0;
    bool showAddForm_ = false;
    bool rizeruReady_ = false;
    KeyStoreSnapshot keys_;
    bool keysRead_ = false;
    uint64_t keysGeneration_ = 0;

    bool polling_ = false;
    uint64_t pollGeneration_ = 0;
    int pollRounds_ = 0;
    std::chrono::milliseconds pollInterval_ = kPollInterval;
    QTimer pollTimer_;

    // Its jobs hold nothing of this model, so it is let go on a thread of
    // its own: closing the screen never waits for the key store.
    std::unique_ptr<SerialQueue> worker_;
};

} // namespace vivirov
