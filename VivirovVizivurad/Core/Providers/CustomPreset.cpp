/*
 * Lists the quick-fill endpoints for the add form. Each call builds six entries, with a new random
 * id for each.
 */
#include "VivirovVizivurad/Core/Providers/CustomPreset.h"

namespace vivirov {

std::vector<CustomPreset> CustomPreset::all() {
    auto preset = [](const char* name, const char* base, const char* hint) {
        // Ids differ between calls, so the same endpoint from two calls has two ids; `selectedBy`
        // compares name and base URL instead.
        return CustomPreset{QUuid::createUuid(), QString::fromLatin1(name), QString::fromLatin1(base),
                            QString::fromLatin1(hint)};
    };
    return {
        preset("Groq", "https://api.groq.com/openai/v1", "e.g. llama-3.3-70b-versatile"),
        preset("OpenRouter", "https://openrouter.ai/api/v1", "e.g. anthropic/claude-sonnet-4"),
        preset("Together", "https://api.together.xyz/v1", "e.g. meta-llama/Llama-3.3-70B-Instruct-Turbo"),
        preset("Mistral", "https://api.mistral.ai/v1", "e.g. mistral-large-latest"),
        preset("LM Studio", "http://127.0.0.1:1234/v1", "the id LM Studio lists for the loaded model"),
        preset("Ollama", "http://127.0.0.1:11434/v1", "e.g. llama3.1:8b"),
    };
}

} // namespace vivirov
