#pragma once
// Answers a worker thread needs from the GUI thread. A worker waits for the
// answer only while the GUI thread still serves its event loop and nobody
// has asked the worker to stop: once the application's loop has ended (the
// user quit), every wait ends without an answer, so a thread that the GUI
// thread joins at quit never waits for a job that will not run.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace vivirov {

class GuiHandoff {
public:
    // GUI thread, once its event loop has ended and before it joins the
    // threads it started: ends every wait, now and later.
    static void closeForQuit();
    static bool isClosed();

    // Hands `start` to the GUI thread and waits for the value it passes to
    // its reply (at once or later, on the GUI thread). Returns none when the
    // GUI thread stops serving or `cancel` is requested before the reply;
    // `start` is handed over all the same and may still run later, its
    // reply then dropped. On the
    // GUI thread `start` runs at once and nothing waits: a reply it defers
    // is dropped. Without a Qt application `start` runs on the calling
    // thread, one piece of GUI work at a time.
    template <class T>
    static std::optional<T> await(std::function<void(std::function<void(T)>)> start, std::stop_token cancel = {}) {
        auto slot = std::make_shared<Slot>();
        auto value = std::make_shared<std::optional<T>>();
        auto reply = [slot, value](T answer) {
            std::lock_guard lock(slot->mutex);
            if (slot->answered || slot->abandoned) return;
            *value = std::move(answer);
            slot->answered = true;
            slot->changed.notify_all();
        };
        if (!wait(*slot, [start = std::move(start), reply = std::move(reply)] { start(reply); }, cancel))
            return std::nullopt;
        std::lock_guard lock(slot->mutex);
        return std::move(*value);
    }

    // Runs `job` on the GUI thread and waits for it to end; false when the
    // wait ended first (as for await; the job may still run later).
    static bool run(std::function<void()> job, std::stop_token cancel = {});

private:
    struct Slot {
        std::mutex mutex;
        std::condition_variable_any changed;
        bool answered = false;
        bool abandoned = false;
    };
    static bool wait(Slot& slot, std::function<void()> start, const std::stop_token& cancel);
};

} // namespace vivirov
