// Closing the window while the code editor holds unsaved edits asks as
// opening another file does: Cancel keeps the window and the edits, Save
// writes them and lets the window go, Don't Save lets it go without them.
#include <gtest/gtest.h>

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "VivirovVizivurad/Views/App/ContentView.h"
#include "VivirovVizivurad/Views/App/MainWindow.h"
#include "VivirovVizivurad/Core/Navigation/NavigationRouter.h"
#include "VivirovVizivurad/Core/Code/CodeWorkspaceModel.h"
#include "tests/support/DetachedWork.h"
#include "tests/support/QtHarness.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempDir.h"
#include "tests/support/ClickThrough.h"

namespace vivirov::test {
namespace {

class CloseWithUnsavedEdits : public ::testing::Test {
protected:
    CloseWithUnsavedEdits() {
        env.set("HOME", dir.path())
            .set("XDG_CONFIG_HOME", dir.file("config"))
            .set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        qtApp();
        window = std::make_unique<MainWindow>(router);
        window->show();
    }
    ~CloseWithUnsavedEdits() override {
        settleDetachedWork();
        window.reset();
    }

    CodeWorkspaceModel& code() { return window->contentView()->codeWorkspace(); }

    // Opens `path` in the editor and edits it without saving.
    void editUnsaved(const std::string& path, const QString& text) {
        code().openRecentFile(path);
        ASSERT_TRUE(qtWaitUntil([&] { return code().openFile() && code().openFile()->url == path; }));
        code().setOpenFileText(text);
        ASSERT_TRUE(code().openFile()->isDirty());
    }

    // Answers the next question with the button `answer`, clicked where it shows.
    void answerWith(const QString& answer) {
        asked.clear();
        auto* poll = new QTimer(window.get());
        QObject::connect(poll, &QTimer::timeout, poll, [this, poll, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            asked = box->text();
            for (QAbstractButton* button : box->buttons())
                if (button->text() == answer) {
                    poll->deleteLater();
                    EXPECT_TRUE(clickAtCentre(button)) << coveredBy(button);
                }
        });
        poll->start(10);
    }

    ScopedEnv env;
    TempDir dir;
    NavigationRouter router;
    std::unique_ptr<MainWindow> window;
    QString asked;
};

TEST_F(CloseWithUnsavedEdits, TheWindowAsksAndKeepsOrWritesTheEdits) {
    const std::string file = dir.write("notes.txt", "first\n");
    editUnsaved(file, QStringLiteral("edited\n"));

    answerWith(QStringLiteral("Cancel"));
    EXPECT_FALSE(window->close());
    EXPECT_EQ(asked, QStringLiteral("Unsaved changes in notes.txt"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(code().openFile()->isDirty());
    EXPECT_EQ(TempDir::read(file), "first\n");

    answerWith(QStringLiteral("Save"));
    EXPECT_TRUE(window->close());
    EXPECT_EQ(TempDir::read(file), "edited\n");
}

TEST_F(CloseWithUnsavedEdits, DontSaveClosesWithoutWritingAndACleanFileIsNotAskedAbout) {
    const std::string file = dir.write("notes.txt", "first\n");
    editUnsaved(file, QStringLiteral("dropped\n"));
    answerWith(QStringLiteral("Don't Save"));
    EXPECT_TRUE(window->close());
    EXPECT_EQ(TempDir::read(file), "first\n");

    window->show();
    code().setOpenFileText(QStringLiteral("first\n")); // back to what is saved
    answerWith(QStringLiteral("Cancel")); // would keep the window, were it asked
    EXPECT_TRUE(window->close());
    EXPECT_TRUE(asked.isEmpty());
}

} // namespace
} // namespace vivirov::test
