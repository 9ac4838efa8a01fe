/*
 * Builds the appearance sheet: theme cards grouped by theme group, one chip per font family, a
 * text-size slider with a live preview, and a reset button beside a summary of the current choice.
 * Each control writes straight to the Appearance model when clicked or moved and does not update
 * itself. The model's revisionChanged signal runs restyle, which rereads theme, family and scale
 * and sets every card's selection and every chip's, label's and icon's font and colour from them.
 * restyle also runs at the end of the constructor, so the sheet is right before it is first shown.
 * Cards and chips are found again by object names that carry each kind's raw value.
 */
#include "VivirovVizivurad/Views/Appearance/AppearanceSettingsView.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "VivirovVizivurad/Views/App/Layout/GlassPanel.h"
#include "VivirovVizivurad/Core/Look/WindowPalette.h"
#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemePalette.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {
namespace {

// These are the minimum card width, the gap between cards and the sheet's padding; the constructor
// uses them both to lay out the grid and to count its columns.
constexpr int kSwatchMinWidth = 140, kGridSpacing = 16, kPadding = 32;

FontDesign designOf(FontKind kind) {
    // Each FontKind maps to one design; the return after the switch covers a value outside the
    // enumerators.
    switch (kind) {
    case FontKind::sf: return FontDesign::standard;
    case FontKind::rounded: return FontDesign::rounded;
    case FontKind::serif: return FontDesign::serif;
    case FontKind::mono: return FontDesign::monospaced;
    }
    return FontDesign::standard;
}

QLabel* sectionLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Section headings are 10-point DemiBold, letter-spaced 0.6, in the tertiary colour.
    QFont font = systemFont(10, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
    label->setFont(font);
    ViewPaint::setForeground(label, ViewPaint::tertiary(parent));
    return label;
}

// One theme's card in the grid, drawn in that theme's own colours whatever
// the current theme is. Its fill brightens under the pointer, easing in and
// out over 0.15 s.
class ThemeSwatch : public QAbstractButton {
public:
    static constexpr MotionCurve swatchHoverCurve = MotionCurve::easeInOut(0.15);

    ThemeSwatch(ThemeKind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
        // The "swatch-" prefix plus the raw value is what swatch() and restyle match on, so
        // changing it here breaks both.
        setObjectName(QStringLiteral("swatch-") + rawValue(kind));
        setAccessibleName(label(kind));
        setCursor(Qt::PointingHandCursor);
        setMinimumWidth(kSwatchMinWidth);
        // The height is the 12 px top margin, 44 px strip, 8 px gap, 18 px name row and 12 px
        // bottom margin: 94 px.
        setFixedHeight(12 + 44 + 8 + 18 + 12);
        setAttribute(Qt::WA_Hover);
    }
    void setSelected(bool selected) {
        selected_ = selected;
        update();
    }
    bool isSelected() const { return selected_; }

protected:
    void paintEvent(QPaintEvent*) override {
        const ThemePalette own = ThemePalette::of(kind_);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The card is inset 1 px on three sides and 3 px at the bottom, leaving room for the
        // shadow painted beneath it.
        const QRectF card = QRectF(rect()).adjusted(1, 1, -1, -3);
        ViewPaint::softShadow(painter, card, 16, QColor(0, 0, 0, 26), 6, 2);
        const QPainterPath shape = ViewPaint::rounded(card, 16);
        // The fill goes from 3.5% of the current theme's primary colour at rest to 5.5% when fully
        // hovered.
        painter.fillPath(shape, ViewPaint::primary(this, 0.035 + 0.02 * motion_.value(hover_)));

        const QRectF strip(card.left() + 12, card.top() + 12, card.width() - 24, 44);
        const QPainterPath stripShape = ViewPaint::rounded(strip, 8);
        // The window's own background under this theme: the card previews
        // exactly what choosing it gives.
        painter.fillPath(stripShape, WindowPalette::surface(own));
        // The strip carries a diagonal cyan sheen that fades from 22% at the top left to nothing
        // at the bottom right.
        QLinearGradient sheen(strip.topLeft(), strip.bottomRight());
        sheen.setColorAt(0, ViewPaint::withAlpha(own.cyan, 0.22));
        sheen.setColorAt(1, ViewPaint::withAlpha(own.cyan, 0));
        painter.fillPath(stripShape, sheen);
        double x = strip.left() + 8;
        for (const QColor& dot : {own.cyan, own.violet, own.orange}) {
            // Three 14 px dots sit 8 px above the strip's bottom, starting 8 px in and spaced 18
            // px apart, at offsets 8, 26 and 44.
            const QRectF disc(x, strip.bottom() - 8 - 14, 14, 14);
            painter.setBrush(dot);
            painter.setPen(QPen(QColor(0, 0, 0, 64), 0.5));
            painter.drawEllipse(disc);
            x += 14 + 4;
        }
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(255, 255, 255, 20), 0.5));
        painter.drawPath(stripShape);

        // The selected card's name is set in DemiBold and the primary colour; the other cards use
        // Normal and the secondary colour.
        const QFont nameFont = systemFont(12, selected_ ? QFont::DemiBold : QFont::Normal);
        painter.setFont(nameFont);
        painter.setPen(selected_ ? ViewPaint::primary(this) : ViewPaint::secondary(this));
        const QRectF nameRow(strip.left(), strip.bottom() + 8, strip.width(), 18);
        painter.drawText(nameRow, Qt::AlignLeft | Qt::AlignVCenter, label(kind_));
        if (selected_) {
            // The 10 px check sits 6 px after the name's measured width, raised 5 px so it is
            // centred on the name row.
            const double textWidth = QFontMetricsF(nameFont).horizontalAdvance(label(kind_));
            const QPixmap check = Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), 10, own.cyan,
                                                  devicePixelRatioF());
            painter.drawPixmap(QPointF(nameRow.left() + textWidth + 6, nameRow.center().y() - 5), check);
        }

        painter.setBrush(Qt::NoBrush);
        // A selected card gets a 1 px border in the theme's own cyan; the others get a faint 0.5
        // px border.
        painter.setPen(selected_ ? QPen(own.cyan, 1) : QPen(ViewPaint::primary(this, 0.09), 0.5));
        painter.drawPath(shape);
    }

    void enterEvent(QEnterEvent* event) override {
        // The hover channel eases towards 1 on entry and back to 0 on leave, and paintEvent reads
        // it for the fill.
        motion_.animate(hover_, 1, swatchHoverCurve);
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent* event) override {
        motion_.animate(hover_, 0, swatchHoverCurve);
        QAbstractButton::leaveEvent(event);
    }

private:
    ThemeKind kind_;
    bool selected_ = false;
    MotionDriver motion_{this};
    MotionDriver::Channel hover_ = motion_.add(0);
};

// A font family's chip: its name in its own design, cyan when current.
class FontChip : public QAbstractButton {
public:
    FontChip(FontKind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
        setObjectName(QStringLiteral("font-") + rawValue(kind));
        setText(label(kind));
        setAccessibleName(label(kind));
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // The height is 16 px of text plus 8 px above and below: 32 px.
        setFixedHeight(16 + 8 * 2);
    }
    void setCurrent(bool current) {
        current_ = current;
        // Each chip names its family in that family's own design, and the current chip uses the
        // heavier weight.
        setFont(systemFont(12.5, current ? QFont::DemiBold : QFont::Normal, designOf(kind_)));
        update();
    }
    bool isCurrent() const { return current_; }
    // The current chip's text uses the theme's cyan; the others use the secondary colour.
    QColor textColor() const { return current_ ? ThemeSnapshot::palette.cyan : ViewPaint::secondary(this); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPainterPath shape = ViewPaint::rounded(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8);
        const QColor cyan = ThemeSnapshot::palette.cyan;
        // The current chip gets a 14% cyan fill and a 35% cyan outline; the others get a plain 5%
        // fill with no outline.
        painter.fillPath(shape, current_ ? ViewPaint::withAlpha(cyan, 0.14) : ViewPaint::primary(this, 0.05));
        if (current_) painter.strokePath(shape, QPen(ViewPaint::withAlpha(cyan, 0.35), 0.5));
        painter.setFont(font());
        painter.setPen(textColor());
        painter.drawText(rect(), Qt::AlignCenter, text());
    }

private:
    FontKind kind_;
    bool current_ = false;
};

// The preview's rounded backdrop.
class PreviewBox : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(ViewPaint::rounded(QRectF(rect()), 16), ViewPaint::primary(this, 0.05));
    }
};

} // namespace

AppearanceSettingsView::AppearanceSettingsView(Appearance& app, std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), app_(app) {
    // The sheet has a fixed size, which the column count below depends on.
    setFixedSize(sheetWidth, sheetHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar is always on, so the grid's width does not change when the content starts to scroll;
    // the column count subtracts its hinted width.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    stack->setSpacing(24);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    icon_ = new QLabel(content);
    header->addWidget(icon_);
    title_ = new QLabel(QStringLiteral("Appearance"), content);
    header->addWidget(title_);
    header->addStretch(1);
    // The close button exists only when a callback was given; restyle sets its icon only when
    // close_ is set.
    if (onClose) {
        close_ = new QToolButton(content);
        close_->setObjectName(QStringLiteral("appearance-close"));
        close_->setAutoRaise(true);
        close_->setFixedSize(26, 26);
        close_->setToolTip(QStringLiteral("Close"));
        connect(close_, &QToolButton::clicked, this, [onClose = std::move(onClose)] { onClose(); });
        header->addWidget(close_);
    }
    stack->addLayout(header);

    // Themes, by group.
    auto* themes = new QVBoxLayout;
    themes->setSpacing(16);
    const int available = sheetWidth - 2 * kPadding - scroll->verticalScrollBar()->sizeHint().width();
    // Columns have one gap fewer than their number, hence the added gap; for example, 500 px
    // available gives (500 + 16) / (140 + 16) = 3 columns, and a negative width still gives 1.
    const int columns = std::max(1, (available + kGridSpacing) / (kSwatchMinWidth + kGridSpacing));
    for (ThemeGroup group : allThemeGroups) {
        auto* block = new QVBoxLayout;
        block->setSpacing(12);
        block->addWidget(sectionLabel(rawValue(group).toUpper() + QStringLiteral(" THEMES"), content));
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(kGridSpacing);
        grid->setVerticalSpacing(kGridSpacing);
        int index = 0;
        for (ThemeKind kind : allThemeKinds) {
            // index counts only this group's themes, so each group's grid starts at row 0, column
            // 0.
            if (vivirov::group(kind) != group) continue;
            auto* swatch = new ThemeSwatch(kind, content);
            // A click only writes the model; the card shows as selected once revisionChanged runs
            // restyle.
            connect(swatch, &QAbstractButton::clicked, this, [this, kind] { app_.setTheme(kind); });
            grid->addWidget(swatch, index / columns, index % columns);
            swatches_.push_back(swatch);
            ++index;
        }
        // Equal stretch lets the cards share the row's width evenly above their minimum width.
        for (int column = 0; column < columns; ++column) grid->setColumnStretch(column, 1);
        block->addLayout(grid);
        themes->addLayout(block);
    }
    stack->addLayout(themes);

    // Font family, size and preview.
    auto* fonts = new QVBoxLayout;
    fonts->setSpacing(16);
    fonts->addWidget(sectionLabel(QStringLiteral("FONT"), content));
    auto* chips = new QHBoxLayout;
    chips->setSpacing(8);
    for (FontKind kind : allFontKinds) {
        auto* chip = new FontChip(kind, content);
        connect(chip, &QAbstractButton::clicked, this, [this, kind] { app_.setFamily(kind); });
        // A stretch of 1 on each chip splits the row evenly among the families.
        chips->addWidget(chip, 1);
        chips_.push_back(chip);
    }
    fonts->addLayout(chips);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(sectionLabel(QStringLiteral("SIZE"), content));
    sizeRow->addStretch(1);
    percent_ = new QLabel(content);
    percent_->setObjectName(QStringLiteral("appearance-percent"));
    sizeRow->addWidget(percent_);
    fonts->addLayout(sizeRow);
    auto* sliderRow = new QHBoxLayout;
    sliderRow->setSpacing(16);
    auto* small = new QLabel(QStringLiteral("A"), content);
    small->setFont(systemFont(12, QFont::DemiBold));
    auto* large = new QLabel(QStringLiteral("A"), content);
    large->setFont(systemFont(20, QFont::DemiBold));
    slider_ = new QSlider(Qt::Horizontal, content);
    slider_->setObjectName(QStringLiteral("appearance-scale"));
    slider_->setRange(0, scaleSteps);
    slider_->setSingleStep(1);
    // With a page step of 1, Page Up and Page Down move one 5% step, like the arrow keys.
    slider_->setPageStep(1);
    slider_->setAccessibleName(QStringLiteral("Text size"));
    // Every position the slider reaches while dragged is a write; restyling
    // moves it with its signals blocked.
    connect(slider_, &QSlider::valueChanged, this, [this](int step) { app_.setFontScale(scaleAt(step)); });
    sliderRow->addWidget(small);
    sliderRow->addWidget(slider_, 1);
    sliderRow->addWidget(large);
    fonts->addLayout(sliderRow);
    auto* preview = new PreviewBox(content);
    auto* previewLines = new QVBoxLayout(preview);
    previewLines->setContentsMargins(16, 16, 16, 16);
    previewLines->setSpacing(4);
    for (const char* text : {"The quick brown fox", "Vivirov renders this surface in the chosen face & scale.",
                             "let vizivurad = Engine()"}) {
        auto* line = new QLabel(QString::fromUtf8(text), preview);
        // At the larger scales a line wraps rather than widening the sheet
        // under its scroll bar.
        line->setWordWrap(true);
        previewLines->addWidget(line);
        preview_.push_back(line);
    }
    fonts->addWidget(preview);
    stack->addLayout(fonts);

    // Footer.
    auto* footer = new QHBoxLayout;
    reset_ = new QToolButton(content);
    reset_->setObjectName(QStringLiteral("appearance-reset"));
    reset_->setAutoRaise(true);
    reset_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    reset_->setText(QStringLiteral("Reset"));
    reset_->setToolTip(QStringLiteral("Reset to Midnight / System / 100%"));
    connect(reset_, &QToolButton::clicked, this, [this] { app_.reset(); });
    footer->addWidget(reset_);
    footer->addStretch(1);
    summary_ = new QLabel(content);
    summary_->setObjectName(QStringLiteral("appearance-summary"));
    footer->addWidget(summary_);
    stack->addLayout(footer);
    stack->addStretch(1);

    // Every model change, including this sheet's own writes, comes back through restyle.
    connect(&app_, &Appearance::revisionChanged, this, &AppearanceSettingsView::restyle);
    restyle();
}

QString AppearanceSettingsView::percentText(double scale) {
    // Rounding to millionths first removes floating-point noise before truncating: 1.15 is stored
    // just below 1.15, becomes 1150000 millionths, then 115, giving "115%", where a plain
    // truncation of 114.999... would give 114.
    const double millionths = std::round(scale * 1e6);
    return QString::number(qint64(std::trunc(millionths / 1e4))) + QStringLiteral("%");
}

// The step is clamped to 0..scaleSteps; step 0 gives 0.80 and each step adds 0.05, so step 7 gives
// 115 / 100 = 1.15.
double AppearanceSettingsView::scaleAt(int step) { return double(80 + 5 * std::clamp(step, 0, scaleSteps)) / 100.0; }

int AppearanceSettingsView::stepOf(double scale) {
    // lround absorbs floating-point error: with minScale at 0.8, (1.15 - 0.8) / 0.05 comes out
    // just under 7 and rounds to 7, where truncation would give 6; out-of-range scales clamp to
    // the ends.
    return std::clamp(int(std::lround((scale - Appearance::minScale) / 0.05)), 0, scaleSteps);
}

QAbstractButton* AppearanceSettingsView::swatch(ThemeKind kind) const {
    // This is a linear search by object name and returns nullptr for a kind that has no card.
    for (QAbstractButton* each : swatches_)
        if (each->objectName() == QStringLiteral("swatch-") + rawValue(kind)) return each;
    return nullptr;
}

QAbstractButton* AppearanceSettingsView::fontChip(FontKind kind) const {
    for (QAbstractButton* each : chips_)
        if (each->objectName() == QStringLiteral("font-") + rawValue(kind)) return each;
    return nullptr;
}

void AppearanceSettingsView::restyle() {
    const QColor cyan = ThemeSnapshot::palette.cyan;
    icon_->setPixmap(Symbols::pixmap(QStringLiteral("paintpalette.fill"), 15, cyan, devicePixelRatioF()));
    title_->setFont(ThemeSnapshot::ui(17, QFont::DemiBold, FontDesign::rounded));
    for (QAbstractButton* each : swatches_) {
        auto* swatch = static_cast<ThemeSwatch*>(each);
        // A card is selected exactly when its object name carries the current theme's raw value.
        swatch->setSelected(swatch->objectName() == QStringLiteral("swatch-") + rawValue(app_.theme()));
    }
    for (QAbstractButton* each : chips_) {
        auto* chip = static_cast<FontChip*>(each);
        chip->setCurrent(chip->objectName() == QStringLiteral("font-") + rawValue(app_.family()));
    }
    percent_->setText(percentText(app_.fontScale()));
    percent_->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    ViewPaint::setForeground(percent_, ViewPaint::secondary(this));
    // While the user drags, the slider stays where the pointer put it; otherwise setValue would
    // emit valueChanged and write the step's rounded scale back to the model, hence the blocker.
    if (!slider_->isSliderDown()) {
        const QSignalBlocker quiet(slider_);
        slider_->setValue(stepOf(app_.fontScale()));
    }
    // The slider's highlight follows the current theme's cyan.
    QPalette tint = slider_->palette();
    tint.setColor(QPalette::Highlight, cyan);
    slider_->setPalette(tint);
    // preview_ holds the three lines in the order they were made: title, sentence, then code.
    preview_[0]->setFont(ThemeSnapshot::ui(15, QFont::DemiBold, FontDesign::rounded));
    preview_[1]->setFont(ThemeSnapshot::ui(13, QFont::Normal, FontDesign::standard));
    ViewPaint::setForeground(preview_[1], ViewPaint::secondary(this));
    // The code line keeps a code face under every family.
    preview_[2]->setFont(systemFont(12, QFont::Normal, FontDesign::monospaced));
    ViewPaint::setForeground(preview_[2], cyan);
    reset_->setFont(ThemeSnapshot::ui(12, QFont::Medium, FontDesign::rounded));
    reset_->setIcon(Symbols::icon(QStringLiteral("arrow.counterclockwise"), ViewPaint::secondary(this), 12));
    if (close_) close_->setIcon(Symbols::icon(QStringLiteral("xmark"), ViewPaint::secondary(this), 12));
    // The summary reads the theme's label and the family's label joined by a middle dot.
    summary_->setText(label(app_.theme()) + QStringLiteral(" \u00b7 ") + label(app_.family()));
    summary_->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    ViewPaint::setForeground(summary_, ViewPaint::tertiary(this));
}

void AppearanceSettingsView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The sheet's background is the glass HUD-window fill for its palette; the scroll area and
    // content are left unfilled so this shows through.
    painter.fillRect(rect(), GlassPanel::fill(GlassPanel::Material::hudWindow, palette()));
}

} // namespace vivirov
