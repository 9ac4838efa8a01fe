/*
 * Runs one model swap at a time on a worker thread and reports its answer back on the service's
 * own thread, through the status and signals.
 */
#include "VivirovVizivurad/Appearance/ModelSwapService.h"

#include "VivirovKit/Fleet/VivirovModelSwapper.h"

namespace vivirov {

ModelSwapService& ModelSwapService::shared() {
    static ModelSwapService* service = new ModelSwapService(&VivirovModelSwapper::swapModel);
    return *service;
}

ModelSwapService::ModelSwapService(Swap swap, QObject* parent) : QObject(parent), swap_(std::move(swap)) {}

ModelSwapService::~ModelSwapService() {
    if (worker_.joinable()) worker_.join();
}

bool ModelSwapService::swap(const std::string& modelPath) {
    if (swapping_) return false;
    // swapping_ is cleared only by the queued call the worker posts as its last act, so a joinable
    // thread here has finished its work.
    if (worker_.joinable()) worker_.join(); // the last swap's thread, already done
    swapping_ = true;
    status_ = QStringLiteral("starting\u2026");
    emit changed();
    worker_ = std::thread([this, modelPath] {
        const QString answer = QString::fromStdString(swap_(modelPath, contextSize));
        QMetaObject::invokeMethod(
            this,
            [this, answer] {
                swapping_ = false;
                status_ = answer;
                emit changed();
                emit finished(answer);
            },
            Qt::QueuedConnection);
    });
    return true;
}

} // namespace vivirov
