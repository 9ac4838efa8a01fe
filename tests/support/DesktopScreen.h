#pragma once
// An offscreen screen as large as the largest window the window tests try
// (1600 × 1000) in place of the platform's default 800 × 600, so that a
// window at the top left lies wholly on it and QApplication::widgetAt finds
// every point of it. Included by a test binary's files before its
// application exists.
#include <QByteArray>
#include <QFile>
#include <QString>

#include <unistd.h>

namespace vivirov::test {

inline const bool desktopScreen = [] {
    const QString config = QStringLiteral("/tmp/vivirov-test-screen-%1.json").arg(getpid());
    QFile file(config);
    if (file.open(QIODevice::WriteOnly))
        file.write(R"({"screens":[{"name":"desktop","x":0,"y":0,"width":1600,"height":1000,"logicalDpi":96}]})");
    file.close();
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty() || platform == "offscreen")
        qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
    return true;
}();

} // namespace vivirov::test
