/*
 * The settings screen's model behind the provider rows. It reads the key store off the GUI thread
 * into a snapshot the rows show, polls the local server while the screen is shown, and carries out
 * key, base-URL and custom-endpoint edits. Blocking key-store calls run on a private serial queue
 * through onWorker. Their answers come back queued to the application object's thread, and are
 * dropped once the model is gone. After each change the rows show, bump() raises the revision and
 * rereads the keys. Generation counters discard stale key readings and stale poll rounds.
 */
#include "VivirovVizivurad/Core/Providers/ProvidersSettingsModel.h"

#include <QCoreApplication>


#include "VivirovKit/Providers/RizeruLocalProvider.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/Providers/ProviderRouter.h"
#include "VivirovVizivurad/Core/Providers/ProviderInputRules.h"

namespace vivirov {

namespace {

using namespace providerinput;

// The built-in key accounts each snapshot checks, besides the custom endpoints' accounts; the
// compatible base account is read separately.
const char* const kBuiltInAccounts[] = {"Anthropic", "OpenAI", "Gemini", "Grok", kCompatKeyAccount};

} // namespace

ProvidersSettingsModel::ProvidersSettingsModel(ProviderRouter& router, SecretStore secrets, QObject* parent)
    : QObject(parent),
      router_(router),
      secrets_(std::move(secrets)),
      worker_(std::make_unique<SerialQueue>("com.dudive.vivirov.providers")) {
    // Single-shot: a round re-arms the timer only once its probe has answered, so a slow probe
    // delays the next round instead of piling up.
    pollTimer_.setSingleShot(true);
    connect(&pollTimer_, &QTimer::timeout, this, &ProvidersSettingsModel::pollOnce);
}

ProvidersSettingsModel::~ProvidersSettingsModel() {
    // Queued writes still run to their end, on the process's pool rather than
    // a detached thread; their answers find no model.
    WorkerPool::shared().submit([queue = std::shared_ptr<SerialQueue>(std::move(worker_))]() mutable { queue.reset(); });
}

template <class R>
void ProvidersSettingsModel::onWorker(std::function<R()> job, std::function<void(R)> done) {
    // Lets the queued answer tell whether the model was destroyed while the job ran; done runs
    // only if it still exists.
    QPointer<ProvidersSettingsModel> self(this);
    worker_->async([self, job = std::move(job), done = std::move(done)] {
        // The result is boxed in a shared_ptr so the copyable queued lambda can carry it and still
        // hand it to done by move.
        auto result = std::make_shared<R>(job());
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, done, result] {
                if (self) done(std::move(*result));
            },
            Qt::QueuedConnection);
    });
}

CustomProviderStore& ProvidersSettingsModel::customs() { return router_.customProviders(); }

void ProvidersSettingsModel::setShowAddForm(bool on) {
    if (on == showAddForm_) return;
    showAddForm_ = on;
    emit showAddFormChanged(on);
}

void ProvidersSettingsModel::bump() {
    ++configRevision_;
    emit configRevisionChanged(configRevision_);
    readKeys();
}

void ProvidersSettingsModel::readKeys() {
    std::vector<std::string> accounts(std::begin(kBuiltInAccounts), std::end(kBuiltInAccounts));
    for (auto& account : router_.customKeyAccounts()) accounts.push_back(std::move(account));
    // The generation is taken before the job starts. Example: readings 3 and 4 are in flight and 3
    // answers last; keysGeneration_ is 4 by then, so 3 is dropped.
    const uint64_t generation = ++keysGeneration_;
    onWorker<KeyStoreSnapshot>(
        [secrets = secrets_, accounts] {
            KeyStoreSnapshot snapshot;
            for (const auto& account : accounts)
                if (auto value = secrets.read(account); value && !value->empty()) snapshot.present.insert(account);
            // compatBase keeps the stored value even when empty; present gets the account only for
            // a non-empty one.
            snapshot.compatBase = secrets.read(kCompatBaseAccount);
            if (snapshot.compatBase && !snapshot.compatBase->empty()) snapshot.present.insert(kCompatBaseAccount);
            return snapshot;
        },
        [this, generation](KeyStoreSnapshot snapshot) {
            // A later reading was asked for: this one may already be stale.
            if (generation != keysGeneration_) return;
            keysRead_ = true;
            keys_ = std::move(snapshot);
            emit keysChanged();
        });
}

void ProvidersSettingsModel::refreshRouterKeys(std::function<void()> then) {
    // The custom accounts are taken here on the GUI thread, where the router lives. The blocking
    // read runs on the queue, and applyKeys and then() run back on the GUI thread.
    onWorker<StoredProviderKeys>([accounts = router_.customKeyAccounts()] { return ProviderRouter::readStoredKeys(accounts); },
                                 [this, then = std::move(then)](StoredProviderKeys keys) {
                                     router_.applyKeys(keys);
                                     if (then) then();
                                 });
}

void ProvidersSettingsModel::shown() {
    // Cleared until this showing's first snapshot lands.
    keysRead_ = false;
    refreshRouterKeys(nullptr);
    readKeys();
    polling_ = true;
    // A round still pending from an earlier showing sees a newer generation, so it neither changes
    // rizeruReady_ nor re-arms the timer.
    ++pollGeneration_;
    pollOnce();
}

void ProvidersSettingsModel::hidden() {
    polling_ = false;
    ++pollGeneration_;
    pollTimer_.stop();
}

void ProvidersSettingsModel::setPollInterval(std::chrono::milliseconds interval) {
    pollInterval_ = interval;
    // Only a running timer is restarted with the new interval; otherwise the next round's start
    // picks it up.
    if (pollTimer_.isActive()) pollTimer_.start(int(interval.count()));
}

void ProvidersSettingsModel::pollOnce() {
    if (!polling_) return;
    // Without a listed local server of this type there is nothing to probe, but the timer keeps
    // ticking so a later listing is found.
    std::shared_ptr<RizeruLocalProvider> local;
    for (const auto& provider : router_.providers()) {
        if (provider->id() != "rizeru-local") continue;
        local = std::dynamic_pointer_cast<RizeruLocalProvider>(provider);
        break;
    }
    const uint64_t generation = pollGeneration_;
    auto next = [this, generation] {
        if (polling_ && generation == pollGeneration_) pollTimer_.start(int(pollInterval_.count()));
    };
    if (!local) {
        next();
        return;
    }
    QPointer<ProvidersSettingsModel> self(this);
    WorkerPool::shared().submit([self, local, generation, next] {
        const bool ready = local->probeReachability(false);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, ready, generation, next] {
                if (!self || generation != self->pollGeneration_) return;
                ++self->pollRounds_;
                // bump() runs only when reachability flips, so a steady state does not reread the
                // key store every round.
                if (ready != self->rizeruReady_) {
                    self->rizeruReady_ = ready;
                    self->bump();
                }
                next();
            },
            Qt::QueuedConnection);
    });
}

void ProvidersSettingsModel::activateBuiltIn(const std::string& id) {
    router_.activate(id);
    // Refreshes the router's keys so the newly active provider carries what the key store holds
    // now.
    refreshRouterKeys(nullptr);
}

void ProvidersSettingsModel::commitBuiltInModel(const std::string& id, const std::string& model) {
    router_.setStoredModel(id, model);
}

void ProvidersSettingsModel::builtInConfigChanged() {
    // The router takes the fresh keys first; bump() then rereads the rows' snapshot.
    refreshRouterKeys([this] { bump(); });
}

void ProvidersSettingsModel::customConfigChanged() {
    refreshRouterKeys([this] { bump(); });
}

void ProvidersSettingsModel::updateCustomModel(const std::string& id, const std::string& model) {
    customs().updateModel(id, model);
    bump();
}

void ProvidersSettingsModel::removeCustom(const std::string& id, Done done) {
    const CustomProvider* custom = customs().find(id);
    // An unknown id returns without calling done.
    if (!custom) return;
    // The key goes first; the entry is removed only if that succeeded, otherwise it stays listed
    // and done gets kKeyringFailed.
    onWorker<bool>([secrets = secrets_, account = custom->keyAccount()] { return secrets.remove(account); },
                   [this, id, done](bool removed) {
                       if (!removed) {
                           if (done) done(std::string(kKeyringFailed));
                           return;
                       }
                       customs().remove(id);
                       bump();
                       if (done) done(std::nullopt);
                   });
}

void ProvidersSettingsModel::activateCustom(const CustomProvider& custom, Done done) {
    // The row may outlive its entry, so the id is checked against the store before activating.
    if (!customs().find(custom.id)) {
        if (done) done(std::string("This provider is no longer listed."));
        return;
    }
    router_.activate(custom.id);
    refreshRouterKeys([this, done] {
        bump();
        if (done) done(std::nullopt);
    });
}

void ProvidersSettingsModel::addCustom(const std::string& name, const std::string& baseURL, const std::string& model,
                                       const std::string& key, Done done) {
    const std::string trimmedKey = trimmedField(key);
    // Checks run in order: base URL, then key, then required fields. Example: a blank name with a
    // bad URL reports the URL problem.
    std::optional<std::string> problem = baseURLProblem(cleanedBaseURL(baseURL));
    if (!problem) problem = keyProblem(trimmedKey);
    if (problem || trimmedField(name).empty() || trimmedField(model).empty()) {
        if (done) done(problem ? problem : std::optional<std::string>("Name, base URL and model are required."));
        return;
    }
    const CustomProvider made = CustomProviderStore::make(name, baseURL, model);
    onWorker<bool>(
        [secrets = secrets_, account = made.keyAccount(), trimmedKey] {
            // An empty key skips the key store and counts as success.
            return trimmedKey.empty() || secrets.save(account, trimmedKey);
        },
        [this, made, trimmedKey, done](bool ok) {
            if (!ok) {
                if (done) done(std::string(kKeyringFailed));
                return;
            }
            // Appended only after the key was saved, so a key-store failure leaves no listed
            // endpoint without its key.
            customs().append(made);
            // The router's new entry answers with its key from the start.
            if (!trimmedKey.empty()) router_.setCustomKey(made.id, trimmedKey);
            setShowAddForm(false);
            bump();
            if (done) done(std::nullopt);
        });
}

void ProvidersSettingsModel::saveKey(const std::string& account, const std::string& draft, Done done) {
    const std::string key = trimmedField(draft);
    // An empty draft returns without calling done.
    if (key.empty()) return;
    if (auto problem = keyProblem(key)) {
        if (done) done(problem);
        return;
    }
    // Unlike the custom-endpoint edits, this neither refreshes the router's keys nor bumps the
    // revision.
    onWorker<bool>([secrets = secrets_, account, key] { return secrets.save(account, key); },
                   [done](bool ok) {
                       if (done) done(ok ? std::nullopt : std::optional<std::string>(kKeyringFailed));
                   });
}

void ProvidersSettingsModel::clearKey(const std::string& account, Done done) {
    onWorker<bool>([secrets = secrets_, account] { return secrets.remove(account); },
                   [done](bool ok) {
                       if (done) done(ok ? std::nullopt : std::optional<std::string>(kKeyringFailed));
                   });
}

void ProvidersSettingsModel::saveCompatBase(
    const std::string& draft, std::function<void(std::optional<std::string> error, std::string cleaned)> done) {
    // The cleaned URL goes to done on both failure and success, so the field can show what was
    // checked or stored.
    const std::string cleaned = cleanedBaseURL(draft);
    if (auto problem = baseURLProblem(cleaned)) {
        if (done) done(problem, cleaned);
        return;
    }
    onWorker<bool>([secrets = secrets_, cleaned] { return secrets.save(kCompatBaseAccount, cleaned); },
                   [done, cleaned](bool ok) {
                       if (done) done(ok ? std::nullopt : std::optional<std::string>(kKeyringFailed), cleaned);
                   });
}

} // namespace vivirov
