/*
 * Asks the file manager over D-Bus to show a file, falling back to opening its folder. `reveal`
 * sends `ShowItems` asynchronously and returns at once. A watcher later opens the parent folder if
 * the call failed or timed out, and falls back immediately when there is no bus.
 */
#include "VivirovVizivurad/Core/Platform/FileReveal.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>

namespace vivirov {

FileReveal::FileReveal(QDBusConnection bus) : bus_(std::move(bus)) {}

void FileReveal::openParentFolder(const QUrl& fileUrl) {
    // Opens the directory holding the file, not the file itself.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(fileUrl.toLocalFile()).absolutePath()));
}

void FileReveal::reveal(const QUrl& fileUrl) const {
    if (!bus_.isConnected()) {
        openParentFolder(fileUrl);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // `ShowItems` takes a list of URIs and a startup id, passed here as an empty string.
    call << QStringList{fileUrl.toString(QUrl::FullyEncoded)} << QString();
    // The call gives up after 5000 ms, which also counts as an error.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [fileUrl](QDBusPendingCallWatcher* done) {
        if (done->isError()) openParentFolder(fileUrl);
        // The watcher was heap-allocated per call and deletes itself once answered.
        done->deleteLater();
    });
}

} // namespace vivirov
