#pragma once
// What a provider row shows, decided from the provider's id, its readiness
// and the key store's last-read state. Plain functions, so rows stay views.
#include <QString>

#include <optional>
#include <set>
#include <vector>
#include <string>

#include "VivirovVizivurad/Core/Providers/CompatSlot.h"
#include "VivirovVizivurad/Core/Providers/CustomProvider.h"

namespace vivirov {

// The key store as the rows last saw it (read off the GUI thread).
struct KeyStoreSnapshot {
    std::set<std::string> present;         // accounts holding a non-empty value
    std::optional<std::string> compatBase; // "OpenAI-Compat-Base" exactly as stored

    bool has(const std::string& account) const { return present.count(account) > 0; }
    bool operator==(const KeyStoreSnapshot&) const = default;
};

// The fixed table of a built-in provider id.
struct BuiltInTraits {
    QString icon;                          // symbol name
    QString kind;                          // "Local", "Local Server", "LAN" or "Cloud"
    std::optional<std::string> keyAccount; // cloud ids only
    QString hintIcon, hintText;            // local ids only
    QString keyPlaceholder;                // when there is a key field

    bool isCompatSlot = false;
    bool isLocalServer = false;
    bool alwaysConfigured = false;
    QString fixedStatus; // "engine" or "endpoint" for the always-configured ids
};

BuiltInTraits builtInTraits(const std::string& id);

struct RowStatus {
    bool configured = false;
    QString label;         // the status dot's text
    bool canActivate = false;
    QString activateHelp;  // the Set Active button's tooltip
};

// What a probe of a keyless local endpoint says; `notLocal` for any other
// provider, which no probe speaks for.
enum class Reach { notLocal, checking, answers, silent };

// `providerReady` is the provider's own readiness, used by the local server's
// row and by ids outside the table (which need no key this screen could set).
// A local endpoint's row follows its probe: green and "online" only while it
// answers.
RowStatus builtInStatus(const std::string& id, const QString& displayName, bool providerReady,
                        const KeyStoreSnapshot& keys, Reach reach = Reach::notLocal);

// The kind label of a custom provider: "Local" (this computer), "LAN" or "Cloud".
QString customKind(const CustomProvider& custom);
RowStatus customStatus(const CustomProvider& custom, const KeyStoreSnapshot& keys, Reach reach = Reach::notLocal);

} // namespace vivirov
