/*
 * Shows one tool call as a rounded card: a header of icon, title, argument preview, placement note
 * and a trailing status mark, then a toggle row that opens the call's result below. All visible
 * state comes from the ToolCallRowModel; setModel, toggle and restyle each end in refresh, which
 * rewrites every label and visibility from the model and expanded_. Two animations run beside it:
 * a looping MotionDriver that pulses the icon's opacity while the call executes, and a
 * MotionPresence that fades the result in and out and whose value also scales the backing the card
 * paints behind it.
 */
#include "VivirovVizivurad/Views/ChatColumn/InlineToolCallView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <algorithm>

#include "VivirovVizivurad/Views/Appearance/MotionDriver.h"
#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/ChatColumn/ElidedLabel.h"
#include "VivirovVizivurad/Views/ChatColumn/Spinner.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {
namespace {

const QColor kGreen(52, 199, 89);
// One leg of the icon pulse; refresh loops it over twice this length, out and back.
constexpr MotionCurve toolIconPulseLeg = MotionCurve::easeInOut(0.6);

QLabel* label(QWidget* parent, const QFont& font) {
    auto* l = new QLabel(parent);
    l->setFont(font);
    return l;
}


} // namespace

InlineToolCallView::InlineToolCallView(ToolCallRowModel model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    // The vertical policy is Fixed, so the card's height follows its content, which refresh
    // changes by showing or hiding the toggle and result.
    setMaximumWidth(maxWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 9, 12, 9);
    column->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    icon_ = new QLabel(this);
    iconPulse_ = std::make_unique<MotionDriver>(icon_);
    // The opacity effect lives only while the icon pulses.
    connect(iconPulse_.get(), &MotionDriver::advanced, this,
            [this] { fadeWhileMoving(icon_, iconOpacity(), iconPulse_->isLooping()); });
    title_ = label(this, systemFont(12, QFont::DemiBold, FontDesign::rounded));
    args_ = new ElidedLabel(Qt::ElideMiddle, this);
    args_->setFont(systemFont(11, QFont::Normal, FontDesign::monospaced));
    spinner_ = new Spinner(12, this);
    check_ = new QLabel(this);
    // The check is drawn once here in a fixed green, while restyle redraws the denied and failed
    // marks from the palette.
    check_->setPixmap(Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), 12, kGreen, devicePixelRatioF()));
    denied_ = new QLabel(this);
    denied_->setToolTip(QStringLiteral("Denied"));
    failed_ = new QLabel(this);
    failed_->setToolTip(QStringLiteral("Failed"));
    // The exit code shows only beside the failure mark; refresh hides it for any other status or
    // when its text is empty.
    exit_ = label(this, systemFont(10, QFont::DemiBold, FontDesign::monospaced));
    placement_ = label(this, systemFont(10, QFont::Medium, FontDesign::rounded));
    header->addWidget(icon_);
    header->addWidget(title_);
    header->addWidget(args_, 1);
    header->addSpacing(4);
    header->addWidget(placement_);
    header->addWidget(spinner_);
    header->addWidget(check_);
    header->addWidget(denied_);
    header->addWidget(failed_);
    header->addWidget(exit_);
    column->addLayout(header);

    toggle_ = new QPushButton(this);
    toggle_->setFlat(true);
    toggle_->setCursor(Qt::PointingHandCursor);
    toggle_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; }"));
    auto* toggleRow = new QHBoxLayout(toggle_);
    toggleRow->setContentsMargins(0, 0, 0, 0);
    toggleRow->setSpacing(4);
    chevron_ = new QLabel(toggle_);
    previewText_ = new ElidedLabel(Qt::ElideRight, toggle_);
    previewText_->setFont(systemFont(11, QFont::Normal, FontDesign::monospaced));
    // Chevron and preview ignore the mouse so a click anywhere on the row reaches toggle_.
    for (QLabel* l : {chevron_, previewText_}) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    toggleRow->addWidget(chevron_);
    toggleRow->addWidget(previewText_, 1);
    connect(toggle_, &QPushButton::clicked, this, &InlineToolCallView::toggle);
    column->addWidget(toggle_);

    result_ = label(this, systemFont(11, QFont::Normal, FontDesign::monospaced));
    // Plain text keeps tool output from being read as markup; it wraps and can be selected with
    // the mouse.
    result_->setTextFormat(Qt::PlainText);
    result_->setWordWrap(true);
    result_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    result_->setContentsMargins(8, 8, 8, 8);
    result_->setAutoFillBackground(false);
    column->addWidget(result_);
    result_->hide();
    resultPresence_ = new MotionPresence(result_, MotionCurve::easeOut(0.15), MotionCurve::easeOut(0.15));
    // Its backing is drawn by the row, faded with it.
    connect(resultPresence_, &MotionPresence::advanced, this, qOverload<>(&QWidget::update));
    restyle();
}

void InlineToolCallView::restyle() {
    denied_->setPixmap(Symbols::pixmap(QStringLiteral("xmark.circle.fill"), 12, ThemeSnapshot::palette.crimson,
                                       devicePixelRatioF()));
    failed_->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 12,
                                       ThemeSnapshot::palette.orange, devicePixelRatioF()));
    refresh();
    update();
}

void InlineToolCallView::setModel(ToolCallRowModel model) {
    model_ = std::move(model);
    refresh();
}

void InlineToolCallView::toggle() {
    // Ignored when the model has no toggle, so expanded_ cannot turn on for a call without a
    // result row.
    if (!model_.hasToggle()) return;
    expanded_ = !expanded_;
    refresh();
}

bool InlineToolCallView::showsSpinner() const { return !spinner_->isHidden(); }
bool InlineToolCallView::showsCheck() const { return !check_->isHidden(); }
bool InlineToolCallView::showsDenied() const { return !denied_->isHidden(); }
bool InlineToolCallView::showsFailure() const { return !failed_->isHidden(); }

void InlineToolCallView::refresh() {
    const QColor cyan = ThemeSnapshot::palette.cyan;
    // Context calls get the secondary colour; every other call gets the theme cyan.
    const QColor iconColor = model_.isContext() ? ViewPaint::secondary(this) : cyan;
    icon_->setPixmap(Symbols::pixmap(model_.symbol(), 13, iconColor, devicePixelRatioF()));
    icon_->setObjectName(model_.symbol());
    title_->setText(model_.title());
    ViewPaint::setForeground(title_, ViewPaint::primary(this));
    args_->setText(model_.argsPreview);
    args_->setVisible(!model_.argsPreview.isEmpty());
    ViewPaint::setForeground(args_, ViewPaint::secondary(this));

    const auto trailing = model_.trailing();
    // At most one of the four marks shows: the one whose case matches trailing.
    spinner_->setVisible(trailing == ToolCallRowModel::Trailing::spinner);
    check_->setVisible(trailing == ToolCallRowModel::Trailing::check);
    denied_->setVisible(trailing == ToolCallRowModel::Trailing::denied);
    failed_->setVisible(trailing == ToolCallRowModel::Trailing::failed);
    exit_->setText(model_.exitText());
    exit_->setVisible(trailing == ToolCallRowModel::Trailing::failed && !exit_->text().isEmpty());
    ViewPaint::setForeground(exit_, ThemeSnapshot::palette.orange);
    placement_->setText(model_.placementText());
    placement_->setVisible(!placement_->text().isEmpty());
    placement_->setToolTip(model_.ranOutside() ? QStringLiteral("Ran with full access to your files")
                                               : QStringLiteral("Ran inside the sandbox: it could write only its work folder"));
    ViewPaint::setForeground(placement_, model_.ranOutside() ? ThemeSnapshot::palette.crimson : ViewPaint::secondary(this));

    // The icon pulses while the call runs.
    if (model_.isExecuting != pulsing_) {
        pulsing_ = model_.isExecuting;
        iconPulse_->setLoop(pulsing_ ? 2 * toolIconPulseLeg.seconds : 0);
        if (!pulsing_) fadeWhileMoving(icon_, 1, false);
    }

    // Without a toggle the result is forced closed, so a model that loses its result also hides
    // it.
    if (!model_.hasToggle()) expanded_ = false;
    toggle_->setVisible(model_.hasToggle());
    chevron_->setPixmap(Symbols::pixmap(expanded_ ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"), 9,
                                        ViewPaint::secondary(this), devicePixelRatioF()));
    previewText_->setText(expanded_ ? QStringLiteral("Hide result") : model_.preview());
    ViewPaint::setForeground(previewText_, ViewPaint::secondary(this));
    // A closing result keeps its words while it fades.
    if (expanded_) result_->setText(model_.result.value_or(QString()));
    resultPresence_->setPresent(expanded_);
    ViewPaint::setForeground(result_, ViewPaint::primary(this, 0.85));
    updateGeometry();
    update();
}

InlineToolCallView::~InlineToolCallView() = default;

// The pulse dips the opacity by 0.65 at most: at a curve value of 1 the icon sits at 0.35, at 0 it
// is fully opaque.
double InlineToolCallView::iconOpacity() const {
    return 1 - 0.65 * toolIconPulseLeg.outAndBack(iconPulse_->loopPhase());
}

void InlineToolCallView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset half a pixel so the 1-wide outline lands on whole pixels inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillPath(ViewPaint::rounded(box, 12), ViewPaint::ultraThinMaterial(this));
    painter.setPen(QPen(ViewPaint::withAlpha(ThemeSnapshot::palette.cyan, 0.22), 1));
    painter.drawPath(ViewPaint::rounded(box, 12));
    // The result's backing is painted only while the label is shown; its alpha follows the
    // presence value, clamped so the factor stays between 0 and 0.05.
    if (!result_->isHidden())
        painter.fillPath(ViewPaint::rounded(result_->geometry(), 8),
                         ViewPaint::primary(this, 0.05 * std::clamp(resultPresence_->value(), 0.0, 1.0)));
}

} // namespace vivirov
