#pragma once
#include <QAbstractButton>
#include <QColor>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"

namespace vivirov {

// One sidebar row: an optional 2-point selection bar, the symbol in a fixed
// box, one line of text cut with an ellipsis, an optional swatch. The whole
// rectangle takes clicks; hovering tints it unless the row is the active one,
// the tint easing in and out over 0.15 s.
class SidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    struct Style {
        QString symbol;
        double fontSize = 13;
        int symbolBox = 22;
        int spacing = 12;
        int verticalPadding = 9;
        bool hasBar = false;
        bool hoverTint = true;
        bool swatch = false;
        double symbolSize = 0; // 0: as large as the text
    };

    SidebarRow(Style style, const QString& text, QWidget* parent = nullptr);

    // Colours and weights read at each restyle (the theme may have changed).
    void setLook(bool active, const QColor& symbolColor, const QColor& textColor, QFont::Weight weight);
    void setSwatch(const QColor& color) { swatch_ = color; update(); }
    bool isActiveRow() const { return active_; }
    const Style& style() const { return style_; }
    static constexpr MotionCurve hoverCurve = MotionCurve::easeInOut(0.15);
    // The hover tint's share, 0 (none) to 1 (hovered); the active row has none.
    double hoverTint() const { return style_.hoverTint && !active_ ? motion_.value(hover_) : 0; }
    // The bar's colour: cyan on the active row, none otherwise.
    QColor barColor() const { return barColor_; }

    QSize sizeHint() const override;
    // Where the row's text is drawn; text wider than this is cut with an
    // ellipsis and then shown whole in the tooltip.
    QRect textBox() const;
    // The width that shows the whole text at the current text size, in the
    // heavier weight an active row takes.
    int widthForWholeText() const;

    // The hierarchical foreground levels of the sidebar's text.
    static QColor primary(const QWidget* widget) { return foreground(widget, 1.0); }
    static QColor secondary(const QWidget* widget) { return foreground(widget, 0.62); }
    static QColor tertiary(const QWidget* widget) { return foreground(widget, 0.38); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyFontSize();
    int chromeLeft() const;
    int chromeRight() const;
    void tipWhenCut();
    static QColor foreground(const QWidget* widget, double opacity);

    Style style_;
    bool active_ = false;
    bool tipIsText_ = false; // the tooltip was set here to the cut text
    QColor symbolColor_, textColor_, barColor_, swatch_;
    MotionDriver motion_{this};
    MotionDriver::Channel hover_ = motion_.add(0);
};

} // namespace vivirov
