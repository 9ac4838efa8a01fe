/*
 * Exercises the appearance sheet against a real Appearance store. It checks the mapping between
 * slider steps, scales and percent labels, and that each pick on the sheet is written to the store
 * at once. It also checks that the serif family reaches the title and preview lines while the code
 * line keeps a fixed-pitch face, and that the content never runs under the scroll bar. Each
 * SheetTest gets its own temporary INI file and resets the store before and after it runs, because
 * the store also sets the shared ThemeSnapshot values.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QFontInfo>
#include <QLabel>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Views/Appearance/AppearanceSettingsView.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "tests/support/QtHarness.h"

namespace vivirov::test {
namespace {

TEST(AppearanceSheet, EverySliderStepPrintsItsOwnPercent) {
    QStringList printed;
    // The loop includes scaleSteps itself, so the 15 expected strings cover 0 to scaleSteps: 80%
    // at step 0, rising 5% per step to 150%.
    for (int step = 0; step <= AppearanceSettingsView::scaleSteps; ++step) {
        const double scale = AppearanceSettingsView::scaleAt(step);
        // scaleAt and stepOf must round-trip, so a stored scale puts the slider back on the step
        // it came from.
        EXPECT_EQ(AppearanceSettingsView::stepOf(scale), step);
        printed << AppearanceSettingsView::percentText(scale);
    }
    EXPECT_EQ(printed, (QStringList{"80%", "85%", "90%", "95%", "100%", "105%", "110%", "115%", "120%", "125%",
                                    "130%", "135%", "140%", "145%", "150%"}));
    EXPECT_EQ(AppearanceSettingsView::percentText(1.15), "115%");
    EXPECT_EQ(AppearanceSettingsView::percentText(1.2345), "123%"); // whole percent, cut not rounded
}

// The sheet over an appearance store of its own in a temporary settings file.
class SheetTest : public ::testing::Test {
protected:
    SheetTest() {
        // The QApplication must exist before any widget or settings object is built.
        qtApp();
        // An empty environment, so no VIVIROV_* override reaches this store.
        QProcessEnvironment none;
        app = std::make_unique<Appearance>(std::make_unique<QSettings>(dir.path() + "/s.ini", QSettings::IniFormat),
                                           none);
        // Reset here and in the destructor, so each test starts from and leaves behind the
        // defaults in the shared ThemeSnapshot values.
        app->reset();
    }
    ~SheetTest() override { app->reset(); }

    QTemporaryDir dir;
    std::unique_ptr<Appearance> app;
};

TEST_F(SheetTest, DefaultsThenEachPickIsWrittenAtOnce) {
    bool closed = false;
    AppearanceSettingsView sheet(*app, [&] { closed = true; });
    sheet.show();
    // The summary reads "theme · family" with a middle dot; defaults give Midnight and System.
    EXPECT_EQ(sheet.summary()->text(), "Midnight \u00b7 System");
    EXPECT_EQ(sheet.percentLabel()->text(), "100%");
    EXPECT_EQ(sheet.size(), QSize(520, 640));

    // Picking the theme already chosen writes it again.
    QSignalSpy revisions(app.get(), &Appearance::revisionChanged);
    // Re-picking the current theme still raises the revision once, so a pick is never dropped as a
    // no-op.
    QTest::mouseClick(sheet.swatch(ThemeKind::midnight), Qt::LeftButton);
    EXPECT_EQ(revisions.count(), 1);
    QTest::mouseClick(sheet.swatch(ThemeKind::aurora), Qt::LeftButton);
    EXPECT_EQ(app->theme(), ThemeKind::aurora);
    QTest::mouseClick(sheet.fontChip(FontKind::mono), Qt::LeftButton);
    EXPECT_EQ(app->family(), FontKind::mono);
    EXPECT_EQ(sheet.summary()->text(), "Aurora \u00b7 Mono");

    // Every slider position is a write, from 80 % to 150 %.
    sheet.slider()->setValue(0);
    EXPECT_DOUBLE_EQ(app->fontScale(), 0.8);
    EXPECT_EQ(sheet.percentLabel()->text(), "80%");
    // Step 7 is 0.8 + 7 × 0.05 = 1.15, shown as "115%".
    sheet.slider()->setValue(7);
    EXPECT_EQ(sheet.percentLabel()->text(), "115%");
    sheet.slider()->setValue(AppearanceSettingsView::scaleSteps);
    EXPECT_DOUBLE_EQ(app->fontScale(), 1.5);
    EXPECT_EQ(sheet.percentLabel()->text(), "150%");

    QTest::mouseClick(sheet.resetButton(), Qt::LeftButton);
    EXPECT_EQ(sheet.summary()->text(), "Midnight \u00b7 System");
    EXPECT_EQ(sheet.percentLabel()->text(), "100%");
    // Reset returns the scale to 1.0, which is step 4 (0.8 + 4 × 0.05).
    EXPECT_EQ(sheet.slider()->value(), 4);

    ASSERT_NE(sheet.closeButton(), nullptr);
    EXPECT_EQ(sheet.closeButton()->toolTip(), "Close");
    QTest::mouseClick(sheet.closeButton(), Qt::LeftButton);
    EXPECT_TRUE(closed);
    EXPECT_EQ(AppearanceSettingsView(*app).closeButton(), nullptr);
}

TEST_F(SheetTest, SerifTurnsTitleAndPreviewSerifAndTheCodeLineStaysMonospaced) {
    AppearanceSettingsView sheet(*app);
    sheet.show();
    const int titleSize = QFontInfo(sheet.title()->font()).pixelSize();
    app->setFamily(FontKind::serif);
    app->setFontScale(1.5);
    for (QLabel* label : {sheet.title(), sheet.previewLine(0), sheet.previewLine(1)})
        EXPECT_EQ(label->font().styleHint(), QFont::Serif) << label->text().toStdString();
    EXPECT_EQ(sheet.previewLine(2)->font().styleHint(), QFont::TypeWriter);
    // Qt's fixed-pitch flag can be wrong for some fontconfig picks, so equal advances for 'i' and
    // 'W' also pass.
    EXPECT_TRUE(QFontInfo(sheet.previewLine(2)->font()).fixedPitch() ||
                QFontMetricsF(sheet.previewLine(2)->font()).horizontalAdvance('i') ==
                    QFontMetricsF(sheet.previewLine(2)->font()).horizontalAdvance('W'));
    EXPECT_GT(QFontInfo(sheet.title()->font()).pixelSize(), titleSize);
}

// At every text size and in every family the sheet's content keeps to the
// width left of its scroll bar: nothing runs under it.
TEST_F(SheetTest, TheContentFitsBesideTheScrollBarAtEveryTextSize) {
    AppearanceSettingsView sheet(*app);
    sheet.show();
    auto* scroll = sheet.findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    for (FontKind family : allFontKinds) {
        app->setFamily(family);
        for (int step = 0; step <= AppearanceSettingsView::scaleSteps; ++step) {
            app->setFontScale(AppearanceSettingsView::scaleAt(step));
            // Lets the layout changes queued by the font change run before any widths are read.
            for (int turn = 0; turn < 4; ++turn) QCoreApplication::processEvents();
            const QString at = AppearanceSettingsView::percentText(app->fontScale()) + " " + rawValue(family);
            EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width()) << at.toStdString();
            for (QWidget* w : scroll->widget()->findChildren<QWidget*>()) {
                if (!w->isVisible()) continue;
                // The right edge of each visible child, mapped into viewport coordinates, so it is
                // compared against the width left of the bar.
                const int right = w->mapTo(scroll->viewport(), QPoint(w->width(), 0)).x();
                EXPECT_LE(right, scroll->viewport()->width()) << at.toStdString() << ": "
                                                              << w->metaObject()->className() << " runs under the bar";
            }
        }
    }
}

} // namespace
} // namespace vivirov::test
