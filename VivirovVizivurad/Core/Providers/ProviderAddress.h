#pragma once
// Where a provider is asked and what to do when it is not ready, in the
// window's own words, for every message that names a provider.
#include <string>

#include "VivirovKit/Providers/ProviderTypes.h"

namespace vivirov {

// "host:port" of the provider's endpoint; empty for one that has none (the
// in-process engine).
std::string providerAddress(const LLMProvider& provider);
// "Name (host:port)", or the name alone.
std::string providerPlace(const LLMProvider& provider);
// A local server that needs no key: only its not answering keeps it from
// being ready.
bool isKeylessLocal(const LLMProvider& provider);

// What a provider that is not ready needs, after "<name> isn't ready — ":
// a keyless local server names its address and says to start it or choose
// another provider; any other says where its key goes.
std::string notReadyAdvice(const LLMProvider& provider);

// The window's path to the providers' settings.
inline constexpr const char* providersSettingsPath =
    "Settings & Vault \xE2\x86\x92 Providers (the sliders button beside the message field \xE2\x86\x92 Model Manager)";

} // namespace vivirov
