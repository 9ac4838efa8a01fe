#pragma once
// What the cloud chat APIs refuse, read from their documentation: each
// function gives the refusal the service would answer a request body with
// (HTTP 400, in its own words), or none when it takes the body. Stand-ins
// for the services use them, so a client that breaks a rule fails its test
// the way it would fail a user.
#include <optional>
#include <string>

#include "VivirovKit/Support/Json.h"

namespace vivirov::test {

// OpenAI's chat completions, and the servers that follow it to the letter
// (xAI; an OpenAI-compatible server nothing is known about).
std::optional<std::string> openAIRefusal(const json::Value& body);
// Anthropic's messages.
std::optional<std::string> anthropicRefusal(const json::Value& body);
// Gemini's generateContent and streamGenerateContent. Its newer models
// (`signaturesRequired`) also want each call of the current turn sent back
// with the thought signature it came with.
std::optional<std::string> geminiRefusal(const json::Value& body, bool signaturesRequired = false);

} // namespace vivirov::test
