/*
 * The server hands each request to handle, which, under one lock, counts it, parses its body,
 * checks path, query and credentials for the chosen API, and then asks the matching CloudRules
 * function for a refusal. A request that passes consumes the next scripted answer in the order
 * answerWithCalls and answerWithText queued them, and stream renders that answer as the API's
 * server-sent events. Every failure goes through refuse, which records it with the request's
 * number and answers HTTP 400 in that API's error shape. Scripted tool names are turned into the
 * names the request declared by matching tool descriptions.
 */
#include "tests/support/CloudStandIn.h"

#include "tests/support/CloudRules.h"

namespace vivirov::test {

namespace {

using json::Value;

// One SSE frame: a single data line holding the JSON, ended by a blank line; namedEvent adds an
// event line and copies the same type into the payload, the shape the Anthropic branch streams.
std::string event(const Value& data) { return "data: " + json::dump(data) + "\n\n"; }
std::string namedEvent(const std::string& type, Value data) {
    data["type"] = type;
    return "event: " + type + "\n" + event(data);
}

// The declared tools of a request: description to declared name.
std::vector<std::pair<std::string, std::string>> declared(CloudAPI api, const Value& body) {
    std::vector<std::pair<std::string, std::string>> out;
    const Value* tools = json::arrayMember(body, "tools");
    if (!tools) return out;
    // OpenAI nests each tool under "function", Anthropic lists tools flat, and the remaining API
    // groups several under functionDeclarations; a tool without the expected shape adds nothing,
    // and a missing description or name becomes an empty string.
    for (const auto& t : *tools) {
        if (api == CloudAPI::openAI) {
            if (const Value* f = json::objectMember(t, "function")) out.emplace_back(f->value("description", ""), f->value("name", ""));
        } else if (api == CloudAPI::anthropic) {
            out.emplace_back(t.value("description", ""), t.value("name", ""));
        } else if (const Value* list = json::arrayMember(t, "functionDeclarations")) {
            for (const auto& d : *list) out.emplace_back(d.value("description", ""), d.value("name", ""));
        }
    }
    return out;
}

} // namespace

// server_ is the last member, so it is constructed after, and destroyed before, every field the
// handler reads through this.
CloudStandIn::CloudStandIn(CloudAPI api, std::vector<ToolSchema> tools) : api_(api), tools_(std::move(tools)) {
    server_.setHandler([this](const RecordedRequest& request) { return handle(request); });
}

// Each request that passes every check consumes exactly one queued answer, in order; the lock
// matters because handle reads answers_ under the same mutex.
void CloudStandIn::answerWithCalls(std::vector<Call> calls) {
    std::lock_guard lock(mutex_);
    answers_.push_back({std::move(calls), {}});
}

void CloudStandIn::answerWithText(std::string text) {
    std::lock_guard lock(mutex_);
    answers_.push_back({{}, std::move(text)});
}

std::vector<std::string> CloudStandIn::refusals() const {
    std::lock_guard lock(mutex_);
    return refusals_;
}

// An unparseable body becomes a default Value instead of being dropped, so index i still matches
// request i + 1.
std::vector<Value> CloudStandIn::bodies() const {
    std::vector<Value> out;
    for (const auto& r : server_.requests()) out.push_back(json::parse(r.body).value_or(Value()));
    return out;
}

// Called only from handle with mutex_ held and requests_ already counted, so the third request is
// logged as "request 3: ...". Gemini leaves the switch and shares the final error shape.
ScriptedResponse CloudStandIn::refuse(const std::string& message) {
    refusals_.push_back("request " + std::to_string(requests_) + ": " + message);
    switch (api_) {
    case CloudAPI::openAI:
        return ScriptedResponse::json(
            400, json::dump({{"error", {{"message", message}, {"type", "invalid_request_error"}, {"param", nullptr},
                                        {"code", nullptr}}}}));
    case CloudAPI::anthropic:
        return ScriptedResponse::json(
            400, json::dump({{"type", "error"}, {"error", {{"type", "invalid_request_error"}, {"message", message}}}}));
    case CloudAPI::gemini:
        break;
    }
    return ScriptedResponse::json(
        400, json::dump({{"error", {{"code", 400}, {"message", message}, {"status", "INVALID_ARGUMENT"}}}}));
}

ScriptedResponse CloudStandIn::handle(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    ++requests_;
    const auto body = json::parse(request.body);
    if (!body) return refuse("We could not parse the JSON body of your request.");
    std::optional<std::string> refusal;
    switch (api_) {
    case CloudAPI::openAI:
        if (request.path() != "/v1/chat/completions") return refuse("unknown path " + request.path());
        // rfind at position 0 is a prefix test; a missing header turns into an empty string and
        // fails it.
        if (request.header("authorization").value_or("").rfind("Bearer ", 0) != 0)
            return refuse("You didn't provide an API key.");
        refusal = openAIRefusal(*body);
        break;
    case CloudAPI::anthropic:
        if (request.path() != "/v1/messages") return refuse("unknown path " + request.path());
        if (!request.header("x-api-key") || !request.header("anthropic-version"))
            return refuse("x-api-key and anthropic-version are required");
        refusal = anthropicRefusal(*body);
        break;
    case CloudAPI::gemini:
        // Only the streaming method with alt=sse and a key in the query is served; a path naming a
        // gemini-3 model switches on the thought-signature rule.
        if (request.path().find(":streamGenerateContent") == std::string::npos ||
            request.query().find("alt=sse") == std::string::npos || request.query().find("key=") == std::string::npos)
            return refuse("unknown method " + request.target);
        refusal = geminiRefusal(*body, request.path().find("/models/gemini-3") != std::string::npos);
        break;
    }
    if (refusal) return refuse(*refusal);
    // More requests than scripted answers get a refusal rather than an out-of-range read.
    if (next_ >= answers_.size()) return refuse("stand-in: no answer scripted for this request");
    try {
        // next_ advances before stream runs, so an answer whose rendering throws is still
        // consumed, and the next request gets the following answer.
        return ScriptedResponse::sse(stream(answers_[next_++], *body));
    } catch (const std::exception& e) {
        return refuse(std::string("stand-in: ") + e.what());
    }
}

std::string CloudStandIn::stream(const Answer& answer, const Value& body) {
    const auto names = declared(api_, body);
    // A call marked as not offered keeps its raw name. Otherwise the tool is found in tools_ by
    // name, and the request's declared entry with the same description supplies the name: a tool
    // "read_file" described "Reads a file", declared by the client as "fs_read", is answered as
    // "fs_read". No match throws, and handle turns that into a refusal.
    auto declaredName = [&](const Call& call) {
        if (!call.offered) return call.tool;
        for (const auto& t : tools_)
            if (t.name == call.tool)
                for (const auto& [description, name] : names)
                    if (description == t.description) return name;
        throw std::runtime_error("the request did not offer " + call.tool);
    };
    std::string sse;
    switch (api_) {
    case CloudAPI::openAI: {
        for (size_t i = 0; i < answer.calls.size(); ++i) {
            const auto& c = answer.calls[i];
            sse += event({{"choices", {{{"index", 0},
                                        {"delta", {{"tool_calls", {{{"index", i},
                                                                    {"id", "call_" + std::to_string(++callCounter_)},
                                                                    {"type", "function"},
                                                                    {"function", {{"name", declaredName(c)},
                                                                                  {"arguments", json::dump(c.args)}}}}}}}}}}}});
        }
        if (!answer.text.empty())
            sse += event({{"choices", {{{"index", 0}, {"delta", {{"content", answer.text}}}}}}});
        sse += event({{"choices", {{{"index", 0}, {"delta", Value::object()},
                                    {"finish_reason", answer.calls.empty() ? "stop" : "tool_calls"}}}},
                      {"usage", {{"prompt_tokens", 100}, {"completion_tokens", 10}}}});
        return sse + "data: [DONE]\n\n";
    }
    case CloudAPI::anthropic: {
        sse += namedEvent("message_start", {{"message", {{"id", "msg_1"}, {"role", "assistant"}, {"content", Value::array()},
                                                         {"usage", {{"input_tokens", 100}, {"output_tokens", 1}}}}}});
        // index numbers the content blocks: text, when present, takes block 0 and calls follow, so
        // text plus two calls yields blocks 0, 1 and 2. Each call's input arrives whole in one
        // input_json_delta, after a start block with an empty input.
        int index = 0;
        if (!answer.text.empty()) {
            sse += namedEvent("content_block_start", {{"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}});
            sse += namedEvent("content_block_delta", {{"index", index}, {"delta", {{"type", "text_delta"}, {"text", answer.text}}}});
            sse += namedEvent("content_block_stop", {{"index", index++}});
        }
        for (const auto& c : answer.calls) {
            sse += namedEvent("content_block_start",
                              {{"index", index},
                               {"content_block", {{"type", "tool_use"}, {"id", "toolu_0" + std::to_string(++callCounter_)},
                                                  {"name", declaredName(c)}, {"input", Value::object()}}}});
            sse += namedEvent("content_block_delta",
                              {{"index", index}, {"delta", {{"type", "input_json_delta"}, {"partial_json", json::dump(c.args)}}}});
            sse += namedEvent("content_block_stop", {{"index", index++}});
        }
        sse += namedEvent("message_delta", {{"delta", {{"stop_reason", answer.calls.empty() ? "end_turn" : "tool_use"}}},
                                            {"usage", {{"output_tokens", 10}}}});
        return sse + namedEvent("message_stop", Value::object());
    }
    case CloudAPI::gemini:
        break;
    }
    // A single event carries the whole answer, text part first, and finishReason is STOP whether
    // or not calls were made.
    Value parts = Value::array();
    if (!answer.text.empty()) parts.push_back({{"text", answer.text}});
    for (const auto& c : answer.calls) {
        Value part = {{"functionCall", {{"name", declaredName(c)}, {"args", c.args}}}};
        // As the service does: the first call of an answer carries its signature.
        if (&c == &answer.calls.front()) part["thoughtSignature"] = "sig-" + std::to_string(++callCounter_);
        parts.push_back(std::move(part));
    }
    return event({{"candidates", {{{"content", {{"role", "model"}, {"parts", parts}}}, {"finishReason", "STOP"}}}},
                  {"usageMetadata", {{"promptTokenCount", 100}, {"candidatesTokenCount", 10}}}});
}

} // namespace vivirov::test
