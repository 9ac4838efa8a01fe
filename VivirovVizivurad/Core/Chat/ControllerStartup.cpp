/*
 * Runs the services' blocking prepare() on a worker thread, then posts the controller's
 * construction to the GUI thread. The worker and the posted closure hold State by shared_ptr, so
 * both may outlive this object. The destructor's abandoned flag stops a closure that has not run
 * yet.
 */
#include "VivirovVizivurad/Core/Chat/ControllerStartup.h"

#include <atomic>

#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Core/Chat/ServicesFactory.h"

namespace vivirov {

struct ControllerStartup::State {
    std::shared_ptr<ServicesFactory> services;
    Ready onReady;
    std::atomic<bool> abandoned{false};
};

ControllerStartup::ControllerStartup(std::shared_ptr<ServicesFactory> services, Ready onReady)
    : state_(std::make_shared<State>()) {
    state_->services = std::move(services);
    state_->onReady = std::move(onReady);
    worker_ = std::jthread([state = state_] {
        state->services->prepare();
        postToGui([state] {
            // This runs on the GUI thread, possibly after the destructor has set the flag.
            if (state->abandoned) return;
            state->onReady(std::make_unique<QuintoraViewModel>(*state->services));
        });
    });
}

ControllerStartup::~ControllerStartup() {
    state_->abandoned = true;
    if (worker_.joinable()) worker_.join();
}

} // namespace vivirov
