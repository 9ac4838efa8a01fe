/*
 * Owns the list of chat providers and the id of the active one. The constructor chooses that id:
 * an environment override, or else the stored setting after migrations, with a startup probe that
 * can move from the in-process engine to the local server. It then builds the list and follows the
 * custom store's changes. Keys come from the key store through readStoredKeys and applyKeys;
 * models, sampling and the active id live in QSettings and are pushed into the providers. Several
 * entries are replaced in place, so holders of an old provider object keep using it.
 */
#include "VivirovVizivurad/Core/Providers/ProviderRouter.h"

#include <algorithm>
#include <filesystem>

#include "VivirovKit/Providers/AnthropicProvider.h"
#include "VivirovKit/Providers/DerovInfinityProvider.h"
#include "VivirovKit/Providers/GeminiProvider.h"
#include "VivirovKit/Providers/OpenAICompatProvider.h"
#include "VivirovKit/Providers/OpenAIProvider.h"
#include "VivirovKit/Providers/RizeruLocalProvider.h"
#include "VivirovKit/Providers/XAIProvider.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovKit/Support/Log.h"
#include "VivirovKit/Support/Paths.h"
#include "VivirovKit/Support/Text.h"
#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/EngineHost/DerevududuvProvider.h"
#include "VivirovVizivurad/Core/EngineHost/HardwareProfile.h"
#include "VivirovVizivurad/Core/Providers/CompatSlot.h"
#include "VivirovVizivurad/Core/Platform/Keychain.h"

namespace vivirov {

namespace {

constexpr const char* kInProcessID = "derevududuv";
constexpr const char* kLocalID = "rizeru-local";
constexpr const char* kCompatID = kCompatSlotID;
constexpr const char* kCompatName = "OpenAI-Compatible";
constexpr const char* kCompatDefaultModel = "gpt-4o";
constexpr double kStartupProbeTimeout = 1.5;

// Key-store account of each built-in provider that takes a user key.
const char* keyAccount(const std::string& id) {
    if (id == "anthropic") return "Anthropic";
    if (id == "openai") return "OpenAI";
    if (id == "gemini") return "Gemini";
    if (id == "grok") return "Grok";
    if (id == kCompatID) return kCompatKeyAccount;
    // Every other id, local engines and custom entries among them, has no account here; applyKeys
    // leaves such providers alone.
    return nullptr;
}

// The multi-drafter server checks no key; a fixed one is sent anyway.
std::string rozazuPlaceholderKey() {
    std::string key = "rozazu";
    key += "-local";
    key += "-k1";
    return key;
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    // The error_code form returns false on a filesystem error instead of throwing.
    return std::filesystem::exists(path, ec);
}

// The model file of the in-process engine when nothing else names one.
std::string defaultInProcessModel() {
    std::string fallback = paths::home() + "/models/DeepSeek-V4-Core/ZOV4-Core-Only.gguf";
    auto chosen = env::string("VIVIROV_CHAT_MODEL");
    // The variable is used only when it is set, non-empty and names an existing file; otherwise
    // the fixed path under home is used.
    if (!chosen || chosen->empty() || !fileExists(*chosen)) return fallback;
    // A chosen path whose lower-cased text contains this word is refused with a log line.
    if (text::lowercased(*chosen).find("qwen") != std::string::npos) {
        logLine("[ProviderRouter] VIVIROV_CHAT_MODEL points at Qwen \xE2\x80\x94 refused; using Core-Only");
        return fallback;
    }
    return *chosen;
}

// Learns the local server's readiness off the GUI thread, on the shared pool;
// a provider dropped meanwhile is not probed.
void probeInBackground(const std::shared_ptr<RizeruLocalProvider>& provider) {
    // The task holds only a weak_ptr: it does not keep the provider alive, and if a rebuild
    // dropped the provider meanwhile, the lock fails and nothing is probed.
    WorkerPool::shared().submit([weak = std::weak_ptr<RizeruLocalProvider>(provider)] {
        if (auto alive = weak.lock()) alive->probeReachability(false);
    });
}

} // namespace

// customs_ and sampling_ are built from *settings_, so settings_ must be declared before them in
// the class; a null argument gets a default QSettings.
ProviderRouter::ProviderRouter(std::unique_ptr<QSettings> settings, QObject* parent)
    : QObject(parent),
      settings_(settings ? std::move(settings) : std::make_unique<QSettings>()),
      customs_(std::make_unique<CustomProviderStore>(*settings_)),
      sampling_(*settings_) {
    const auto forced = env::string("VIVIROV_PROVIDER");
    const QString key = QString::fromLatin1(kActiveProviderKey);
    bool probeSucceeded = false;

    // A forced id is used as given: it is not written or migrated, and no startup probe runs.
    if (forced && !forced->empty()) {
        activeProviderID_ = *forced;
    } else {
        const QVariant stored = settings_->value(key);
        std::string initial = stored.isValid() ? stored.toString().toStdString() : kInProcessID;
        // An absent setting means the in-process engine, and one other stored id is mapped to it
        // too.
        if (initial == "local-qwen") initial = kInProcessID;
        initial = migrateSlotCopy(initial);
        // An empty result, whether stored or from migration, is replaced and written back.
        if (initial.empty()) {
            initial = kInProcessID;
            writeSetting(key, initial);
        }
        activeProviderID_ = initial;
        if (activeProviderID_ == kInProcessID) {
            const std::string base = RizeruLocalProvider::resolvedBase();
            // Blocks the constructor for at most kStartupProbeTimeout; if the local server
            // answers, it becomes active and is stored, so the next launch starts from it.
            if (RizeruLocalProvider::probeHealthSync(base, kStartupProbeTimeout)) {
                activeProviderID_ = kLocalID;
                writeSetting(key, activeProviderID_);
                logLine("[ProviderRouter] local model server reachable at " + base +
                        " \xE2\x80\x94 it answers chats; the in-process engine stays off");
                probeSucceeded = true;
            }
        }
    }

    rebuildProviders();
    connect(customs_.get(), &CustomProviderStore::providersChanged, this, &ProviderRouter::syncCustomProviders);

    for (const auto& provider : providers_) {
        // Only the first entry with the local id is handled; a success at startup is passed on so
        // that it is not probed twice.
        if (provider->id() != kLocalID) continue;
        if (auto local = std::dynamic_pointer_cast<RizeruLocalProvider>(provider)) {
            if (probeSucceeded)
                local->noteProbeResult(true);
            else
                probeInBackground(std::move(local));
        }
        break;
    }
}

ProviderRouter::~ProviderRouter() = default;

void ProviderRouter::setActiveProviderID(const std::string& id) {
    writeSetting(QString::fromLatin1(kActiveProviderKey), id);
    // The setting is written even for the current id; the signal is sent only on a change.
    if (id == activeProviderID_) return;
    activeProviderID_ = id;
    emit activeProviderIDChanged(QString::fromStdString(id));
}

std::shared_ptr<LLMProvider> ProviderRouter::current() const {
    for (const auto& provider : providers_)
        if (provider->id() == activeProviderID_) return provider;
    // rebuildProviders always lists the local server and the cloud providers, and
    // syncCustomProviders keeps them, so front() has an entry; after offerInProcess, that first
    // entry is the in-process engine.
    return providers_.front();
}

void ProviderRouter::activate(const std::string& id) {
    // An id that is not listed is ignored: nothing is written and no signal is sent.
    for (const auto& provider : providers_) {
        if (provider->id() == id) {
            setActiveProviderID(id);
            return;
        }
    }
}

void ProviderRouter::offerInProcess() {
    for (const auto& provider : providers_)
        if (provider->id() == kInProcessID) return;
    auto provider = std::make_shared<DerevududuvProvider>(
        env::string("VIVIROV_VM_MODEL").value_or(storedModel(kInProcessID, defaultInProcessModel())));
    provider->setSampling(sampling());
    // Inserted at the front, so it is what current() falls back to; a later rebuildProviders drops
    // it again unless legacy engines are shown.
    providers_.insert(providers_.begin(), std::move(provider));
}

void ProviderRouter::activateForThisRun(const std::string& id) {
    const bool listed = std::any_of(providers_.begin(), providers_.end(),
                                    [&](const auto& provider) { return provider->id() == id; });
    // Unlike setActiveProviderID, nothing is written, so the next launch goes back to the stored
    // id.
    if (!listed || id == activeProviderID_) return;
    activeProviderID_ = id;
    emit activeProviderIDChanged(QString::fromStdString(id));
}

void ProviderRouter::installTestProvider(std::shared_ptr<LLMProvider> provider) {
    const std::string id = provider->id();
    provider->setSampling(sampling());
    providers_.push_back(std::move(provider));
    // The test provider becomes active for this run only; nothing is written to the settings.
    if (id == activeProviderID_) return;
    activeProviderID_ = id;
    emit activeProviderIDChanged(QString::fromStdString(id));
}

void ProviderRouter::refreshKeys() {
    applyKeys(readStoredKeys(customKeyAccounts()));
}

StoredProviderKeys ProviderRouter::readStoredKeys(const std::vector<std::string>& extraAccounts) {
    StoredProviderKeys keys;
    // keyAccount is never null for these five ids.
    for (const char* id : {"anthropic", "openai", "gemini", "grok", kCompatID})
        keys.byAccount[keyAccount(id)] = Keychain::read(keyAccount(id));
    keys.byAccount[kCompatBaseAccount] = Keychain::read(kCompatBaseAccount);
    for (const auto& account : extraAccounts) keys.byAccount[account] = Keychain::read(account);
    return keys;
}

std::vector<std::string> ProviderRouter::customKeyAccounts() const {
    std::vector<std::string> accounts;
    for (const auto& custom : customs_->providers()) accounts.push_back(custom.keyAccount());
    return accounts;
}

void ProviderRouter::applyKeys(const StoredProviderKeys& keys) {
    auto stored = [&](const std::string& account) -> std::optional<std::string> {
        auto it = keys.byAccount.find(account);
        return it == keys.byAccount.end() ? std::nullopt : it->second;
    };
    // The loop runs over a copy because rebuildCompatProvider can replace an element of providers_
    // while it runs.
    const auto snapshot = providers_;
    for (const auto& provider : snapshot) {
        const std::string id = provider->id();
        if (const CustomProvider* custom = customs_->find(id)) {
            // A key read before this endpoint was listed is not in `keys`:
            // its entry keeps what it has until the next reading.
            if (keys.byAccount.contains(custom->keyAccount())) provider->setApiKey(stored(custom->keyAccount()));
            continue;
        }
        const char* account = keyAccount(id);
        if (!account) continue;
        provider->setApiKey(stored(account));
        // Of the built-ins, only the compatible slot also checks its stored base URL.
        if (id != kCompatID) continue;
        auto compat = std::dynamic_pointer_cast<OpenAICompatProvider>(provider);
        if (!compat) continue;
        // Compared in the form the provider keeps, so a stored base that
        // differs only by blanks or a trailing slash is not a new endpoint.
        auto base = stored(kCompatBaseAccount);
        if (!base) continue;
        const std::string configured = RizeruLocalProvider::trimmedBase(*base);
        if (!configured.empty() && configured != compat->configuredBaseURL())
            rebuildCompatProvider(*base, stored(kCompatKeyAccount));
    }
}

void ProviderRouter::setCustomKey(const std::string& id, std::optional<std::string> key) {
    // Only ids from the custom store qualify; a listed built-in with that id is left alone.
    if (!customs_->find(id)) return;
    for (const auto& provider : providers_) {
        if (provider->id() != id) continue;
        provider->setApiKey(std::move(key));
        return;
    }
}

void ProviderRouter::setStoredModel(const std::string& id, const std::string& model) {
    // Written even when no listed provider has the id, so a later build picks it up through
    // storedModel.
    writeSetting(QString::fromStdString(kModelKeyPrefix + id), model);
    for (const auto& provider : providers_) {
        if (provider->id() == id) {
            provider->setModel(model);
            return;
        }
    }
}

void ProviderRouter::accumulate(const std::string& id, const TokenUsage& usage) {
    // The first use of an id starts its total at zero.
    TokenUsage& total = accumulatedUsage_[id];
    total.promptTokens += usage.promptTokens;
    total.completionTokens += usage.completionTokens;
    emit accumulatedUsageChanged();
}

std::optional<bool> ProviderRouter::lastAnswerOK(const std::string& id) const {
    auto found = lastAnswerOK_.find(id);
    if (found == lastAnswerOK_.end()) return std::nullopt;
    return found->second;
}

void ProviderRouter::noteAnswer(const std::string& id, bool ok) {
    auto [entry, added] = lastAnswerOK_.try_emplace(id, ok);
    // Emits only when an id's result changes: a first answer, or a flip between true and false.
    if (!added && entry->second == ok) return;
    entry->second = ok;
    emit lastAnswerChanged();
}

QVariantMap ProviderRouter::accumulatedUsageMap() const {
    QVariantMap out;
    for (const auto& [id, usage] : accumulatedUsage_) {
        QVariantMap entry;
        entry.insert(QStringLiteral("promptTokens"), qlonglong(usage.promptTokens));
        entry.insert(QStringLiteral("completionTokens"), qlonglong(usage.completionTokens));
        out.insert(QString::fromStdString(id), entry);
    }
    return out;
}

void ProviderRouter::rebuildProviders() {
    std::vector<std::shared_ptr<LLMProvider>> list;
    // Two engines are listed only when this variable is on.
    const bool legacy = env::isOn("VIVIROV_SHOW_LEGACY_ENGINES");

    // Worked out on every build, listed or not, so its refusal line is too.
    const std::string inProcessDefault = defaultInProcessModel();
    const std::string inProcessModel =
        env::string("VIVIROV_VM_MODEL").value_or(storedModel(kInProcessID, inProcessDefault));
    if (legacy) list.push_back(std::make_shared<DerevududuvProvider>(inProcessModel));

    // The local server is always listed, which keeps the list non-empty.
    list.push_back(std::make_shared<RizeruLocalProvider>(
        std::nullopt, storedModel(kLocalID, std::string(RizeruLocalProvider::kDefaultModel))));

    // The multi-drafter entry is listed by the hardware profile or an environment switch, at an
    // environment URL or a local default address, with a placeholder key.
    const bool rozazu = HardwareProfile::detect().enableRozazu;
    if (rozazu || env::isOn("VIVIROV_ENABLE_ROZAZU")) {
        list.push_back(std::make_shared<OpenAICompatProvider>(
            env::string("RIZERU_ROZAZU_URL").value_or("http://127.0.0.1:8095"), "rizeru-rozazu",
            "Vivirov \xC2\xB7 Multi-Drafter", storedModel("rizeru-rozazu", "rozazu-rizeru-27b"),
            rozazuPlaceholderKey()));
    }

    if (legacy)
        list.push_back(
            std::make_shared<DerovInfinityProvider>(std::nullopt, storedModel("derov-infinity", "unsloth/llama-3-8b")));

    list.push_back(std::make_shared<AnthropicProvider>(
        storedModel("anthropic", std::string(AnthropicProvider::kDefaultModel))));
    list.push_back(std::make_shared<OpenAIProvider>("openai", "OpenAI \xC2\xB7 GPT-4o", storedModel("openai", "gpt-4o")));
    list.push_back(
        std::make_shared<GeminiProvider>(storedModel("gemini", std::string(GeminiProvider::kDefaultModel))));
    list.push_back(std::make_shared<XAIProvider>(storedModel("grok", "grok-4"), std::nullopt));

    // The slot's base comes from the key store first, then the environment, then this default.
    std::string compatBase = "http://localhost:1234/v1";
    if (auto stored = Keychain::read(kCompatBaseAccount))
        compatBase = *stored;
    else if (auto fromEnv = env::string("VIVIROV_COMPAT_BASE_URL"))
        compatBase = *fromEnv;
    list.push_back(std::make_shared<OpenAICompatProvider>(compatBase, kCompatID, kCompatName,
                                                          storedModel(kCompatID, kCompatDefaultModel), std::nullopt));
    // Custom entries follow the built-ins, in store order.
    for (const auto& custom : customs_->providers()) list.push_back(makeCustomProvider(custom));

    providers_ = std::move(list);
    // Sampling and keys are pushed into the new objects after the list is swapped; refreshKeys
    // also reads the accounts of custom entries.
    applySampling();
    refreshKeys();
}

std::shared_ptr<LLMProvider> ProviderRouter::makeCustomProvider(const CustomProvider& custom) const {
    // A custom endpoint saved without a model is asked for the slot's default.
    auto provider = std::make_shared<OpenAICompatProvider>(
        custom.baseURL, custom.id, custom.name, custom.model.empty() ? kCompatDefaultModel : custom.model,
        std::nullopt);
    provider->setSampling(sampling());
    return provider;
}

void ProviderRouter::syncCustomProviders() {
    // Entries already listed stay the same objects (a running turn holds
    // them); only their model follows the store. The key of a new entry comes
    // with the next key reading, which whoever added it asks for.
    std::vector<std::shared_ptr<LLMProvider>> list;
    std::map<std::string, std::shared_ptr<LLMProvider>> listed;
    for (const auto& provider : providers_) {
        // rfind at 0 tests for the "cp-" prefix; an entry counts as custom only when it is also an
        // OpenAICompatProvider.
        if (provider->id().rfind("cp-", 0) == 0 && std::dynamic_pointer_cast<OpenAICompatProvider>(provider))
            listed[provider->id()] = provider;
        else
            list.push_back(provider);
    }
    // Entries gone from the store drop out here; built-ins keep their order, and custom entries
    // follow in store order.
    for (const auto& custom : customs_->providers()) {
        auto found = listed.find(custom.id);
        if (found == listed.end()) {
            list.push_back(makeCustomProvider(custom));
            continue;
        }
        // An empty model again means the slot's default, as in makeCustomProvider.
        found->second->setModel(custom.model.empty() ? kCompatDefaultModel : custom.model);
        list.push_back(found->second);
    }
    providers_ = std::move(list);
}

std::string ProviderRouter::migrateSlotCopy(const std::string& storedActive) {
    // Older builds activated a custom endpoint by copying its base URL (and
    // key) into the compatible slot. That is told by the slot being active
    // with exactly an endpoint's base URL: the endpoint becomes the active
    // entry, and the copied values leave the slot, which falls back to its
    // own default. Asked once, so a slot set by hand later is left alone.
    const QString done = QString::fromLatin1(kSlotCopyMigratedKey);
    // The flag is set before anything is checked, so the migration is tried at most once, even
    // when nothing matches.
    if (settings_->value(done).toBool()) return storedActive;
    settings_->setValue(done, true);
    settings_->sync();
    if (storedActive != kCompatID) return storedActive;
    const auto base = Keychain::read(kCompatBaseAccount);
    if (!base) return storedActive;
    for (const auto& custom : customs_->providers()) {
        // An exact text match; the first custom entry with that base wins.
        if (custom.baseURL != *base) continue;
        const auto slotKey = Keychain::read(kCompatKeyAccount);
        // The slot's key is removed only when it equals the entry's own stored key, so a different
        // key stays.
        if (slotKey && slotKey == Keychain::read(custom.keyAccount())) Keychain::remove(kCompatKeyAccount);
        Keychain::remove(kCompatBaseAccount);
        writeSetting(QString::fromLatin1(kActiveProviderKey), custom.id);
        logLine("[ProviderRouter] " + custom.name + " was active through the compatible slot \xE2\x80\x94 it is now "
                "its own entry and the slot is back to its default");
        return custom.id;
    }
    return storedActive;
}

void ProviderRouter::rebuildCompatProvider(const std::string& base, const std::optional<std::string>& key) {
    // By reference, so the new object takes the slot's place in the list; anyone holding the old
    // one keeps it.
    for (auto& provider : providers_) {
        if (provider->id() != kCompatID) continue;
        auto rebuilt = std::make_shared<OpenAICompatProvider>(base, kCompatID, kCompatName,
                                                              storedModel(kCompatID, kCompatDefaultModel), std::nullopt);
        rebuilt->setApiKey(key);
        rebuilt->setSampling(sampling());
        provider = std::move(rebuilt);
        return;
    }
}

std::string ProviderRouter::storedModel(const std::string& id, const std::string& fallback) const {
    const QVariant stored = settings_->value(QString::fromStdString(kModelKeyPrefix + id));
    // Only an absent setting gives the fallback; a stored empty text stays empty.
    return stored.isValid() ? stored.toString().toStdString() : fallback;
}

void ProviderRouter::setSampling(const SamplingValues& values) {
    // Values that clamp to the current ones change nothing and emit nothing.
    if (values.clamped() == sampling()) return;
    sampling_.setValues(values);
    applySampling();
    emit samplingChanged();
}

void ProviderRouter::resetSampling() {
    // Resetting always pushes and emits, even when the values were already the defaults.
    sampling_.reset();
    applySampling();
    emit samplingChanged();
}

void ProviderRouter::applySampling() {
    for (const auto& provider : providers_) provider->setSampling(sampling());
}

void ProviderRouter::writeSetting(const QString& key, const std::string& value) {
    settings_->setValue(key, QString::fromStdString(value));
    // Each write is flushed at once.
    settings_->sync();
}

} // namespace vivirov
