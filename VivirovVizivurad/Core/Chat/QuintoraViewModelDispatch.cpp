// The co-work queue's runner: the controller's provider, tools and
// permission card drive one dispatch through an agent loop.
#include <condition_variable>
#include <mutex>

#include "VivirovKit/Support/Clock.h"
#include "VivirovKit/Tools/CapabilityManifest.h"
#include "VivirovKit/Tools/ToolRegistry.h"
#include "VivirovVizivurad/Core/Chat/PermissionAsker.h"
#include "VivirovVizivurad/Core/Chat/ProviderGeneration.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/HostTools/ToolExecutionManager.h"
#include "VivirovVizivurad/Core/Chat/VMPermissionGate.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchRun.h"
#include "VivirovVizivurad/Core/Activity/AgentActivityModel.h"

namespace vivirov {

namespace {

using Life = GuiLife<QuintoraViewModel>;

struct SetupHandoff {
    std::mutex mutex;
    std::condition_variable_any ready;
    bool answered = false;
    std::optional<DispatchRun::Setup> setup;
};

} // namespace

void QuintoraViewModel::runDispatch(Life::Weak weak, const Dispatch& dispatch, std::stop_token stop) {
    // What the run needs of the controller is read on the GUI thread; the
    // wait ends early on a stop, so the queue may join this thread there.
    auto handoff = std::make_shared<SetupHandoff>();
    const UUID id = dispatch.id;
    postToGui([weak, handoff, id, asker = PermissionAsker::ofJob(dispatch.objective)] {
        std::optional<DispatchRun::Setup> setup;
        if (auto* vm = Life::resolve(weak)) {
            auto provider = vm->router_->current();
            DispatchRun::Setup made;
            made.provider = provider;
            // Lent: the controller's end waits for the run's calls as well as its thread.
            made.registry = vm->toolLease_.lend(*vm->toolRegistry_);
            // The job's line says when a call waits for the user, and when it runs.
            auto setActivity = [weak, id](std::string activity) {
                if (auto* vm = Life::resolve(weak))
                    vm->dispatchManager_->update(id, [&](Dispatch& job) { job.activity = activity; });
            };
            made.gate = vm->makePermissionGate(
                [setActivity](const std::string& label) {
                    postToGui([setActivity, label] { setActivity("Running " + label); });
                },
                [setActivity](const std::string& label) { setActivity(Dispatch::awaitingApproval(label)); }, asker);
            made.manifest = CapabilityManifest::build(*vm->toolRegistry_, true, vm->webSearchEnabled_, false,
                                                      turn::sendsImages() && provider->supportsVision(),
                                                      provider->id(),
                                                      provider->displayName());
            made.sandboxNote = [executor = vm->toolExecutor_](const std::string& owner) {
                return executor ? executor->sandboxNote(owner) : std::string();
            };
            made.maxIterations =
                DispatchRun::iterationLimit(vm->permissionMode_ == PermissionMode::god, vm->continuousMode_);
            made.temperature = vm->router_->sampling().temperature;
            setup = std::move(made);
        }
        std::lock_guard lock(handoff->mutex);
        handoff->setup = std::move(setup);
        handoff->answered = true;
        handoff->ready.notify_all();
    });
    std::optional<DispatchRun::Setup> setup;
    {
        std::unique_lock lock(handoff->mutex);
        handoff->ready.wait(lock, stop, [&] { return handoff->answered; });
        setup = std::move(handoff->setup);
    }
    if (!setup) {
        // Stopped before the run began, or the controller is gone.
        postToGui([weak, id = dispatch.id] {
            if (auto* vm = Life::resolve(weak))
                vm->dispatchManager_->update(id, [](Dispatch& job) {
                    job.status = Dispatch::Status::cancelled;
                    job.activity = "Cancelled";
                    job.finishedAt = Clock::current().wallSeconds();
                });
        });
        return;
    }

    DispatchRun::Outlets outlets;
    outlets.manager = [weak]() -> DispatchManager* {
        auto* vm = Life::resolve(weak);
        return vm ? vm->dispatchManager_.get() : nullptr;
    };
    outlets.feed = [weak](const AgentEvent& event) {
        if (auto* vm = Life::resolve(weak)) vm->activity_.feed(event);
    };
    outlets.accumulate = [weak](const std::string& providerID, const TokenUsage& usage) {
        if (auto* vm = Life::resolve(weak)) vm->router_->accumulate(providerID, usage);
    };
    DispatchRun::run(dispatch, std::move(*setup), std::move(outlets), stop);
}

} // namespace vivirov
