/*
 * Runs work on the GUI thread for a worker and waits for its answer through a Slot's mutex and
 * condition variable. A process-wide stop source marks quit, and once it is closed every wait
 * wakes and reports no answer. On the GUI thread itself, or with no application object, wait runs
 * start inline instead of posting it.
 */
#include "VivirovVizivurad/Core/EngineHost/GuiHandoff.h"

#include "VivirovVizivurad/Core/Support/GuiThread.h"

namespace vivirov {

namespace {

std::stop_source& quitting() {
    // A function-local static, built on first use.
    static std::stop_source source;
    return source;
}

} // namespace

void GuiHandoff::closeForQuit() { quitting().request_stop(); }

bool GuiHandoff::isClosed() { return quitting().stop_requested(); }

bool GuiHandoff::run(std::function<void()> job, std::stop_token cancel) {
    return await<bool>(
               [job = std::move(job)](std::function<void(bool)> reply) {
                   job();
                   // The optional holds a value only when this reply got through, and has_value
                   // turns that into the bool result.
                   reply(true);
               },
               std::move(cancel))
        .has_value();
}

bool GuiHandoff::wait(Slot& slot, std::function<void()> start, const std::stop_token& cancel) {
    if (onGuiThread() || QCoreApplication::instance() == nullptr) {
        // Nothing can wait here: whatever start answers at once is the answer.
        if (onGuiThread()) {
            start();
        } else {
            std::lock_guard lock(headlessGuiMutex());
            start();
        }
        std::lock_guard lock(slot.mutex);
        // abandoned is set whenever start gave no answer inline.
        slot.abandoned = !slot.answered;
        return slot.answered;
    }
    postToGuiThread(std::move(start));
    // The callbacks take the slot's lock: made before the wait takes it.
    auto wake = [&slot] {
        // Notifying under the lock means a wake cannot fall between the waiter's predicate check
        // and its sleep.
        std::lock_guard lock(slot.mutex);
        slot.changed.notify_all();
    };
    // Registered before the wait, so a quit or cancel that already happened runs wake at once, and
    // the predicate sees it as well.
    std::stop_callback onQuit(quitting().get_token(), wake);
    std::stop_callback onCancel(cancel, wake);
    std::unique_lock lock(slot.mutex);
    // Wakes on an answer, quit or cancel; a spurious wakeup just checks the condition again.
    slot.changed.wait(lock, [&] { return slot.answered || isClosed() || cancel.stop_requested(); });
    slot.abandoned = !slot.answered;
    return slot.answered;
}

} // namespace vivirov
