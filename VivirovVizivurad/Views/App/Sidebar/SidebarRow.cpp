/*
 * Paints and styles one sidebar row and lets screen readers hear which row is the active one. The
 * constructor installs an accessibility factory once per process, so each SidebarRow is given a
 * SidebarRowAccessible that reports the active flag as selected and answers its press action by
 * clicking the row. setLook stores the colours, sets the bar, reapplies the scaled text size and
 * the weight, and then refreshes the tooltip and the geometry; resizeEvent refreshes the tooltip
 * too. paintEvent draws, in this order, the hover tint, the bar, the centred symbol, the optional
 * swatch and the elided text, inside the margins that chromeLeft and chromeRight leave around the
 * text box.
 */
#include "VivirovVizivurad/Views/App/Sidebar/SidebarRow.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

namespace vivirov {
namespace {

// A button that also says whether it is the active row, so a screen reader
// hears which page and which chat are the current ones.
class SidebarRowAccessible : public QAccessibleWidget {
public:
    explicit SidebarRowAccessible(SidebarRow* row) : QAccessibleWidget(row, QAccessible::Button) {}
    SidebarRow* row() const { return static_cast<SidebarRow*>(widget()); }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // The selected flag mirrors isActiveRow, so the active row is announced as selected.
        state.selected = row()->isActiveRow();
        return state;
    }
    QString text(QAccessible::Text kind) const override {
        // When the owner has set no accessible name, the row's visible text serves as its name.
        if (kind == QAccessible::Name && row()->accessibleName().isEmpty()) return row()->text();
        return QAccessibleWidget::text(kind);
    }
    // The press action is listed first, ahead of the actions the base interface offers.
    QStringList actionNames() const override { return QStringList{pressAction()} << QAccessibleWidget::actionNames(); }
    void doAction(const QString& name) override {
        if (name == pressAction()) row()->click();
        else QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* rowFactory(const QString& className, QObject* object) {
    // Only objects whose meta-object class name is exactly this qualified name get the custom
    // interface; returning nullptr leaves every other object to Qt's other factories.
    if (className == QLatin1String("vivirov::SidebarRow") && object && object->isWidgetType())
        return new SidebarRowAccessible(static_cast<SidebarRow*>(object));
    return nullptr;
}

} // namespace

SidebarRow::SidebarRow(Style style, const QString& text, QWidget* parent)
    : QAbstractButton(parent), style_(std::move(style)) {
    // A function-local static is initialised once, so the first row made installs the factory and
    // later rows do nothing here.
    static const bool installed = (QAccessible::installFactory(rowFactory), true);
    (void)installed;
    setText(text);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    applyFontSize();
}

void SidebarRow::applyFontSize() {
    QFont rowFont = font();
    rowFont.setPixelSize(qRound(style_.fontSize * ThemeSnapshot::scale));
    setFont(rowFont);
}

QColor SidebarRow::foreground(const QWidget* widget, double opacity) { return ViewPaint::primary(widget, opacity); }

void SidebarRow::setLook(bool active, const QColor& symbolColor, const QColor& textColor, QFont::Weight weight) {
    // A state-change event goes out only when the active flag flips, so a restyle that leaves the
    // row's state unchanged says nothing to a screen reader.
    if (active != active_) {
        active_ = active;
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
    symbolColor_ = symbolColor;
    textColor_ = textColor;
    // The bar exists only on rows styled with one, and only the active row gets a visible colour;
    // all others get transparent, which paintEvent skips.
    barColor_ = style_.hasBar && active ? ThemeSnapshot::palette.cyan : QColor(Qt::transparent);
    // Each restyle reads the text size too, so a change of it reaches the
    // rows already built.
    applyFontSize();
    // The weight is set after applyFontSize, so the font ends up with both the scaled pixel size
    // and the weight.
    QFont rowFont = font();
    rowFont.setWeight(weight);
    setFont(rowFont);
    // The font may have changed width, so the cut check and the size hint are refreshed before the
    // repaint.
    tipWhenCut();
    updateGeometry();
    update();
}

// Bar, margin, symbol box and gap to the left of the text; margin and
// swatch to its right.
int SidebarRow::chromeLeft() const { return (style_.hasBar ? 2 : 0) + 12 + style_.symbolBox + style_.spacing; }
// For example, a row with a swatch and spacing 12 keeps 12 + 8 + 12 = 32 px on the right; with a
// bar, box 22 and spacing 12 it keeps 2 + 12 + 22 + 12 = 48 px on the left.
int SidebarRow::chromeRight() const { return 12 + (style_.swatch ? 8 + style_.spacing : 0); }

QRect SidebarRow::textBox() const {
    // The width is clamped at 0, so a row narrower than its margins gets an empty box rather than
    // a negative width.
    return QRect(chromeLeft(), 0, std::max(0, width() - chromeRight() - chromeLeft()), height());
}

// It measures in DemiBold whatever the current weight, so the width a row asks for does not change
// when the row becomes active.
int SidebarRow::widthForWholeText() const {
    QFont whole = font();
    whole.setPixelSize(qRound(style_.fontSize * ThemeSnapshot::scale));
    whole.setWeight(QFont::DemiBold);
    return chromeLeft() + QFontMetrics(whole).horizontalAdvance(text()) + 1 + chromeRight();
}

void SidebarRow::tipWhenCut() {
    // A tooltip given by the owner (a hint) is left alone.
    if (!toolTip().isEmpty() && !tipIsText_) return;
    // The text is measured with the row's current font against the same box that paintEvent elides
    // into.
    const bool cut = QFontMetrics(font()).horizontalAdvance(text()) > textBox().width();
    setToolTip(cut ? text() : QString());
    tipIsText_ = cut;
}

void SidebarRow::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    tipWhenCut();
}

QSize SidebarRow::sizeHint() const {
    const QFontMetrics metrics(font());
    // Only the height matters here, since the policy is Expanding horizontally; with the defaults
    // (size 13, padding 9) and a font 16 px high, the row is 16 + 18 = 34 px tall.
    return {200, std::max(metrics.height(), qRound(style_.fontSize)) + 2 * style_.verticalPadding};
}

void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (const double share = hoverTint(); share > 0) {
        QColor tint = palette().color(QPalette::WindowText);
        // At full hover the tint is 5% of the window text colour; for example, halfway through the
        // ease it is 2.5%.
        tint.setAlphaF(0.05 * share);
        painter.fillRect(rect(), tint);
    }
    // The bar is 2 px wide and inset 3 px at the top and the bottom.
    if (style_.hasBar && barColor_.alpha() > 0) painter.fillRect(QRect(0, 3, 2, height() - 6), barColor_);
    const QRect text = textBox();
    // A symbolSize of 0 makes the icon as large as the text: at fontSize 13 it is 13 px.
    const int iconPixels = qRound(style_.symbolSize > 0 ? style_.symbolSize : style_.fontSize);
    const QPixmap icon = Symbols::pixmap(style_.symbol, iconPixels, symbolColor_, devicePixelRatioF());
    // The icon box sits just left of the text, past the spacing; for example, a 13 px icon in a 22
    // px box is offset (22 - 13) / 2 = 4 px by integer division.
    const int iconLeft = text.left() - style_.spacing - style_.symbolBox;
    painter.drawPixmap(iconLeft + (style_.symbolBox - iconPixels) / 2, (height() - iconPixels) / 2, icon);
    if (style_.swatch) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(swatch_);
        // The swatch is an 8 px disc, vertically centred, whose right edge sits 12 px from the
        // row's right edge.
        painter.drawEllipse(QRectF(width() - 12 - 8, (height() - 8) / 2.0, 8, 8));
    }
    painter.setPen(textColor_);
    painter.setFont(font());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft, fontMetrics().elidedText(this->text(), Qt::ElideRight, text.width()));
}

void SidebarRow::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // The hover channel eases towards 1; hoverTint reads it at paint time and ignores it on the
    // active row.
    motion_.animate(hover_, 1, hoverCurve);
}

void SidebarRow::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    motion_.animate(hover_, 0, hoverCurve);
}

} // namespace vivirov
