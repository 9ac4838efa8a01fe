#include "VivirovVizivurad/Core/Browser/BrowserHub.h"

#include "VivirovVizivurad/Core/Browser/GlassBrowserModel.h"
#include "VivirovVizivurad/Core/EngineHost/GuiHandoff.h"

namespace vivirov {

namespace {

using Life = GuiLife<GlassBrowserModel>;

template <class T>
using Reply = std::function<void(std::optional<T>)>;

// Runs `work` with the model on the GUI thread and waits for the answer it
// hands to its reply. There is none when the model is gone, when the app
// quits first, or on the GUI thread itself when the answer would come only
// later: the GUI thread never waits (it uses the continuation forms).
template <class T>
std::optional<T> await(const Life::Weak& weak, std::function<void(GlassBrowserModel&, Reply<T>)> work) {
    if (weak.expired()) return std::nullopt;
    auto answer = GuiHandoff::await<std::optional<T>>([weak, work](Reply<T> reply) {
        auto* model = Life::resolve(weak);
        if (!model) return reply(std::nullopt);
        work(*model, reply);
    });
    return answer.value_or(std::nullopt);
}

std::string pageText(std::optional<std::string> answer) {
    if (!answer) return BrowserHub::noBrowserText;
    return answer->empty() ? BrowserHub::noTextYet : *answer;
}

} // namespace

const std::shared_ptr<BrowserHub>& BrowserHub::shared() {
    static const std::shared_ptr<BrowserHub> hub = std::make_shared<BrowserHub>();
    return hub;
}

void BrowserHub::attach(GlassBrowserModel& model) {
    std::lock_guard guard(lock_);
    model_ = model.weakSelf();
}

Life::Weak BrowserHub::model() const {
    std::lock_guard guard(lock_);
    return model_;
}

std::string BrowserHub::navigate(const std::string& target) {
    // The name lookup here, on the tool's thread, not on the GUI thread.
    if (std::string refusal = GlassBrowserModel::refusalOf(target); !refusal.empty()) return refusal;
    auto answer = await<std::string>(model(), [target](GlassBrowserModel& m, Reply<std::string> reply) {
        reply(m.navigate(target));
    });
    return answer.value_or(noBrowserText);
}

std::string BrowserHub::refresh() {
    auto answer = await<std::string>(
        model(), [](GlassBrowserModel& m, Reply<std::string> reply) { reply(m.reloadPage()); });
    return answer.value_or(noBrowserText);
}

std::string BrowserHub::extractText() {
    return pageText(await<std::string>(model(), [](GlassBrowserModel& m, Reply<std::string> reply) {
        m.extractText([reply](std::string text) { reply(std::move(text)); });
    }));
}

void BrowserHub::extractText(std::function<void(std::string)> done) {
    auto* m = Life::resolve(model());
    if (!m) return done(noBrowserText);
    m->extractText([done = std::move(done)](std::string text) { done(pageText(std::move(text))); });
}

std::optional<bool> BrowserHub::refreshIfShowing(const std::string& filePath) {
    return await<bool>(model(),
                       [filePath](GlassBrowserModel& m, Reply<bool> reply) { reply(m.refreshIfShowing(filePath)); });
}

} // namespace vivirov
