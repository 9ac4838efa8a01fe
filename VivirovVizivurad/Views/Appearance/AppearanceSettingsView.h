#pragma once
#include <QWidget>

#include <functional>
#include <vector>

#include "VivirovVizivurad/Core/Look/ThemeKind.h"

class QAbstractButton;
class QLabel;
class QSlider;
class QToolButton;

namespace vivirov {

class Appearance;

// The sheet in which the user picks the theme, the font family and the text
// scale. Every pick is written straight to the appearance store, which saves
// and applies it at once; there is no confirm step. The sheet restyles itself
// on each change, so it stays open while the window re-themes behind it.
class AppearanceSettingsView : public QWidget {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 520, sheetHeight = 640;
    // Slider positions: 0.80 to 1.50 in steps of 0.05.
    static constexpr int scaleSteps = 14;

    // Without `onClose` the header shows no close button.
    AppearanceSettingsView(Appearance& app, std::function<void()> onClose = {}, QWidget* parent = nullptr);

    // The whole percent of a scale, "115%" for 1.15: the scale is taken to
    // a millionth first, so a stored 1.15 (just below it in binary) does not
    // print as 114 %.
    static QString percentText(double scale);
    // The scale of a slider position and back.
    static double scaleAt(int step);
    static int stepOf(double scale);

    QAbstractButton* swatch(ThemeKind kind) const;
    QAbstractButton* fontChip(FontKind kind) const;
    QSlider* slider() const { return slider_; }
    QLabel* title() const { return title_; }
    QLabel* percentLabel() const { return percent_; }
    QLabel* summary() const { return summary_; }
    // The preview's three lines: sample, sentence, code.
    QLabel* previewLine(int index) const { return preview_.at(size_t(index)); }
    QToolButton* resetButton() const { return reset_; }
    QToolButton* closeButton() const { return close_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void restyle();

    Appearance& app_;
    QLabel* icon_;
    QLabel* title_;
    QToolButton* close_ = nullptr;
    std::vector<QAbstractButton*> swatches_;
    std::vector<QAbstractButton*> chips_;
    QLabel* percent_;
    QSlider* slider_;
    std::vector<QLabel*> preview_;
    QToolButton* reset_;
    QLabel* summary_;
};

} // namespace vivirov
