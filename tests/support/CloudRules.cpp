/*
 * Checks a JSON chat-request body against one of three rule sets and returns the text of the first
 * rule it breaks, or nothing when it passes. Each public function walks the body top-down:
 * top-level keys against a fixed allow-list, then scalar ranges, then tool declarations, and last
 * the message list. In the message list it tracks tool calls and their answers across neighbouring
 * messages. Checks run in a fixed order, so a body that breaks two rules reports only the earlier
 * one. The functions share no state beyond their constant allow-lists, and the helpers in the
 * anonymous namespace only compute from their arguments.
 */
#include "tests/support/CloudRules.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

namespace vivirov::test {

namespace {

using json::Value;
using Refusal = std::optional<std::string>;

// Accepts names of 1 to maxLength characters drawn from letters, digits, underscore and dash. With
// letterFirst, the first character must also be a letter or underscore. For example, "get-time_2"
// passes with a limit of 64, while "2go" fails only when letterFirst is set. An empty name always
// fails.
bool wordName(const std::string& name, size_t maxLength, bool letterFirst) {
    if (name.empty() || name.size() > maxLength) return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (letterFirst && !letter(name.front())) return false;
    for (char c : name)
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '-') return false;
    return true;
}

// Uses the same character set as wordName, but npos lifts the length cap and there is no
// first-character rule. An empty id still fails.
bool idCharacters(const std::string& id) { return wordName(id, std::string::npos, false); }

// Builds a dotted path, so at("messages", 3) gives "messages.3".
std::string at(const char* path, size_t i) { return std::string(path) + "." + std::to_string(i); }

// Also true for the empty string, because find_first_not_of then returns npos. Callers that need a
// separate message for empty text test emptiness first.
bool blank(const std::string& s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

// Returns the first key met while iterating the object that is not in the allow-list, wrapped as
// prefix + key + suffix. For example, key "foo" with an empty prefix and the suffix ": Extra
// inputs are not permitted" gives "foo: Extra inputs are not permitted".
Refusal unknownKey(const Value& body, const std::set<std::string>& allowed, const std::string& prefix,
                   const std::string& suffix) {
    for (auto it = body.begin(); it != body.end(); ++it)
        if (!allowed.count(it.key())) return prefix + it.key() + suffix;
    return std::nullopt;
}

// {"a", "b"} becomes "a, b", and an empty list becomes an empty string.
std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) out += (out.empty() ? "" : ", ") + id;
    return out;
}

} // namespace

// Returns nullopt when the body passes every check. Otherwise it returns the message for the first
// failed check, in the order below.
std::optional<std::string> openAIRefusal(const Value& body) {
    if (!body.is_object()) return "We could not parse the JSON body of your request.";
    static const std::set<std::string> allowed = {
        "model", "messages", "stream", "stream_options", "temperature", "top_p", "tools", "tool_choice",
        "max_tokens", "max_completion_tokens", "n", "stop", "presence_penalty", "frequency_penalty", "seed", "user",
        "response_format", "parallel_tool_calls", "logprobs", "top_logprobs", "logit_bias", "reasoning_effort",
        "metadata", "store", "service_tier"};
    // The allow-list runs before the model check, so a body with an unknown key and no model
    // reports the unknown key.
    if (auto r = unknownKey(body, allowed, "Unrecognized request argument supplied: ", "")) return r;
    if (!body.contains("model") || !body["model"].is_string()) return "you must provide a model parameter";
    if (body.contains("temperature")) {
        const Value& t = body["temperature"];
        // Refuses a temperature that is not a number or lies outside 0 to 2.
        if (!t.is_number() || t.get<double>() < 0 || t.get<double>() > 2)
            return "Invalid 'temperature': decimal above maximum value. Expected a value <= 2, but got " + json::dump(t) +
                   " instead.";
    }
    // Refuses top_p when it is not a number or is above 1.
    if (body.contains("top_p") && (!body["top_p"].is_number() || body["top_p"].get<double>() > 1))
        return "Invalid 'top_p': decimal above maximum value. Expected a value <= 1.";
    if (body.contains("stream") && !body["stream"].is_boolean()) return "Invalid type for 'stream': expected a boolean.";

    if (body.contains("tools")) {
        const Value& tools = body["tools"];
        if (!tools.is_array()) return "Invalid type for 'tools': expected an array.";
        for (size_t i = 0; i < tools.size(); ++i) {
            const std::string where = "tools[" + std::to_string(i) + "]";
            const Value& tool = tools[i];
            // Each tool must have type "function" and a function member. Otherwise the error names
            // tools[i].function as missing.
            if (tool.value("type", "") != "function" || !tool.contains("function"))
                return "Missing required parameter: '" + where + ".function'.";
            const std::string name = tool["function"].value("name", "");
            // The length test runs before the pattern test, so a 65-character name of allowed
            // characters gets the length message rather than the pattern one.
            if (name.size() > 64)
                return "Invalid '" + where + ".function.name': string too long. Expected a string with maximum length 64, "
                       "but got a string with length " + std::to_string(name.size()) + " instead.";
            if (!wordName(name, 64, false))
                return "Invalid '" + where + ".function.name': string does not match pattern. Expected a string that "
                       "matches the pattern '^[a-zA-Z0-9_-]+$'.";
            // Non-string entries of required are compared by their dumped text. A string "1" and
            // the number 1 therefore both map to "1" and count as duplicates.
            if (const Value* params = json::objectMember(tool["function"], "parameters"))
                if (const Value* required = json::arrayMember(*params, "required")) {
                    std::set<std::string> seen;
                    for (const auto& key : *required)
                        if (!seen.insert(key.is_string() ? key.get<std::string>() : json::dump(key)).second)
                            return "Invalid schema for function '" + name + "': " + json::dump(*required) +
                                   " has non-unique elements.";
                }
        }
    }

    const Value* messages = json::arrayMember(body, "messages");
    // Refuses a missing messages member, one that is not an array, and an empty array.
    if (!messages || messages->empty()) return "[] is too short - 'messages'";
    // Because of the check on the next role, this list is always empty when an assistant message
    // adds its calls.
    std::vector<std::string> pending; // calls of the last assistant message not yet answered
    auto unanswered = [&] {
        return "An assistant message with 'tool_calls' must be followed by tool messages responding to each "
               "'tool_call_id'. The following tool_call_ids did not have response messages: " + joined(pending);
    };
    for (size_t i = 0; i < messages->size(); ++i) {
        const Value& m = (*messages)[i];
        const std::string where = "messages[" + std::to_string(i) + "]";
        const std::string role = m.value("role", "");
        // Any message other than a tool message refuses the request while calls are still pending,
        // so answers must directly follow the assistant message. For example, if an assistant
        // calls a and b, a tool message answers a, and then a user message follows, the request is
        // refused with "b" listed.
        if (role != "tool" && !pending.empty()) return unanswered();
        if (role == "system" || role == "developer" || role == "user") {
            // Content must be a string or an array. The array's elements are not inspected here.
            if (!m.contains("content") || !(m["content"].is_string() || m["content"].is_array()))
                return "Invalid type for '" + where + ".content': expected one of a string or array of objects.";
        } else if (role == "assistant") {
            const Value* calls = json::arrayMember(m, "tool_calls");
            const bool hasContent = m.contains("content") && m["content"].is_string();
            // An assistant message needs string content or at least one tool call, so null content
            // is allowed when calls are present.
            if (!hasContent && !(calls && !calls->empty()))
                return "Invalid value for '" + where + ".content': expected a string, got null.";
            if (calls) {
                std::set<std::string> ids;
                for (size_t j = 0; j < calls->size(); ++j) {
                    const Value& c = (*calls)[j];
                    const std::string cw = where + ".tool_calls[" + std::to_string(j) + "]";
                    const std::string id = c.value("id", "");
                    if (id.empty()) return "Missing required parameter: '" + cw + ".id'.";
                    // Ids must be unique within one message. The message uses the singular
                    // "message[i]" as written.
                    if (!ids.insert(id).second) return "Duplicate value for 'tool_call_id' of " + id + " in message[" + std::to_string(i) + "]";
                    const Value* function = json::objectMember(c, "function");
                    // Refuses the call when function is missing or not an object, or when its
                    // arguments member is not a string.
                    if (!function || !(*function)["arguments"].is_string())
                        return "Missing required parameter: '" + cw + ".function.arguments'.";
                    if (!wordName(function->value("name", ""), 64, false))
                        return "Invalid '" + cw + ".function.name': string does not match pattern. Expected a string "
                               "that matches the pattern '^[a-zA-Z0-9_-]+$'.";
                    pending.push_back(id);
                }
            }
        } else if (role == "tool") {
            const std::string id = m.value("tool_call_id", "");
            // Matches the answer against pending ids, so a tool message whose id was never called,
            // or was already answered, is refused.
            auto it = std::find(pending.begin(), pending.end(), id);
            if (it == pending.end())
                return "Invalid parameter: messages with role 'tool' must be a response to a preceeding message with "
                       "'tool_calls'.";
            // Erasing the id means a second tool message for the same id finds nothing and is
            // refused.
            pending.erase(it);
            if (!m.contains("content") || !m["content"].is_string())
                return "Invalid type for '" + where + ".content': expected a string.";
        } else {
            // Reached for any other role, including a message with no role, which reads as an
            // empty string.
            return "Invalid value: '" + role + "'. Supported values are: 'system', 'assistant', 'user', 'function', "
                   "'tool', and 'developer'.";
        }
    }
    // Calls left unanswered at the end of the list are refused with the same message as unanswered
    // calls mid-list.
    if (!pending.empty()) return unanswered();
    return std::nullopt;
}

std::optional<std::string> anthropicRefusal(const Value& body) {
    if (!body.is_object()) return "invalid request: body is not a JSON object";
    static const std::set<std::string> allowed = {"model",      "messages",    "max_tokens",  "system",
                                                  "temperature", "top_p",      "top_k",       "stream",
                                                  "tools",      "tool_choice", "stop_sequences", "metadata",
                                                  "thinking",   "service_tier"};
    // Reports the first unknown key in the form "key: Extra inputs are not permitted".
    if (auto r = unknownKey(body, allowed, "", ": Extra inputs are not permitted")) return r;
    if (!body.contains("model") || !body["model"].is_string()) return "model: Field required";
    if (!body.contains("max_tokens")) return "max_tokens: Field required";
    // max_tokens must be an integer of at least 1. A float such as 5.0 fails the integer test.
    if (!body["max_tokens"].is_number_integer() || body["max_tokens"].get<int64_t>() < 1)
        return "max_tokens: Input should be greater than or equal to 1";
    if (body.contains("temperature")) {
        // A temperature that is not a number becomes -1, so it is reported as below 0. Valid
        // values run from 0 to 1.
        const double t = body["temperature"].is_number() ? body["temperature"].get<double>() : -1;
        if (t < 0) return "temperature: Input should be greater than or equal to 0";
        if (t > 1) return "temperature: Input should be less than or equal to 1";
        // top_p alone is accepted. It is refused only together with temperature.
        if (body.contains("top_p"))
            return "`temperature` and `top_p` cannot both be specified for this model. Please use only one.";
    }
    if (body.contains("system")) {
        const Value& s = body["system"];
        if (!(s.is_string() || s.is_array())) return "system: Input should be a valid string";
        // An empty system string passes, but a string of only whitespace is refused. System arrays
        // are not inspected.
        if (s.is_string() && !s.get<std::string>().empty() && blank(s.get<std::string>()))
            return "system: text content blocks must contain non-whitespace text";
    }
    if (body.contains("tools")) {
        const Value& tools = body["tools"];
        for (size_t i = 0; i < tools.size(); ++i) {
            // Each tool needs a name of 1 to 64 allowed characters. It also needs an input_schema
            // object whose type is "object".
            if (!wordName(tools[i].value("name", ""), 64, false))
                return at("tools", i) + ".custom.name: String should match pattern '^[a-zA-Z0-9_-]{1,64}$'";
            const Value* schema = json::objectMember(tools[i], "input_schema");
            if (!schema) return at("tools", i) + ".custom.input_schema: Field required";
            if (schema->value("type", "") != "object")
                return at("tools", i) + ".custom.input_schema.type: Input should be 'object'";
        }
    }

    const Value* messages = json::arrayMember(body, "messages");
    if (!messages || messages->empty()) return "messages: at least one message is required";
    // The service joins neighbours of one role into one turn before it reads them.
    struct Turn {
        size_t index; // of the turn's first message
        std::string role;
        std::vector<Value> blocks;
    };
    std::vector<Turn> turns;
    for (size_t i = 0; i < messages->size(); ++i) {
        const Value& m = (*messages)[i];
        const std::string role = m.value("role", "");
        if (role != "user" && role != "assistant") return at("messages", i) + ".role: Input should be 'user' or 'assistant'";
        std::vector<Value> blocks;
        // Missing content becomes a null Value, which is neither string nor array, so it reaches
        // the "Field required" branch.
        const Value& content = m.contains("content") ? m["content"] : Value();
        if (content.is_string()) {
            if (content.get<std::string>().empty())
                return at("messages", i) + ": all messages must have non-empty content except for the optional final "
                       "assistant message";
            // String content is wrapped as one text block, so the turn checks below treat both
            // content forms alike.
            blocks.push_back({{"type", "text"}, {"text", content}});
        } else if (content.is_array()) {
            if (content.empty())
                return at("messages", i) + ": all messages must have non-empty content except for the optional final "
                       "assistant message";
            for (size_t j = 0; j < content.size(); ++j) {
                const Value& b = content[j];
                const std::string type = b.value("type", "");
                const std::string bw = at("messages", i) + ".content." + std::to_string(j);
                // Text blocks must be non-empty and not all whitespace. tool_use blocks belong
                // only to assistant messages and need a valid id, name and object input.
                // tool_result blocks belong only to user messages. Any other type tag is refused.
                if (type == "text") {
                    const std::string text = b.value("text", "");
                    if (text.empty()) return bw + ".text: text content blocks must be non-empty";
                    if (blank(text)) return bw + ".text: text content blocks must contain non-whitespace text";
                } else if (type == "tool_use") {
                    if (role != "assistant") return bw + ": tool_use blocks may only appear in assistant messages";
                    if (!idCharacters(b.value("id", "")))
                        return bw + ".tool_use.id: String should match pattern '^[a-zA-Z0-9_-]+$'";
                    if (!wordName(b.value("name", ""), 64, false))
                        return bw + ".tool_use.name: String should match pattern '^[a-zA-Z0-9_-]{1,64}$'";
                    if (!b.contains("input") || !b["input"].is_object()) return bw + ".tool_use.input: Field required";
                } else if (type == "tool_result") {
                    if (role != "user") return bw + ": tool_result blocks may only appear in user messages";
                } else {
                    return bw + ".type: Input tag '" + type + "' found using 'type' does not match any of the expected tags";
                }
                blocks.push_back(b);
            }
        } else {
            return at("messages", i) + ".content: Field required";
        }
        // For example, messages user, user, assistant give two turns. The first turn has index 0
        // and holds the blocks of both user messages.
        if (!turns.empty() && turns.back().role == role)
            turns.back().blocks.insert(turns.back().blocks.end(), blocks.begin(), blocks.end());
        else
            turns.push_back({i, role, std::move(blocks)});
    }

    // Collects every tool_use id across the whole conversation, so reusing an id in a later
    // assistant turn is refused.
    std::set<std::string> useIDs;
    for (size_t t = 0; t < turns.size(); ++t) {
        const Turn& turn = turns[t];
        if (turn.role == "assistant") {
            std::vector<std::string> ids;
            for (const auto& b : turn.blocks)
                if (b.value("type", "") == "tool_use") {
                    if (!useIDs.insert(b["id"].get<std::string>()).second)
                        return at("messages", turn.index) + ": `tool_use` ids must be unique";
                    ids.push_back(b["id"].get<std::string>());
                }
            if (ids.empty()) continue;
            std::set<std::string> answered;
            // Answers are only looked for in the next turn. For example, if an assistant turn uses
            // a and b and the next user turn holds a result only for a, the request is refused
            // listing "b".
            if (t + 1 < turns.size())
                for (const auto& b : turns[t + 1].blocks)
                    if (b.value("type", "") == "tool_result") answered.insert(b.value("tool_use_id", ""));
            std::vector<std::string> missing;
            for (const auto& id : ids)
                if (!answered.count(id)) missing.push_back(id);
            // The error points at the next turn's first message, or at the assistant turn itself
            // when it is the last turn.
            if (!missing.empty())
                return at("messages", t + 1 < turns.size() ? turns[t + 1].index : turn.index) +
                       ": `tool_use` ids were found without `tool_result` blocks immediately after: " + joined(missing) +
                       ". Each `tool_use` block must have a corresponding `tool_result` block in the next message.";
            continue;
        }
        // The ids called by the previous turn are collected only when that turn used tools. For a
        // first turn the set stays empty, so any tool_result there is refused.
        std::set<std::string> called;
        if (t > 0)
            for (const auto& b : turns[t - 1].blocks)
                if (b.value("type", "") == "tool_use") called.insert(b["id"].get<std::string>());
        std::set<std::string> results;
        bool sawOther = false;
        // Every result must answer a tool_use id called in the previous turn, and no id may be
        // answered twice. All results must also come before any other block.
        for (const auto& b : turn.blocks) {
            if (b.value("type", "") != "tool_result") {
                sawOther = true;
                continue;
            }
            const std::string id = b.value("tool_use_id", "");
            if (!called.count(id))
                return at("messages", turn.index) + ": unexpected `tool_use_id` found in `tool_result` blocks: " + id +
                       ". Each `tool_result` block must have a corresponding `tool_use` block in the previous message.";
            if (!results.insert(id).second)
                return at("messages", turn.index) + ": each `tool_use` must have a single result. Found multiple "
                       "`tool_result` blocks with id: " + id;
            // This runs after the id checks, so in [text, tool_result with an unknown id] the
            // unknown id is reported rather than the ordering.
            if (sawOther)
                return at("messages", turn.index) + ": `tool_result` blocks must come first in the message content, "
                       "before any other content";
        }
    }
    return std::nullopt;
}

std::optional<std::string> geminiRefusal(const Value& body, bool signaturesRequired) {
    if (!body.is_object()) return "Invalid JSON payload received.";
    static const std::set<std::string> allowed = {"contents",          "tools",            "toolConfig",
                                                  "safetySettings",    "systemInstruction", "generationConfig",
                                                  "cachedContent"};
    // Unknown keys are refused at the top level, and again inside generationConfig against its own
    // list of fields.
    if (auto r = unknownKey(body, allowed, "Invalid JSON payload received. Unknown name \"", "\": Cannot find field."))
        return r;
    if (const Value* config = json::objectMember(body, "generationConfig")) {
        static const std::set<std::string> fields = {"temperature", "topP", "topK", "maxOutputTokens",
                                                     "stopSequences", "candidateCount", "responseMimeType",
                                                     "thinkingConfig", "seed"};
        if (auto r = unknownKey(*config, fields, "Invalid JSON payload received. Unknown name \"",
                                "\" at 'generation_config': Cannot find field."))
            return r;
        if (config->contains("temperature")) {
            const double t = (*config)["temperature"].get<double>();
            // Valid values run from 0 to 2 inclusive.
            if (t < 0 || t > 2) return "* GenerateContentRequest.generation_config.temperature: must be in [0, 2]";
        }
    }
    if (const Value* tools = json::arrayMember(body, "tools")) {
        for (size_t t = 0; t < tools->size(); ++t) {
            const Value* declarations = json::arrayMember((*tools)[t], "functionDeclarations");
            // Tool entries without functionDeclarations are skipped.
            if (!declarations) continue;
            for (size_t i = 0; i < declarations->size(); ++i) {
                const Value& d = (*declarations)[i];
                const std::string where = "* GenerateContentRequest.tools[" + std::to_string(t) +
                                          "].function_declarations[" + std::to_string(i) + "]";
                // Unlike the other two rule sets, names here must start with a letter or
                // underscore, and the limit is 63 characters.
                if (!wordName(d.value("name", ""), 63, true))
                    return where + ".name: Invalid function name. Must start with a letter or an underscore. Must be "
                                   "a-z, A-Z, 0-9, or contain underscores and dashes, with a maximum length of 63.";
                const Value* params = json::objectMember(d, "parameters");
                if (!params) continue;
                const Value* properties = json::objectMember(*params, "properties");
                // A parameters object of type "OBJECT" needs non-empty properties. Each name
                // listed in required must also be a key of properties.
                if (params->value("type", "") == "OBJECT" && (!properties || properties->empty()))
                    return where + ".parameters.properties: should be non-empty for OBJECT type";
                if (const Value* required = json::arrayMember(*params, "required"))
                    for (size_t r = 0; r < required->size(); ++r)
                        if (!properties || !properties->contains((*required)[r].get<std::string>()))
                            return where + ".parameters.required[" + std::to_string(r) + "]: property is not defined";
            }
        }
    }
    if (const Value* system = json::objectMember(body, "systemInstruction")) {
        const Value* parts = json::arrayMember(*system, "parts");
        // When present, systemInstruction must hold a non-empty parts array.
        if (!parts || parts->empty()) return "* GenerateContentRequest.system_instruction.parts: contents.parts must not be empty.";
    }

    const Value* contents = json::arrayMember(body, "contents");
    if (!contents || contents->empty()) return "* GenerateContentRequest.contents: contents is not specified";
    // Collects the value under `kind` from each part that has it. For example, parts [{text:"hi"},
    // {functionCall:{…}}] with kind "text" give ["hi"].
    auto partsOf = [](const Value& c, const char* kind) {
        std::vector<Value> out;
        for (const auto& p : c["parts"])
            if (p.contains(kind)) out.push_back(p[kind]);
        return out;
    };
    // The current turn begins with the last words of the user.
    size_t turnStart = 0;
    // turnStart is the index of the last user content that has any text part. It stays 0 when no
    // such content exists.
    for (size_t i = 0; i < contents->size(); ++i)
        if ((*contents)[i].value("role", "") == "user" && !partsOf((*contents)[i], "text").empty()) turnStart = i;
    for (size_t i = 0; i < contents->size(); ++i) {
        const Value& c = (*contents)[i];
        const std::string role = c.value("role", "");
        if (role != "user" && role != "model") return "Please use a valid role: user, model.";
        // Only model contents after turnStart are checked. Within each, only the first
        // functionCall part must carry a thoughtSignature, because position++ == 0 holds only
        // once. The reported position is one-based: with user text at index 0 and an unsigned call
        // at index 1, the message says position 2.
        if (signaturesRequired && role == "model" && i > turnStart) {
            size_t position = 0;
            for (const auto& p : c.value("parts", Value::array()))
                if (p.contains("functionCall") && position++ == 0 && !p.contains("thoughtSignature"))
                    return "Function call is missing a thought_signature in functionCall parts. This is required for "
                           "tools to work correctly. Additional data, function call `default_api:" +
                           p["functionCall"].value("name", "") + "` , position " + std::to_string(i + 1) + ".";
        }
        const Value* parts = json::arrayMember(c, "parts");
        // This check follows the signature check, so an unsigned call is reported before an empty
        // parts list in a later content.
        if (!parts || parts->empty())
            return "* GenerateContentRequest.contents[" + std::to_string(i) + "].parts: contents.parts must not be empty.";
        // Any part whose text is the empty string refuses the whole request.
        for (const auto& p : *parts)
            if (p.contains("text") && p["text"].get<std::string>().empty())
                return "Unable to submit request because it has an empty text parameter. Add a value to the "
                       "parameter and try again.";
        // Two contents in a row with the same role are refused.
        if (i > 0 && (*contents)[i - 1].value("role", "") == role)
            return "Please ensure that multiturn requests alternate between user and model.";

        const auto calls = partsOf(c, "functionCall");
        const auto responses = partsOf(c, "functionResponse");
        if (!calls.empty()) {
            // Contents holding calls must directly follow a user content.
            const bool afterUser = i > 0 && (*contents)[i - 1].value("role", "") == "user";
            if (!afterUser)
                return "Please ensure that function call turn comes immediately after a user turn or after a function "
                       "response turn.";
            // Answers are checked only when a content follows the calls. Calls in the last content
            // pass unanswered.
            if (i + 1 < contents->size()) {
                const auto answers = partsOf((*contents)[i + 1], "functionResponse");
                if (answers.size() != calls.size())
                    return "Please ensure that the number of function response parts is equal to the number of "
                           "function call parts of the function call turn.";
                // Response names are matched against call names as a multiset. For example, calls
                // f, f, g answered by f, g, g are refused, because the second g finds no call
                // left.
                std::multiset<std::string> names;
                for (const auto& call : calls) names.insert(call.value("name", ""));
                for (const auto& answer : answers) {
                    auto it = names.find(answer.value("name", ""));
                    if (it == names.end())
                        return "Please ensure that the function response names match the function call names of the "
                               "function call turn.";
                    names.erase(it);
                }
            }
        }
        if (!responses.empty()) {
            // A content holding responses must directly follow a content holding calls. Each of
            // its responses must carry an object under "response".
            const bool afterCalls = i > 0 && !partsOf((*contents)[i - 1], "functionCall").empty();
            if (!afterCalls) return "Please ensure that function response turn comes immediately after a function call turn.";
            for (const auto& r : responses)
                if (!r.contains("response") || !r["response"].is_object())
                    return "* GenerateContentRequest.contents[" + std::to_string(i) +
                           "].parts.function_response.response: must be an object";
        }
    }
    return std::nullopt;
}

} // namespace vivirov::test
