/*
 * Describes a provider for messages: its endpoint address, its name with that address, whether it
 * is a keyless local server, and what to do when it is not ready.
 */
#include "VivirovVizivurad/Core/Providers/ProviderAddress.h"

#include "VivirovKit/Providers/AnthropicProvider.h"
#include "VivirovKit/Providers/GeminiProvider.h"
#include "VivirovKit/Providers/LLMProviderSupport.h"
#include "VivirovKit/Providers/OpenAIProvider.h"

namespace vivirov {

std::string providerAddress(const LLMProvider& provider) {
    std::string base;
    // Only these three kinds expose a base URL; any other provider gets an empty base.
    if (const auto* openAI = dynamic_cast<const OpenAIProvider*>(&provider)) base = openAI->baseURL();
    else if (const auto* anthropic = dynamic_cast<const AnthropicProvider*>(&provider)) base = anthropic->baseURL();
    else if (const auto* gemini = dynamic_cast<const GeminiProvider*>(&provider)) base = gemini->baseURL();
    // An empty base yields an empty address, and providerPlace then gives the name alone.
    return base.empty() ? std::string() : LLMProviderSupport::endpointAddress(base);
}

std::string providerPlace(const LLMProvider& provider) {
    const std::string address = providerAddress(provider);
    return address.empty() ? provider.displayName() : provider.displayName() + " (" + address + ")";
}

bool isKeylessLocal(const LLMProvider& provider) {
    // A local endpoint is sent a placeholder when it has no key.
    const auto* openAI = dynamic_cast<const OpenAIProvider*>(&provider);
    return openAI && openAI->isLocalEndpoint();
}

std::string notReadyAdvice(const LLMProvider& provider) {
    if (isKeylessLocal(provider))
        return "nothing answers at " + providerAddress(provider) +
               ". Start its server there, or choose another provider in " + providersSettingsPath + ".";
    // The std::string turns the constant into a string that + can append to; in the branch above,
    // the left side is already one.
    return "enter its API key on its card in " + std::string(providersSettingsPath) + ".";
}

} // namespace vivirov
