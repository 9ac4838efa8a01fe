/*
 * Checks that the Quick Ask controller can bind its summon key through a desktop portal on a
 * session bus. PortalBus starts a private dbus-daemon, reads the bus address from the daemon's
 * first output line, and launches a Python portal script on that bus. ready() is true only if the
 * script then prints "ready". Each test hands the controller either a connection to that bus or
 * one to an address with no bus, and checks whether it ends up watching other applications.
 */
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QProcess>

#include "VivirovVizivurad/Views/QuickAsk/PortalGlobalShortcut.h"
#include "VivirovVizivurad/Views/QuickAsk/QuickAskController.h"
#include "tests/support/QtHarness.h"
#include "tests/support/TiedToTest.h"

namespace vivirov::test {
namespace {

// A private session bus with a stand-in desktop portal on it.
class PortalBus {
public:
    PortalBus() {
        tieToTest(daemon_);
        tieToTest(portal_);
        daemon_.start("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address"});
        // If the daemon prints nothing within 10 s, the constructor returns with an empty address
        // and ready_ still false.
        if (!daemon_.waitForReadyRead(10000)) return;
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The copied environment points the script at the private bus instead of the user's
        // session bus.
        env.insert("DBUS_SESSION_BUS_ADDRESS", address_);
        portal_.setProcessEnvironment(env);
        // Merged channels put the script's error output into portalOutput, so a failure shows in
        // the assertion message.
        portal_.setProcessChannelMode(QProcess::MergedChannels);
        portal_.start("/usr/bin/python3",
                      {QString::fromUtf8(qgetenv("VIVIROV_TEST_DATA")) + "/QuickAsk/portal/fake_global_shortcuts.py"});
        ready_ = portal_.waitForReadyRead(20000) && portal_.readLine().trimmed() == "ready";
    }
    // The portal is killed before the daemon it talks through. The named connection is dropped
    // last so the name is free for a later PortalBus.
    ~PortalBus() {
        for (QProcess* process : {&portal_, &daemon_}) {
            process->kill();
            process->waitForFinished(5000);
        }
        QDBusConnection::disconnectFromBus(QStringLiteral("quick-ask-portal"));
    }
    bool ready() const { return ready_; }
    // Every call uses the same connection name, so after the first call Qt returns the existing
    // connection.
    QDBusConnection connect() { return QDBusConnection::connectToBus(address_, QStringLiteral("quick-ask-portal")); }
    QString portalOutput() { return QString::fromUtf8(portal_.readAll()); }

private:
    QProcess daemon_;
    QProcess portal_;
    QString address_;
    bool ready_ = false;
};

// Binding is confirmed both by watchesOtherApplications and by the line the script prints. The
// last wait expects the portal's report of the shortcut to toggle the panel on.
TEST(QuickAskPortal, BindsCtrlShiftJAndTogglesWhenThePortalReportsIt) {
    qtApp();
    PortalBus bus;
    ASSERT_TRUE(bus.ready()) << "the stand-in portal did not start";
    QuickAskController quickAsk;
    // With no screens the panel has no origin to open at, so only the visibility flag is checked.
    quickAsk.screens = [] { return QList<QuickAskLayout::Screen>{}; };
    quickAsk.usePortalBus(bus.connect());
    quickAsk.installGlobalHotkey(); // offscreen: no X11, so the portal carries the key
    const bool bound = qtWaitUntil([&] { return quickAsk.watchesOtherApplications(); });
    const QString portal = bus.portalOutput();
    ASSERT_TRUE(bound) << portal.toStdString();
    EXPECT_TRUE(portal.contains("bound quick-ask CTRL+SHIFT+j")) << portal.toStdString();
    EXPECT_TRUE(qtWaitUntil([&] { return quickAsk.isVisible(); }));
}

TEST(QuickAskPortal, WithoutAPortalNothingIsWatchedAndNothingFails) {
    qtApp();
    QuickAskController quickAsk;
    // The connection points at a socket that does not exist. installGlobalHotkey must leave
    // nothing watched and fail nothing.
    quickAsk.usePortalBus(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent"), "no-portal"));
    quickAsk.installGlobalHotkey();
    QCoreApplication::processEvents();
    EXPECT_FALSE(quickAsk.watchesOtherApplications());
    QDBusConnection::disconnectFromBus("no-portal");
}

} // namespace
} // namespace vivirov::test
