#include "VivirovVizivurad/Core/Providers/ProviderRowRules.h"

namespace vivirov {

namespace {

QString activateHelp(bool enabled, const QString& name) {
    return enabled ? QStringLiteral("Route chat through ") + name : QStringLiteral("Enter an API key first");
}

BuiltInTraits cloud(const char* icon, const char* account) {
    BuiltInTraits t;
    t.icon = QString::fromLatin1(icon);
    t.kind = QStringLiteral("Cloud");
    t.keyAccount = account;
    t.keyPlaceholder = QStringLiteral("Paste ") + QString::fromLatin1(account) + QStringLiteral(" API key");
    return t;
}

BuiltInTraits local(const char* icon, const char* kind, const char* hintIcon, const char* hint) {
    BuiltInTraits t;
    t.icon = QString::fromLatin1(icon);
    t.kind = QString::fromLatin1(kind);
    t.hintIcon = QString::fromLatin1(hintIcon);
    t.hintText = QString::fromUtf8(hint);
    return t;
}

// A local endpoint can be made active while it is down (it may be started
// later); its dot says whether it answers now.
RowStatus probedStatus(Reach reach, const QString& displayName) {
    RowStatus s;
    s.configured = reach == Reach::answers;
    s.label = reach == Reach::answers ? QStringLiteral("online")
              : reach == Reach::silent ? QStringLiteral("offline")
                                       : QStringLiteral("checking\u2026");
    s.canActivate = true;
    s.activateHelp = activateHelp(true, displayName);
    return s;
}

} // namespace

BuiltInTraits builtInTraits(const std::string& id) {
    if (id == "derevududuv") {
        auto t = local("cpu", "Local", "cpu", "In-process vizivurad engine \xE2\x80\x94 no key required.");
        t.alwaysConfigured = true;
        t.fixedStatus = QStringLiteral("engine");
        return t;
    }
    if (id == "rizeru-local") {
        auto t = local("brain.head.profile", "Local Server", "server.rack",
                       "Endpoint http://127.0.0.1:8080/v1 \xE2\x80\x94 no key required.");
        t.isLocalServer = true;
        return t;
    }
    if (id == "derov-infinity") {
        auto t = local("bolt.circle.fill", "LAN", "bolt.circle",
                       "Endpoint http://127.0.0.1:8766 \xE2\x80\x94 no key required.");
        t.alwaysConfigured = true;
        t.fixedStatus = QStringLiteral("endpoint");
        return t;
    }
    if (id == "anthropic") return cloud("a.circle.fill", "Anthropic");
    if (id == "openai") return cloud("g.circle.fill", "OpenAI");
    if (id == "gemini") return cloud("diamond.fill", "Gemini");
    if (id == "grok") return cloud("x.circle.fill", "Grok");
    if (id == kCompatSlotID) {
        auto t = cloud("link.circle", kCompatKeyAccount);
        t.isCompatSlot = true;
        t.keyPlaceholder = QStringLiteral("API key for the compatible endpoint (optional for local servers)");
        return t;
    }
    BuiltInTraits t;
    t.icon = QStringLiteral("brain");
    t.kind = QStringLiteral("Cloud");
    return t;
}

RowStatus builtInStatus(const std::string& id, const QString& displayName, bool providerReady,
                        const KeyStoreSnapshot& keys, Reach reach) {
    const BuiltInTraits t = builtInTraits(id);
    // The compatible slot is probed only once it has an address of the user's.
    const bool unsetSlot = t.isCompatSlot && !keys.has(kCompatBaseAccount);
    // The local server's own reachability cache is a probe of its address already.
    if (t.isLocalServer) reach = providerReady ? Reach::answers : Reach::silent;
    if (reach != Reach::notLocal && id != "derevududuv" && !unsetSlot) return probedStatus(reach, displayName);
    RowStatus s;
    if (t.alwaysConfigured) {
        s.configured = true;
        s.label = t.fixedStatus;
    } else if (t.keyAccount) {
        // The compatible slot serves a keyless local server with a base URL alone.
        const bool key = keys.has(*t.keyAccount);
        s.configured = key || (t.isCompatSlot && keys.has(kCompatBaseAccount));
        // "key on file" only where the key store holds one.
        s.label = key ? QStringLiteral("key on file")
                  : s.configured ? QStringLiteral("endpoint")
                                 : QStringLiteral("unconfigured");
    } else {
        // An entry outside the table (a drafter server, a self-test's
        // provider) brings whatever it needs itself: its own readiness decides.
        s.configured = providerReady;
        s.label = providerReady ? QStringLiteral("ready") : QStringLiteral("unconfigured");
    }
    s.canActivate = t.kind != QStringLiteral("Cloud") || s.configured;
    s.activateHelp = activateHelp(s.canActivate, displayName);
    return s;
}

QString customKind(const CustomProvider& custom) {
    if (custom.isLoopbackEndpoint()) return QStringLiteral("Local");
    return custom.isLocalEndpoint() ? QStringLiteral("LAN") : QStringLiteral("Cloud");
}

RowStatus customStatus(const CustomProvider& custom, const KeyStoreSnapshot& keys, Reach reach) {
    const bool local = custom.isLocalEndpoint();
    // A key changes nothing about whether anything listens there.
    if (local && reach != Reach::notLocal) return probedStatus(reach, QString::fromStdString(custom.name));
    RowStatus s;
    s.configured = local || keys.has(custom.keyAccount());
    s.label = !s.configured ? QStringLiteral("unconfigured")
              : local       ? QStringLiteral("endpoint")
                            : QStringLiteral("key on file");
    s.canActivate = s.configured;
    s.activateHelp = activateHelp(s.canActivate, QString::fromStdString(custom.name));
    return s;
}

} // namespace vivirov
