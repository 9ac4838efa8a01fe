#pragma once
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace vivirov {

// The one owner of a running hot swap of the primary local server. The
// state lives here rather than in a view, so a view rebuilt mid-swap (a theme
// change rebuilds the window) still shows it, and a second swap cannot kill
// the server the first one is starting. GUI thread, except the swap itself,
// which runs on a worker.
class ModelSwapService : public QObject {
    Q_OBJECT
public:
    static constexpr int contextSize = 65536;
    // Blocks until the server runs on the model or failed; answers "ok: ..."
    // or "error: ..."; ends its waits once `stop` is set.
    using Swap = std::function<std::string(const std::string& modelPath, int nCtx, const std::atomic<bool>& stop)>;

    // Over VivirovModelSwapper; lives until the process ends, and stops
    // when the application quits.
    static ModelSwapService& shared();
    explicit ModelSwapService(Swap swap, QObject* parent = nullptr);
    // Stops a swap under way.
    ~ModelSwapService() override;

    // Ends a swap under way at its next wait and joins its thread, and stops
    // the server a swap of this app started; later swaps are refused.
    // Quitting calls it, so neither a swap nor its server outlives the app.
    void stop();

    bool isSwapping() const { return swapping_; }
    // "" before any swap, "starting…" during one, then the swap's answer.
    QString status() const { return status_; }
    // The model of the last swap that answered "ok: ", empty before one.
    const std::string& servedModel() const { return servedModel_; }

    // Starts a swap with a 65,536-token context; refused (false, nothing
    // changes) while another runs or once stopped.
    bool swap(const std::string& modelPath);

signals:
    void changed();
    void finished(const QString& status);

private:
    Swap swap_;
    bool swapping_ = false;
    std::atomic<bool> stopping_{false};
    QString status_;
    std::string servedModel_;
    std::thread worker_;
};

} // namespace vivirov
