// The composer's "Sampler & Parameters" row leads to the sampling page, whose
// values are stored as they are moved and carried by the next turn's request.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <QTest>

#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Core/Providers/SamplingStore.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatBarSettingsPopover.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatIconButton.h"
#include "VivirovVizivurad/Views/Settings/SamplerSettingsView.h"
#include "VivirovVizivurad/Views/Settings/SettingsVaultView.h"
#include "tests/ChatColumn/ChatWindowFixture.h"

namespace vivirov::test {
namespace {

using Field = SamplerSettingsView::Field;

// Window sizes the sampling page is checked at, from smallest to largest.
const QSize kSamplerSizes[] = {{1200, 720}, {1280, 860}, {1600, 1000}};

class SamplerWindow : public ChatWindowFixture {
protected:
    // Unsets this variable for the fixture's lifetime, so the test does not depend on whatever
    // value the surrounding environment gives it.
    SamplerWindow() { env.set("VIVIROV_VM_NPREDICT", std::nullopt); }

    // Opens the popover and clicks its sampler row; the sheet that comes up.
    SamplerSettingsView* openSamplerFromComposer() {
        // Returns nullptr when the popover or the sheet's sampler tab does not appear in time, so
        // callers can ASSERT on the result. On the way, it checks that every non-empty label of
        // the sampler row reads "Sampler & Parameters" at no less than its preferred width.
        StretchableChatBar* bar = column->composer();
        clickAtCentre(bar->settingsButton());
        if (!qtWaitUntil([&] { return bar->settingsPopover() && bar->settingsPopover()->isVisible(); })) return nullptr;
        // The row's title shows whole at every text size.
        for (QLabel* title : bar->settingsPopover()->samplerRow()->findChildren<QLabel*>())
            if (!title->text().isEmpty()) {
                EXPECT_EQ(title->text(), "Sampler & Parameters");
                EXPECT_GE(title->width(), title->sizeHint().width()) << "the row's title is cut";
            }
        clickAtCentre(bar->settingsPopover()->samplerRow());
        const bool shown = qtWaitUntil([&] {
            SettingsVaultView* sheet = view->vaultSheet();
            return sheet && sheet->isVisible() && sheet->samplerTab()->isVisible();
        });
        if (!shown) return nullptr;
        // The sheet must open on the sampler tab, and the composer must no longer report its
        // settings popover as shown.
        EXPECT_EQ(view->vaultSheet()->tab(), SettingsVaultView::Tab::sampler);
        EXPECT_FALSE(bar->showsSettings()) << "the popover stays open over the sheet";
        return view->vaultSheet()->samplerTab();
    }
    void closeSheet() {
        // Waits until the vault is gone, so the next opening starts from the chat.
        clickAtCentre(view->vaultSheet()->closeButton());
        EXPECT_TRUE(qtWaitUntil([&] { return !view->showsVault(); }));
    }
    // Clicks the slider, then moves it with the keys as a person does.
    void move(SamplerSettingsView* page, Field field, std::initializer_list<Qt::Key> keys) {
        // Home and End jump to a slider's ends, and each arrow key moves it one step.
        QSlider* slider = page->slider(field);
        clickAtCentre(slider);
        for (Qt::Key key : keys) QTest::keyClick(slider, key);
    }
    // What the user settings file holds now, read afresh.
    QVariant storedValue(const char* name) {
        // A new QSettings over the same INI file. The key is the SamplingStore group, a slash and
        // the field name. A missing key gives an invalid QVariant, which the reset check relies
        // on.
        QSettings file(vm->router().settings().fileName(), QSettings::IniFormat);
        return file.value(QString::fromLatin1(SamplingStore::kGroup) + "/" + name);
    }
};

TEST_F(SamplerWindow, TheSamplerRowOpensTheSamplingPageAndTheNextTurnAsksWithWhatWasSet) {
    // Two streamed replies are queued, one for each turn asked below.
    enqueue(sseStream({sseContent("First.")}));
    enqueue(sseStream({sseContent("Second.")}));
    open({1280, 860});
    ask("Hi");
    ASSERT_TRUE(turnOver());

    SamplerSettingsView* page = openSamplerFromComposer();
    ASSERT_NE(page, nullptr);
    // The page opens on what the first turn used.
    EXPECT_EQ(page->valueLabel(Field::temperature)->text(), "0.70");
    EXPECT_EQ(page->valueLabel(Field::topK)->text(), "30");
    EXPECT_EQ(page->valueLabel(Field::tokenLimit)->text(), "Auto");
    EXPECT_TRUE(page->automaticLimit()->isChecked());
    EXPECT_FALSE(page->slider(Field::tokenLimit)->isEnabled());

    // Home followed by five Right steps lands the temperature on 0.05, and End puts top K at 200.
    // Each move is stored as soon as it is made, without closing the sheet.
    move(page, Field::temperature, {Qt::Key_Home, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Right,
                                    Qt::Key_Right});
    move(page, Field::topK, {Qt::Key_End});
    EXPECT_EQ(page->valueLabel(Field::temperature)->text(), "0.05");
    EXPECT_EQ(page->valueLabel(Field::topK)->text(), "200");
    EXPECT_DOUBLE_EQ(storedValue("temperature").toDouble(), 0.05);
    EXPECT_EQ(storedValue("topK").toInt(), 200);

    // Reset brings back the defaults and leaves nothing stored.
    clickAtCentre(page->resetButton());
    EXPECT_EQ(page->valueLabel(Field::temperature)->text(), "0.70");
    EXPECT_EQ(page->valueLabel(Field::topK)->text(), "30");
    EXPECT_FALSE(storedValue("temperature").isValid());
    EXPECT_EQ(vm->router().sampling(), SamplingValues{});

    // Repeat penalty is moved to its top and min P to its bottom. Unchecking the automatic limit
    // enables the slider at 4096, and Home brings it to 256, which is stored.
    move(page, Field::repeatPenalty, {Qt::Key_End});
    move(page, Field::minP, {Qt::Key_Home});
    clickAtCentre(page->automaticLimit());
    ASSERT_FALSE(page->automaticLimit()->isChecked());
    ASSERT_TRUE(page->slider(Field::tokenLimit)->isEnabled());
    EXPECT_EQ(page->valueLabel(Field::tokenLimit)->text(), "4096");
    move(page, Field::tokenLimit, {Qt::Key_Home});
    EXPECT_EQ(page->valueLabel(Field::tokenLimit)->text(), "256");
    EXPECT_EQ(storedValue("tokenLimit").toInt(), 256);
    closeSheet();
    EXPECT_EQ(vm->route(), QuintoraViewModel::Route::chat);

    ask("Again");
    ASSERT_TRUE(qtWaitUntil([&] { return chatRequests().size() >= 2; }));
    ASSERT_TRUE(turnOver());
    // Request bodies in order. The first carries the defaults; the second carries the moved
    // values, with temperature, top P and top K still at their defaults after the reset.
    const auto bodies = chatRequests();
    ASSERT_EQ(bodies.size(), 2u);
    // The first turn asked with the values a user who never opens the page gets.
    EXPECT_EQ(bodies[0]["temperature"], 0.7);
    EXPECT_EQ(bodies[0]["top_p"], 0.9);
    EXPECT_EQ(bodies[0]["top_k"], 30);
    EXPECT_EQ(bodies[0]["min_p"], 0.05);
    EXPECT_EQ(bodies[0]["repeat_penalty"], 1.08);
    EXPECT_EQ(bodies[0]["max_tokens"], 4096);
    EXPECT_EQ(bodies[1]["temperature"], 0.7);
    EXPECT_EQ(bodies[1]["top_p"], 0.9);
    EXPECT_EQ(bodies[1]["top_k"], 30);
    EXPECT_EQ(bodies[1]["min_p"], 0.0);
    EXPECT_EQ(bodies[1]["repeat_penalty"], 2.0);
    EXPECT_EQ(bodies[1]["max_tokens"], 256);

    // The sidebar's way in after that starts on the models again.
    vm->setShowVault(true);
    ASSERT_TRUE(qtWaitUntil([&] { return view->vaultSheet() && view->vaultSheet()->isVisible(); }));
    EXPECT_EQ(view->vaultSheet()->tab(), SettingsVaultView::Tab::installed);
}

// Every text and control of the page shows whole, apart from the others and
// inside the sheet's width, at each window size and at 80 % and 150 % text.
TEST_F(SamplerWindow, ThePageFitsWithoutOverlapAtEverySizeAndTextScale) {
    struct ScaleBack {
        // Restores 100 % text on every exit, including an early return from a failed ASSERT.
        ~ScaleBack() { Appearance::shared().setFontScale(1.0); }
    } scaleBack;
    open(kSamplerSizes[0]);
    // Runs all three window sizes at each text scale, opening the page from the composer afresh
    // every time.
    for (double scale : {1.0, 1.5, 0.8}) {
        Appearance::shared().setFontScale(scale);
        for (QSize size : kSamplerSizes) {
            const std::string at = std::to_string(size.width()) + "x" + std::to_string(size.height()) + " at " +
                                   std::to_string(int(scale * 100)) + "%";
            view->resize(size);
            SamplerSettingsView* page = openSamplerFromComposer();
            ASSERT_NE(page, nullptr) << at;
            // Several event rounds let the layout follow the font and size change before anything
            // is measured.
            for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
            // The scroll area sits three parents above the page; the cast returns nullptr if it is
            // not a QScrollArea.
            auto* scroll = qobject_cast<QScrollArea*>(page->parentWidget()->parentWidget()->parentWidget());
            ASSERT_NE(scroll, nullptr) << at;
            const int viewportWidth = scroll->viewport()->width();

            std::vector<std::pair<QWidget*, QRect>> parts;
            // Only visible labels, sliders and buttons are checked, each placed in the viewport's
            // coordinates. Containers are skipped, because they enclose the controls they hold.
            for (QWidget* w : page->findChildren<QWidget*>()) {
                if (!w->isVisible()) continue;
                const bool leaf = qobject_cast<QLabel*>(w) || qobject_cast<QSlider*>(w) ||
                                  qobject_cast<QAbstractButton*>(w);
                if (!leaf) continue;
                const QRect rect(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
                parts.emplace_back(w, rect);
                const std::string name = w->metaObject()->className() + std::string(" ") +
                                         (qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text().toStdString()
                                                                   : w->accessibleName().toStdString());
                EXPECT_GE(rect.left(), 0) << at << ": " << name;
                EXPECT_LE(rect.right(), viewportWidth) << at << ": " << name << " runs past the page";
                if (auto* label = qobject_cast<QLabel*>(w); label && !label->text().isEmpty()) {
                    // A wrapping label needs heightForWidth at its width. Any other label needs
                    // its size hint in both height and width.
                    const int needed = label->wordWrap() ? label->heightForWidth(label->width())
                                                         : label->sizeHint().height();
                    EXPECT_GE(label->height(), needed) << at << ": " << name << " is cut";
                    if (!label->wordWrap()) {
                        EXPECT_GE(label->width(), label->sizeHint().width()) << at << ": " << name << " is cut";
                    }
                }
                if (auto* button = qobject_cast<QAbstractButton*>(w)) {
                    EXPECT_GE(button->width(), button->sizeHint().width()) << at << ": " << name << " is cut";
                }
                if (auto* slider = qobject_cast<QSlider*>(w)) {
                    EXPECT_GE(slider->width(), 120) << at << ": " << name;
                }
            }
            // Every pair of checked controls is compared, skipping pairs where one holds the
            // other, such as a label inside a button.
            for (size_t a = 0; a < parts.size(); ++a)
                for (size_t b = a + 1; b < parts.size(); ++b) {
                    QWidget* x = parts[a].first;
                    QWidget* y = parts[b].first;
                    if (x->isAncestorOf(y) || y->isAncestorOf(x)) continue;
                    EXPECT_FALSE(parts[a].second.intersects(parts[b].second))
                        << at << ": " << x->metaObject()->className() << " \"" << x->accessibleName().toStdString()
                        << "\" overlaps " << y->metaObject()->className() << " \""
                        << y->accessibleName().toStdString() << "\"";
                }
            // The page scrolls to its reset button, which then takes a click.
            scroll->ensureWidgetVisible(page->resetButton());
            for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
            clickAtCentre(page->resetButton());
            closeSheet();
        }
    }
}

} // namespace
} // namespace vivirov::test
