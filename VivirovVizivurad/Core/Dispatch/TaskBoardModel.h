#pragma once
#include <QObject>

#include <memory>
#include <vector>

#include "VivirovKit/Scheduler/TaskStore.h"
#include "VivirovKit/Support/SerialQueue.h"

class QSocketNotifier;

namespace vivirov {

class PowerSource;

// The task board's rows: the task store's listing, kept current by a watch
// on the store's file, so any writer (the verifier, a demo, another process)
// shows without polling. Listing runs on the board's own queue; rows change
// on the GUI thread. The watch follows the file it first opened: after a
// rename or delete it stays on that file and never picks up a new one.
class TaskBoardModel : public QObject {
    Q_OBJECT
public:
    // Without a store the board stays empty and watches nothing.
    explicit TaskBoardModel(TaskStore* store, QObject* parent = nullptr);
    // `power` decides the attempt limit, read once here.
    TaskBoardModel(TaskStore* store, const PowerSource& power, QObject* parent = nullptr);
    // Waits for a listing in flight (its result is dropped) and ends the watch.
    ~TaskBoardModel() override;

    // Lists the store again in the background and publishes the result.
    void reload();

    const std::vector<TaskRow>& rows() const { return rows_; }
    TaskStore* store() const { return store_; }
    // The attempt budget's limit for 10 attempts: 5 on battery, else 10.
    int effectiveMaxAttempts() const { return effectiveMaxAttempts_; }
    // The watched descriptor, -1 when nothing is watched.
    int watchFD() const { return watchFD_; }
    // Watch deliveries so far (each batch of file events counts once).
    int deliveries() const { return deliveries_; }

signals:
    void rowsChanged();

private:
    void startWatching();
    void onWatchReady();

    std::vector<TaskRow> rows_;
    TaskStore* store_;
    int effectiveMaxAttempts_;
    int watchFD_ = -1;
    QSocketNotifier* source_ = nullptr;
    int deliveries_ = 0;
    std::unique_ptr<SerialQueue> work_; // last: joined first
};

} // namespace vivirov
