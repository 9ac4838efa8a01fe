#include "VivirovVizivurad/Core/Dispatch/TaskBoardModel.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <QPointer>
#include <QSocketNotifier>

#include "VivirovKit/Agentic/AgenticLoopBudget.h"
#include "VivirovKit/Agentic/PowerSource.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"

namespace vivirov {
namespace {

constexpr int kRequestedAttempts = 10;
// Written, grown, attributes changed (the store touches its file after
// writes through its mapping; an unlink of an open file lowers the link
// count), moved, deleted.
constexpr uint32_t kWatchedEvents = IN_MODIFY | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;

} // namespace

TaskBoardModel::TaskBoardModel(TaskStore* store, QObject* parent)
    : TaskBoardModel(store, SystemPowerSource(), parent) {}

TaskBoardModel::TaskBoardModel(TaskStore* store, const PowerSource& power, QObject* parent)
    : QObject(parent), store_(store),
      effectiveMaxAttempts_(AgenticLoopBudget(kRequestedAttempts, power).maxAttempts()),
      work_(std::make_unique<SerialQueue>("com.dudive.vivirov.taskboard")) {
    reload();
    startWatching();
}

TaskBoardModel::~TaskBoardModel() {
    delete source_;
    source_ = nullptr;
    if (watchFD_ >= 0) ::close(watchFD_);
    watchFD_ = -1;
    work_.reset(); // a listing in flight completes; its result finds no model
}

void TaskBoardModel::reload() {
    if (!store_) return;
    work_->async([store = store_, self = QPointer<TaskBoardModel>(this)] {
        std::vector<TaskRow> listed = store->list();
        postToGuiThread([self, listed = std::move(listed)]() mutable {
            if (!self) return;
            self->rows_ = std::move(listed);
            emit self->rowsChanged();
        });
    });
}

void TaskBoardModel::startWatching() {
    if (!store_) return;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    // Follows the file object itself, as it is now: never armed again.
    if (inotify_add_watch(fd, store_->path().c_str(), kWatchedEvents) < 0) {
        ::close(fd);
        return;
    }
    watchFD_ = fd;
    source_ = new QSocketNotifier(fd, QSocketNotifier::Read);
    connect(source_, &QSocketNotifier::activated, this, &TaskBoardModel::onWatchReady);
}

void TaskBoardModel::onWatchReady() {
    // Drain the batch without blocking; it is one delivery, one reload.
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    while (::read(watchFD_, buffer, sizeof buffer) > 0) any = true;
    if (!any) return;
    ++deliveries_;
    reload();
}

} // namespace vivirov
