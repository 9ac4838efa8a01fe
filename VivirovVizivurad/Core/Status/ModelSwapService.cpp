/*
 * Runs one model hot swap at a time on a worker thread and reports back on the service's own
 * thread. swap() sets the busy flag and status, then the worker calls the injected Swap function
 * and queues a call that clears the flag, stores the answer and emits changed() then finished().
 * stop() raises stopping_, which the Swap function watches, and joins the worker.
 */
#include "VivirovVizivurad/Core/Status/ModelSwapService.h"

#include <QCoreApplication>

#include "VivirovKit/Fleet/VivirovModelSwapper.h"

namespace vivirov {

ModelSwapService& ModelSwapService::shared() {
    // Made once and never deleted; quitting only stops it.
    static ModelSwapService* service = [] {
        auto* made = new ModelSwapService([](const std::string& path, int nCtx, const std::atomic<bool>& stop) {
            return VivirovModelSwapper::swapModel(path, nCtx, &stop);
        });
        if (QCoreApplication* app = QCoreApplication::instance())
            QObject::connect(app, &QCoreApplication::aboutToQuit, made, &ModelSwapService::stop);
        return made;
    }();
    return *service;
}

ModelSwapService::ModelSwapService(Swap swap, QObject* parent) : QObject(parent), swap_(std::move(swap)) {}

ModelSwapService::~ModelSwapService() { stop(); }

void ModelSwapService::stop() {
    // The flag is raised before the join so a running Swap ends its waits and the join can return.
    stopping_ = true;
    if (worker_.joinable()) worker_.join();
    // The server a swap started is the app's: it goes when the app does.
    VivirovModelSwapper::stopStartedServer();
}

bool ModelSwapService::swap(const std::string& modelPath) {
    if (swapping_ || stopping_) return false;
    // swapping_ is cleared only by the queued call, so this join waits at most for the worker's
    // last steps.
    if (worker_.joinable()) worker_.join(); // the last swap's thread, already done
    swapping_ = true;
    status_ = QStringLiteral("starting\u2026");
    emit changed();
    worker_ = std::thread([this, modelPath] {
        const QString answer = QString::fromStdString(swap_(modelPath, contextSize, stopping_));
        QMetaObject::invokeMethod(
            this,
            [this, answer, modelPath] {
                swapping_ = false;
                status_ = answer;
                // Only an answer beginning "ok: " changes the served model, stored with its tilde
                // expanded; an "error: " answer keeps the previous one.
                if (answer.startsWith(QStringLiteral("ok: ")))
                    servedModel_ = VivirovModelSwapper::expandTilde(modelPath);
                emit changed();
                emit finished(answer);
            },
            Qt::QueuedConnection);
    });
    return true;
}

} // namespace vivirov
