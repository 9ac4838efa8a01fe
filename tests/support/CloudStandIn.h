#pragma once
// A stand-in for one cloud chat API on the loopback interface: it checks
// every request by the service's rules (CloudRules) and refuses a broken one
// with HTTP 400 in the service's own error shape; a request it takes gets the
// next scripted answer, streamed as the service streams: calls to tools, or
// a text. Calls are scripted by the tools' own names and answered by the
// names the request declared for them, as a model does.
#include <mutex>
#include <string>
#include <vector>

#include "VivirovKit/Providers/ProviderTypes.h"
#include "VivirovKit/Support/Json.h"
#include "tests/support/HttpTestServer.h"

namespace vivirov::test {

enum class CloudAPI { openAI, anthropic, gemini };

class CloudStandIn {
public:
    struct Call {
        std::string tool; // the tool's own name
        json::Value args;
        bool offered = true; // false: a name the request never offered, sent as it is

    };

    // `tools`: the list the client offers, by which scripted calls find the
    // names a request declared (matched by description).
    CloudStandIn(CloudAPI api, std::vector<ToolSchema> tools);

    std::string baseURL() const { return server_.baseURL(); }
    // The same server by a spelling the clients do not take for this
    // computer, so a client asks it as it would a server elsewhere.
    std::string elsewhereBaseURL() const { return "http://127.1:" + std::to_string(server_.port()); }

    void answerWithCalls(std::vector<Call> calls);
    void answerWithText(std::string text);

    // The refusals given so far, each with its request's number (from 1).
    std::vector<std::string> refusals() const;
    // The bodies of every request, in order.
    std::vector<json::Value> bodies() const;

private:
    struct Answer {
        std::vector<Call> calls;
        std::string text;
    };
    ScriptedResponse handle(const RecordedRequest& request);
    ScriptedResponse refuse(const std::string& message);
    std::string stream(const Answer& answer, const json::Value& body);

    const CloudAPI api_;
    const std::vector<ToolSchema> tools_;
    mutable std::mutex mutex_;
    std::vector<Answer> answers_;
    size_t next_ = 0;
    int requests_ = 0;
    int callCounter_ = 0;
    std::vector<std::string> refusals_;
    HttpTestServer server_;
};

} // namespace vivirov::test
