/*
 * Presents one plugin as a hoverable card with an icon tile, title, publisher, two-line
 * description and an on/off checkbox. Creating the card reads the stored switch through the plugin
 * and applies it to the registry. After that, setOn stores each flip under the plugin's settings
 * key, applies it again and restyles. restyle derives the fade and grey effects from enabled_ and
 * the current palette, and runs again on every appearance revision. Hover is tracked in the enter
 * and leave events and only changes the card's own painting.
 */
#include "VivirovVizivurad/Views/Settings/PluginCardView.h"

#include <QCheckBox>
#include <QGraphicsColorizeEffect>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QSettings>
#include <QVBoxLayout>

#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Core/Providers/EcosystemPlugin.h"
#include "VivirovVizivurad/Views/Settings/SettingsPieces.h"

namespace vivirov {

namespace {

// The plugin's icon on a tile shaded in its tint.
class IconTile : public QWidget {
public:
    // The tile holds a reference, not a copy, so the plugin must outlive the tile, as it must the
    // card.
    IconTile(const EcosystemPlugin& plugin, QWidget* parent) : QWidget(parent), plugin_(plugin) {
        setFixedSize(48, 48);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Inset by a quarter pixel so the half-pixel outline drawn last stays inside the widget.
        const QRectF box = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
        const QPainterPath tile = ViewPaint::rounded(box, 8);
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, ViewPaint::withAlpha(plugin_.tint, 0.30));
        fill.setColorAt(1, ViewPaint::withAlpha(plugin_.tint, 0.12));
        painter.fillPath(tile, fill);
        const QPixmap icon = Symbols::pixmap(plugin_.icon, 20, plugin_.tint, devicePixelRatioF());
        // The 20 px icon is centred, so on the 48 px tile it sits at (14, 14).
        painter.drawPixmap(QPointF((width() - 20) / 2.0, (height() - 20) / 2.0), icon);
        painter.setPen(QPen(ViewPaint::withAlpha(plugin_.tint, 0.25), 0.5));
        painter.drawPath(tile);
    }

private:
    const EcosystemPlugin& plugin_;
};

} // namespace

PluginCardView::PluginCardView(const EcosystemPlugin& plugin, ToolRegistry& registry, QSettings& settings,
                               QWidget* parent)
    : QWidget(parent), plugin_(plugin), registry_(registry), settings_(settings) {
    setAttribute(Qt::WA_Hover);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    // The faded holder around a greyed content: each widget takes one effect.
    auto* holder = new QWidget(this);
    outer->addWidget(holder);
    auto* holderLayout = new QVBoxLayout(holder);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(holder);
    holderLayout->addWidget(content_);
    fade_ = new QGraphicsOpacityEffect(holder);
    holder->setGraphicsEffect(fade_);
    grey_ = new QGraphicsColorizeEffect(content_);
    content_->setGraphicsEffect(grey_);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* top = new QHBoxLayout;
    top->addWidget(new IconTile(plugin, content_), 0, Qt::AlignTop);
    top->addSpacing(16);
    top->addStretch();
    toggle_ = new QCheckBox(content_);
    toggle_->setAccessibleName(plugin.title + QStringLiteral(" enabled"));
    top->addWidget(toggle_, 0, Qt::AlignTop);
    column->addLayout(top);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(fixedLabel(plugin.title, 16, QFont::DemiBold, content_));
    auto* publisher = fixedLabel(plugin.publisher, 12, QFont::Medium, content_);
    ViewPaint::setForeground(publisher, ViewPaint::secondary(this));
    titles->addWidget(publisher);
    column->addLayout(titles);
    auto* description = fixedLabel(plugin.description, 13, QFont::Normal, content_);
    description->setWordWrap(true);
    description->setMaximumHeight(description->fontMetrics().lineSpacing() * 2 + 2);
    ViewPaint::setForeground(description, ViewPaint::tertiary(this));
    column->addWidget(description);

    // The stored switch is read and applied before toggled is connected, so setting the initial
    // check state does not store it again.
    enabled_ = plugin_.storedSwitch(settings_);
    plugin_.apply(registry_, enabled_);
    toggle_->setChecked(enabled_);
    // Only flips after creation store and re-register; the initial state was applied above.
    connect(toggle_, &QAbstractButton::toggled, this, &PluginCardView::setOn);
    // Appearance revisions restyle the card, because both the fade and the grey colour depend on
    // whether the palette is light.
    connect(&Appearance::shared(), &Appearance::revisionChanged, this, &PluginCardView::restyle);
    restyle();
}

void PluginCardView::setOn(bool on) {
    // Returns when nothing changed, which also ends the loop when setChecked below emits toggled
    // and calls back here.
    if (on == enabled_) return;
    enabled_ = on;
    settings_.setValue(plugin_.settingsKey(), on);
    plugin_.apply(registry_, on);
    // Only a call from code needs to move the checkbox; a user click has already checked it.
    if (toggle_->isChecked() != on) toggle_->setChecked(on);
    restyle();
}

double PluginCardView::contentOpacity() const {
    // Half strength greys an off card on a dark window; on a light one the
    // faint captions would stop reading there, so it fades less.
    if (enabled_) return 1.0;
    return ViewPaint::lightGround(palette()) ? 0.9 : 0.5;
}

void PluginCardView::restyle() {
    fade_->setOpacity(contentOpacity());
    // The greying screens the content over its colour, which lifts dark
    // text to that colour at least: grey on a dark window, where the text is
    // light; the ink itself on a light one, so the faded text still reads.
    const QPalette& look = palette();
    grey_->setColor(ViewPaint::lightGround(look) ? look.color(QPalette::WindowText) : QColor(Qt::gray));
    // The colourise applies only while off, but its colour is refreshed every time so it matches
    // the palette when it is next enabled.
    grey_->setEnabled(!enabled_);
    update();
}

bool PluginCardView::isGreyed() const { return grey_->isEnabled(); }

void PluginCardView::enterEvent(QEnterEvent* event) {
    // Hover only changes painting, so asking for a repaint is enough.
    hovered_ = true;
    update();
    QWidget::enterEvent(event);
}

void PluginCardView::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QWidget::leaveEvent(event);
}

void PluginCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 4 px bottom inset leaves room for the hover shadow below the card.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -4);
    if (hovered_) ViewPaint::softShadow(painter, box, 16, QColor(0, 0, 0, 26), 6, 2);
    const QPainterPath card = ViewPaint::rounded(box, 16);
    // A hovered card gets a stronger fill (8 % against 4 %) and the shadow; the hairline outline
    // is the same in both states.
    painter.fillPath(card, ViewPaint::primary(this, hovered_ ? 0.08 : 0.04));
    painter.setPen(QPen(ViewPaint::primary(this, 0.09), 0.5));
    painter.drawPath(card);
}

} // namespace vivirov
