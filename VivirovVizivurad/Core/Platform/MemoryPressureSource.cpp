/*
 * Watches Linux memory pressure and reports warning or critical levels to a handler. `start` tries
 * kernel stall triggers on the system pressure file, then on the cgroup's, then falls back to
 * polling the cgroup's `memory.events` counters. Triggers wake through `QSocketNotifier`; counters
 * are re-read when the file changes and compared with the previous snapshot kept in `lastEvents_`.
 */
#include "VivirovVizivurad/Core/Platform/MemoryPressureSource.h"

#include <QFile>
#include <QFileSystemWatcher>
#include <QSocketNotifier>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace vivirov {
namespace {

// Stalled for 300 ms (some tasks) or 200 ms (all tasks) within two seconds.
// The kernel refuses a process without CAP_SYS_RESOURCE any window that is
// not a whole multiple of two seconds.
constexpr const char* kTriggers[2] = {"some 300000 2000000", "full 200000 2000000"};

// Reads the cgroup v2 line: "0::/user.slice/app" yields "/sys/fs/cgroup/user.slice/app"; no such
// line gives an empty path.
QString ownCgroup() {
    QFile file(QStringLiteral("/proc/self/cgroup"));
    if (!file.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : file.readAll().split('\n'))
        if (line.startsWith("0::")) return QStringLiteral("/sys/fs/cgroup") + QString::fromUtf8(line.mid(3));
    return {};
}

} // namespace

LinuxMemoryPressure::Paths LinuxMemoryPressure::systemPaths() {
    const QString cgroup = ownCgroup();
    // Without a cgroup the two cgroup paths are empty, which makes their watchers decline.
    return {QStringLiteral("/proc/pressure/memory"),
            cgroup.isEmpty() ? QString() : cgroup + QStringLiteral("/memory.pressure"),
            cgroup.isEmpty() ? QString() : cgroup + QStringLiteral("/memory.events")};
}

LinuxMemoryPressure::LinuxMemoryPressure(Paths paths, QObject* parent) : QObject(parent), paths_(std::move(paths)) {}

LinuxMemoryPressure::~LinuxMemoryPressure() {
    // Only the trigger descriptors need closing; notifiers and the watcher are children of this
    // object.
    for (int& fd : fds_)
        if (fd >= 0) ::close(fd);
}

bool LinuxMemoryPressure::start(Handler handler) {
    handler_ = std::move(handler);
    // Stops at the first source that starts; the handler is stored before any can fire.
    return armTriggers(paths_.pressure) || armTriggers(paths_.cgroupPressure) || watchEvents();
}

bool LinuxMemoryPressure::armTriggers(const QString& path) {
    if (path.isEmpty()) return false;
    int fds[2] = {-1, -1};
    for (int level = 0; level < 2; ++level) {
        // Each level opens its own descriptor, since a pressure file holds one trigger per open
        // file.
        fds[level] = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        // The length includes the terminating NUL.
        const size_t length = std::strlen(kTriggers[level]) + 1;
        // A failure at either level closes whatever was opened so far, leaving no half-armed pair.
        if (fds[level] < 0 || ::write(fds[level], kTriggers[level], length) != static_cast<ssize_t>(length)) {
            for (int fd : fds)
                if (fd >= 0) ::close(fd);
            return false;
        }
    }
    for (int level = 0; level < 2; ++level) {
        fds_[level] = fds[level];
        // An `Exception` notifier corresponds to the POLLPRI wakeup the kernel gives triggers.
        notifiers_[level] = new QSocketNotifier(fds[level], QSocketNotifier::Exception, this);
        connect(notifiers_[level], &QSocketNotifier::activated, this, [this, level] {
            // Level 1 is the "full" trigger, so it reports critical.
            if (handler_) handler_(level == 1);
        });
    }
    return true;
}

bool LinuxMemoryPressure::watchEvents() {
    if (paths_.cgroupEvents.isEmpty() || !QFile::exists(paths_.cgroupEvents)) return false;
    QFile file(paths_.cgroupEvents);
    if (!file.open(QIODevice::ReadOnly)) return false;
    // The baseline means only increases after start are reported.
    lastEvents_ = parseEvents(file.readAll());
    watcher_ = new QFileSystemWatcher(this);
    if (!watcher_->addPath(paths_.cgroupEvents)) return false;
    connect(watcher_, &QFileSystemWatcher::fileChanged, this, [this] { readEvents(); });
    return true;
}

void LinuxMemoryPressure::readEvents() {
    QFile file(paths_.cgroupEvents);
    if (!file.open(QIODevice::ReadOnly)) return;
    auto now = parseEvents(file.readAll());
    const auto level = eventLevel(lastEvents_, now);
    lastEvents_ = std::move(now);
    // Some writers replace the file; keep watching the path.
    if (!watcher_->files().contains(paths_.cgroupEvents)) watcher_->addPath(paths_.cgroupEvents);
    // A true level reports critical, false reports a warning.
    if (level && handler_) handler_(*level);
}

// "high 3\nmax 0" gives {high: 3, max: 0}; lines without exactly two fields or with a non-number
// are skipped.
std::map<std::string, long long> LinuxMemoryPressure::parseEvents(const QByteArray& text) {
    std::map<std::string, long long> counters;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        bool ok = false;
        if (fields.size() == 2) {
            const long long value = fields[1].toLongLong(&ok);
            if (ok) counters[fields[0].toStdString()] = value;
        }
    }
    return counters;
}

std::optional<bool> LinuxMemoryPressure::eventLevel(const std::map<std::string, long long>& before,
                                                    const std::map<std::string, long long>& after) {
    auto grew = [&](const char* name) {
        auto now = after.find(name);
        if (now == after.end()) return false;
        auto then = before.find(name);
        // A counter missing from the earlier snapshot counts as 0, so one first seen at 2 has
        // grown.
        return now->second > (then == before.end() ? 0 : then->second);
    };
    // `max` or `oom` growing outranks `high`: if high goes 3→4 and max 0→1, the result is true.
    if (grew("max") || grew("oom")) return true;
    if (grew("high")) return false;
    return std::nullopt;
}

} // namespace vivirov
