/*
 * Runs the research_swarm pass against a local chat-completions server. It splits the perspective
 * list into angles, narrows their number by swap readings, picks the endpoint by health probe, and
 * asks each angle one short question. The answers are gathered into a report with a header and one
 * section per angle. Environment supplies the swap readings, the probe and the request timeout, so
 * they can be replaced. Angles are asked one after another, or, when swap allows it and there are
 * at least two angles, on one thread each, with sections added in the order the answers arrive.
 */
#include "VivirovVizivurad/Core/HostTools/LocalResearchSwarm.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "VivirovKit/Agentic/SwapGuard.h"
#include "VivirovKit/Fleet/HealthProbe.h"
#include "VivirovKit/Fleet/LocalServerPorts.h"
#include "VivirovKit/Fleet/ModelRouter.h"
#include "VivirovKit/Providers/HTTPSession.h"
#include "VivirovKit/Support/Json.h"
#include "VivirovKit/Support/Regex.h"
#include "VivirovKit/Support/Text.h"

namespace vivirov {

namespace {

// The model is sent in the request body, and the label appears in the report header.
struct Endpoint {
    std::string baseURL;
    std::string model;
    std::string label;
};

// The multi-drafter server when it answers its health probe, else the main
// local server.
Endpoint chooseEndpoint(const LocalResearchSwarm::Environment& environment) {
    // Both ports go through LocalServerPorts::resolve, so the URL uses the resolved port rather
    // than the literal one.
    if (environment.probe(HealthProbe::healthURL(8095)))
        return {"http://127.0.0.1:" + std::to_string(LocalServerPorts::resolve(8095)), "rozazu-rizeru-27b", "rozazu"};
    return {"http://127.0.0.1:" + std::to_string(LocalServerPorts::resolve(8080)), "rizeru-qwen3.6-27b",
            "rizeru-direct"};
}

std::string trimSpacesAndTabs(std::string_view piece) {
    const size_t begin = piece.find_first_not_of(" \t");
    // A piece of only spaces and tabs trims to "" and is then dropped by angles.
    if (begin == std::string_view::npos) return {};
    const size_t end = piece.find_last_not_of(" \t");
    return std::string(piece.substr(begin, end - begin + 1));
}

std::string askAngle(const Endpoint& endpoint, const std::string& angle, const std::string& question,
                     double timeout, std::stop_token stop) {
    HTTPRequest request;
    request.method = "POST";
    request.url = endpoint.baseURL + "/v1/chat/completions";
    // An unsupported URL returns before any request is made.
    if (!HTTPSession::isSupportedURL(request.url)) return "error: encode";
    const std::string prompt =
        "In 80 words max, research angle [" + angle + "] for: " + question + ". Facts only, no preamble.";
    request.headers = {{"Content-Type", "application/json"}};
    request.body = json::dump(json::Value{
        {"model", endpoint.model},
        {"messages", json::Value::array({json::Value{{"role", "user"}, {"content", prompt}}})},
        {"max_tokens", 200},
        {"temperature", 0.3},
        {"stream", false},
        {"chat_template_kwargs", json::Value{{"enable_thinking", false}}},
    });
    // The same value bounds both the idle interval and the whole request.
    request.timeoutInterval = timeout;
    request.totalTimeout = timeout;

    std::string body;
    try {
        HTTPSession session;
        // The status callback accepts every status, and the body is gathered whole before it is
        // parsed.
        session.perform(
            request, stop, [](int) { return true; },
            [&](std::string_view bytes) { body.append(bytes); return true; });
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
    // The status is not looked at: an error object reads as a bad response.
    return LocalResearchSwarm::answerFromBody(body);
}

} // namespace

LocalResearchSwarm::Environment LocalResearchSwarm::Environment::live() {
    return {[] { return SwapGuard::usedMB(); }, [](const std::string& url) { return ModelRouter::probe(url); }};
}

std::vector<std::string> LocalResearchSwarm::angles(const std::string& perspectives) {
    std::vector<std::string> result;
    size_t start = 0;
    // Using <= lets the piece after the last comma be read even when it is empty. So "a, ,b,"
    // gives {"a","b"}, and text with no non-blank pieces falls back to the three defaults.
    while (start <= perspectives.size()) {
        size_t comma = perspectives.find(',', start);
        if (comma == std::string::npos) comma = perspectives.size();
        std::string piece = trimSpacesAndTabs(std::string_view(perspectives).substr(start, comma - start));
        if (!piece.empty()) result.push_back(std::move(piece));
        start = comma + 1;
    }
    if (result.empty()) result = {"history", "market", "risks"};
    return result;
}

std::string LocalResearchSwarm::answerFromBody(const std::string& body) {
    json::Value document;
    // A body that fails nestsWithin is rejected before it is handed to the parser.
    if (!json::nestsWithin(body)) return "error: bad response";
    try {
        document = json::Value::parse(body);
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
    if (!document.is_object()) return "error: bad response";
    const json::Value* choices = json::arrayMember(document, "choices");
    // Only the first choice is read, and it must be an object.
    if (!choices || choices->empty() || !(*choices)[0].is_object()) return "error: bad response";
    const json::Value* message = json::objectMember((*choices)[0], "message");
    if (!message) return "error: bad response";
    auto content = json::stringMember(*message, "content");
    if (!content) return "error: bad response";
    // The pattern is compiled once and non-greedily strips every <think>…</think> block in any
    // letter case. If the pattern is invalid, the content is kept as it came.
    static const Regex think("(?is)<think>[\\s\\S]*?</think>\\s*");
    std::string answer = think.isValid() ? think.replaceAll(*content, "") : *content;
    return text::trimmed(answer);
}

LocalResearchSwarm::LocalResearchSwarm(Environment environment) : environment_(std::move(environment)) {}

std::string LocalResearchSwarm::runResearchSwarm(const std::string& query, const std::string& perspectives,
                                                 std::stop_token stop) {
    const Environment& environment = environment_;
    const std::string question = text::trimmed(query);
    if (question.empty()) return "error: empty query";

    const auto firstReading = environment.usedSwapMB();
    // Above 6000 the pass is refused outright; a missing reading does not refuse.
    if (firstReading && *firstReading > 6000)
        return "error: swap pressure critical (" + SwapGuard::statusLine(firstReading) +
               "). research_swarm disabled. Answer without swarm or free RAM first.";

    std::vector<std::string> chosen = angles(perspectives);
    // A fresh reading: pressure that rose since the first narrows the pass.
    const auto reading = environment.usedSwapMB();
    chosen.resize(size_t(SwapGuard::maxPerspectives(int(chosen.size()), reading)));
    // And one more for the parallelism and the header, as each question reads afresh.
    const auto latest = environment.usedSwapMB();
    // Parallel mode needs the latest reading to allow it and at least two angles, since a single
    // angle gains nothing from a thread.
    const bool parallel = SwapGuard::allowParallelTools(latest) && chosen.size() >= 2;

    const Endpoint endpoint = chooseEndpoint(environment);
    std::string report = "swarm: " + std::to_string(chosen.size()) + " perspectives via " + endpoint.label +
                         " parallel=" + (parallel ? "true" : "false") + " " + SwapGuard::statusLine(latest);
    auto addSection = [&](const std::string& angle, const std::string& answer) {
        report += "\n\n### " + angle + "\n" + answer;
    };

    if (!parallel) {
        // In serial mode the sections follow the order of the angles.
        for (const auto& angle : chosen) addSection(angle, askAngle(endpoint, angle, question, environment.requestTimeout, stop));
        return report;
    }
    // One thread per angle; sections are added by this thread alone, in the
    // order the answers arrive.
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::pair<std::string, std::string>> done;
    // The workers are declared after the mutex, the condition variable and the queue, so they are
    // destroyed first. Their join happens while those objects still exist.
    std::vector<std::jthread> workers;
    for (const auto& angle : chosen)
        workers.emplace_back([&, angle] {
            std::string answer = askAngle(endpoint, angle, question, environment.requestTimeout, stop);
            std::lock_guard lock(mutex);
            done.emplace_back(angle, std::move(answer));
            arrived.notify_one();
        });
    // Each worker pushes exactly one answer, so waiting for chosen.size() answers collects them
    // all before return.
    for (size_t collected = 0; collected < chosen.size(); ++collected) {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return !done.empty(); });
        auto [angle, answer] = std::move(done.front());
        done.pop_front();
        // The lock is released before the section is appended, so workers are not held up by
        // report building.
        lock.unlock();
        addSection(angle, answer);
    }
    return report;
}

} // namespace vivirov
