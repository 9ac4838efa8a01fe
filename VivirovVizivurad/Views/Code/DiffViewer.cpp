/*
 * Renders one diff hunk as a rounded card: a header with agent, file and badge, a column of
 * self-painted line rows, and an optional Accept/Reject footer. Both DiffViewer constructors store
 * a copy of the hunk and hand off to build. The review constructor passes callbacks and no change;
 * the working-tree constructor passes a Change and no callbacks. build reads the change to choose
 * the badge text, the tint, the scrolling and whether buttons exist. DiffLineView paints each line
 * from its kind and numbers, and DiffPillButtonStyle is a proxy style that sizes and draws the two
 * pill buttons.
 */
#include "VivirovVizivurad/Views/Code/DiffViewer.h"
#include "VivirovVizivurad/Views/Code/GitStageDot.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStyleOptionButton>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/App/Layout/GlassPanel.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Support/ShownName.h"
#include "VivirovVizivurad/Views/Code/CodeViewParts.h"

namespace vivirov {
namespace {

// Badge text and spoken verdict are the verdict's raw value exactly as DiffHunk spells it.
QString verdictName(DiffHunk::Verdict verdict) { return QString::fromStdString(DiffHunk::rawValue(verdict)); }

// The lines' column: one row per line, stacked without spacing.
QWidget* linesColumn(const DiffHunk& hunk) {
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Each line becomes its own fixed-height row. The trailing stretch keeps the rows packed at
    // the top when the column gets more room than they need.
    for (const DiffLine& line : hunk.lines) layout->addWidget(new DiffLineView(line));
    layout->addStretch(1);
    return column;
}

} // namespace

// Accepted and rejected reuse the addition green and deletion red. Pending, and any value outside
// the four cases, falls out of the switch to gold.
QColor DiffColor::verdict(DiffHunk::Verdict verdict) {
    switch (verdict) {
    case DiffHunk::Verdict::accepted: return addition();
    case DiffHunk::Verdict::rejected: return deletion();
    case DiffHunk::Verdict::conflicted: return ThemeSnapshot::palette.crimson;
    case DiffHunk::Verdict::pending: break;
    }
    return ThemeSnapshot::palette.gold;
}

// --- a line ---

DiffLineView::DiffLineView(const DiffLine& line, QWidget* parent) : QWidget(parent), line_(line) {
    // The row is sized from this font by sizeHint, so each row is one text line plus 2 pixels
    // tall.
    setFont(CodeViewParts::monospace(12));
    // Screen readers hear the kind's raw name, then " line: ", then the text. The painted marker
    // and colour carry the kind only visually.
    setAccessibleName(QString::fromStdString(DiffLine::rawValue(line.kind)) + QStringLiteral(" line: ") +
                      QString::fromStdString(line.text));
    // Fixed vertically, so rows never grow to fill a taller scroll area.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QString DiffLineView::marker(DiffLine::Kind kind) {
    switch (kind) {
    case DiffLine::Kind::addition: return QStringLiteral("+");
    case DiffLine::Kind::deletion: return QStringLiteral("-");
    case DiffLine::Kind::hunkHeader: return QStringLiteral("@");
    case DiffLine::Kind::context: break;
    }
    // Context lines get a space, so their text starts in the same column as marked lines in the
    // fixed-width font.
    return QStringLiteral(" ");
}

QColor DiffLineView::colour(DiffLine::Kind kind) {
    switch (kind) {
    case DiffLine::Kind::addition: return DiffColor::addition();
    case DiffLine::Kind::deletion: return DiffColor::deletion();
    case DiffLine::Kind::hunkHeader: return ThemeSnapshot::palette.gold;
    case DiffLine::Kind::context: break;
    }
    return QColor(); // invalid: the palette's text colour
}

QColor DiffLineView::background(DiffLine::Kind kind) {
    switch (kind) {
    case DiffLine::Kind::addition: return DiffColor::additionBG();
    case DiffLine::Kind::deletion: return DiffColor::deletionBG();
    // Hunk headers get a faint gold wash at 8%, against the 10% washes of additions and deletions.
    case DiffLine::Kind::hunkHeader: return DiffColor::withAlpha(ThemeSnapshot::palette.gold, 0.08);
    case DiffLine::Kind::context: break;
    }
    return Qt::transparent;
}

// The width of 200 is only a hint: the Expanding policy lets the row take the scroll area's full
// width.
QSize DiffLineView::sizeHint() const { return {200, QFontMetrics(font()).height() + 2}; }

void DiffLineView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), background(line_.kind));
    const QColor primary = palette().color(QPalette::WindowText);
    QColor secondary = primary;
    secondary.setAlphaF(0.6f);
    // An invalid colour from colour() means a context line, which is drawn in the window text
    // colour.
    const QColor kindColour = colour(line_.kind).isValid() ? colour(line_.kind) : primary;
    const QFontMetrics metrics(font());
    const int width = metrics.horizontalAdvance(marker(line_.kind));
    // Traced from the left: the old number is right-aligned in x 8–35, the new number in 44–71,
    // the marker starts at 80, and the text starts at 80 plus the marker's width plus 8.
    QRect cell(8, 1, 28, height() - 2);
    // A line with no number on one side draws a blank there, so both number columns keep their
    // place.
    auto number = [](const std::optional<int>& n) { return n ? QString::number(*n) : QStringLiteral(" "); };
    painter.setPen(secondary);
    painter.drawText(cell, Qt::AlignRight | Qt::AlignVCenter, number(line_.oldLineNumber));
    cell.translate(28 + 8, 0);
    painter.drawText(cell, Qt::AlignRight | Qt::AlignVCenter, number(line_.newLineNumber));
    painter.setPen(kindColour);
    const int markerX = cell.right() + 1 + 8;
    painter.drawText(QRect(markerX, 1, width, height() - 2), Qt::AlignLeft | Qt::AlignVCenter, marker(line_.kind));
    const int textX = markerX + width + 8;
    // Clamped at zero, so a row narrower than its gutter gets an empty rect instead of a negative
    // one. Text longer than the rect is clipped to it, not wrapped.
    painter.drawText(QRect(textX, 1, qMax(0, this->width() - textX - 8), height() - 2),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(line_.text));
}

// --- the pills ---

DiffPillButtonStyle::DiffPillButtonStyle(Role role) : role_(role) {}

QColor DiffPillButtonStyle::colour() const {
    // Any role other than accept is drawn in the deletion colour.
    return role_ == Role::accept ? DiffColor::addition() : DiffColor::deletion();
}

QPushButton* DiffPillButtonStyle::makeButton(const QString& text, Role role, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    auto* style = new DiffPillButtonStyle(role);
    // Parenting the style to its button deletes the style with the button; QWidget::setStyle does
    // not take ownership.
    style->setParent(button);
    button->setStyle(style);
    button->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    button->setCursor(Qt::PointingHandCursor);
    button->setFlat(true);
    return button;
}

QSize DiffPillButtonStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                            const QWidget* widget) const {
    // Other contents, and sizing with no widget to take a font from, go to the proxied style.
    if (type != CT_PushButton || !widget) return QProxyStyle::sizeFromContents(type, option, size, widget);
    const auto* button = qobject_cast<const QPushButton*>(widget);
    const QFontMetrics metrics(widget->font());
    // The size is the text plus 8 pixels on each side and 4 above and below, replacing the base
    // style's margins. For example, 40-pixel-wide text with a 13-pixel line height gives 56 × 21.
    return {metrics.horizontalAdvance(button ? button->text() : QString()) + 16, metrics.height() + 8};
}

void DiffPillButtonStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                      const QWidget* widget) const {
    const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
    // Only the whole push-button element is replaced; other elements, such as focus frames, still
    // come from the base style.
    if (element != CE_PushButton || !button) return QProxyStyle::drawControl(element, option, painter, widget);
    const QColor tint = colour();
    // Sunken holds while the button is pressed, which deepens the fill from 18% to 85%.
    const bool pressed = button->state & State_Sunken;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // A quarter-pixel inset keeps the half-pixel antialiased border inside the button rect.
    const QRectF capsule = QRectF(button->rect).adjusted(0.25, 0.25, -0.25, -0.25);
    // A radius of half the height turns both ends into full semicircles.
    const double radius = capsule.height() / 2;
    painter->setBrush(DiffColor::withAlpha(tint, pressed ? 0.85 : 0.18));
    painter->setPen(QPen(DiffColor::withAlpha(tint, 0.6), 0.5));
    painter->drawRoundedRect(capsule, radius, radius);
    painter->setPen(tint);
    // With no widget, the painter keeps the font it already has.
    if (widget) painter->setFont(widget->font());
    painter->drawText(button->rect, Qt::AlignCenter, button->text);
    painter->restore();
}

// --- the card ---

QString DiffViewer::accessibleLabel(const DiffHunk& hunk) {
    // Built from the hunk alone. The working-tree constructor writes its own name from the
    // change's label instead.
    return QStringLiteral("Diff hunk from ") + QString::fromStdString(hunk.agentID) + QStringLiteral(" for ") +
           ShownName::of(hunk.filePath) + QStringLiteral(", ") + verdictName(hunk.verdict);
}

DiffViewer::DiffViewer(const DiffHunk& hunk, std::function<void(const DiffHunk&)> onAccept,
                       std::function<void(const DiffHunk&)> onReject, QWidget* parent)
    : QWidget(parent), hunk_(hunk) {
    setAccessibleName(accessibleLabel(hunk));
    build(std::nullopt, std::move(onAccept), std::move(onReject));
}

DiffViewer::DiffViewer(const DiffHunk& hunk, const Change& change, QWidget* parent)
    : QWidget(parent), hunk_(hunk), change_(change) {
    setAccessibleName(QStringLiteral("Diff of ") + ShownName::of(hunk.filePath) + QStringLiteral(", ") + change.label);
    build(change, nullptr, nullptr);
}

QColor DiffViewer::tint() const {
    // Review cards take the verdict's colour. Working-tree cards take the window text at 60%, so
    // no verdict colour is implied.
    if (!change_) return DiffColor::verdict(hunk_.verdict);
    QColor neutral = palette().color(QPalette::WindowText);
    neutral.setAlphaF(0.6f);
    return neutral;
}

void DiffViewer::build(const std::optional<Change>& change, std::function<void(const DiffHunk&)> onAccept,
                       std::function<void(const DiffHunk&)> onReject) {
    // Uses the stored copy rather than the caller's argument, so the line rows and the click
    // callbacks all refer to the card's own hunk.
    const DiffHunk& hunk = hunk_;
    auto* stack = new QVBoxLayout(this);
    // The one-pixel margin keeps the children off the border that paintEvent strokes.
    stack->setContentsMargins(1, 1, 1, 1);
    stack->setSpacing(0);

    // Header: who, which file, the verdict.
    auto* header = new GlassPanel(GlassPanel::Material::sidebar, GlassPanel::Blending::behindWindow);
    // Not auto-filled, so Qt does not paint the palette's background over the panel.
    header->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 4, 8, 4);
    row->setSpacing(8);
    QColor secondary = palette().color(QPalette::WindowText);
    secondary.setAlphaF(0.6f);
    auto* who = new QLabel;
    who->setPixmap(Symbols::pixmap(QStringLiteral("person.crop.circle.badge.questionmark"), 12, secondary));
    row->addWidget(who);
    auto* agent = new QLabel(QString::fromStdString(hunk.agentID));
    agent->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    row->addWidget(agent);
    QLabel* path = CodeViewParts::elidedName(ShownName::of(hunk.filePath), CodeViewParts::monospace(10.5));
    // The colour goes in as #AARRGGBB, because HexArgb is the name format that keeps the 60%
    // alpha.
    path->setStyleSheet(QStringLiteral("color:%1;").arg(secondary.name(QColor::HexArgb)));
    path->setObjectName(QStringLiteral("diff-file-path"));
    // The stage mark appears only on working-tree cards whose change names a stage. It is added
    // before the path, so it sits to the path's left, and it is rendered at this widget's device
    // pixel ratio.
    if (change && change->stage) {
        auto* mark = new QLabel;
        mark->setObjectName(QStringLiteral("diff-stage-mark"));
        mark->setPixmap(GitStageDot::pixmap(change->markColour, *change->stage, 8, devicePixelRatioF()));
        row->addWidget(mark);
    }
    // The path takes the row's stretch, so it is the part squeezed and elided when the header
    // narrows.
    row->addWidget(path, 1);
    const QColor tint = this->tint();
    auto* badge = new QLabel(change ? change->label : verdictName(hunk.verdict));
    badge_ = badge;
    if (change) badge->setToolTip(change->help);
    badge->setObjectName(QStringLiteral("diff-verdict"));
    badge->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    badge->setContentsMargins(4, 2, 4, 2);
    // One tint drives both the text and an 18% background, sharing a hue with the card's 40%
    // border.
    badge->setStyleSheet(QStringLiteral("QLabel{color:%1;background:%2;border-radius:8px;}")
                             .arg(tint.name(QColor::HexArgb), DiffColor::withAlpha(tint, 0.18).name(QColor::HexArgb)));
    row->addWidget(badge);
    stack->addWidget(header);

    // The lines, scrolling inside the card past 320 pixels; a working-tree
    // card is as tall as its lines, so only the pane scrolls.
    lines_ = new QScrollArea;
    lines_->setObjectName(QStringLiteral("diff-lines"));
    lines_->setFrameShape(QFrame::NoFrame);
    lines_->setWidgetResizable(true);
    // There is never a horizontal bar: long lines are clipped at the row's right edge instead.
    lines_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport and the column stay unfilled, so the card's painted background shows through.
    lines_->viewport()->setAutoFillBackground(false);
    QWidget* column = linesColumn(hunk);
    column->setAutoFillBackground(false);
    lines_->setWidget(column);
    // Measured before any height is fixed. For example, 30 rows of 18 pixels give 540: a review
    // card caps this at 320 and scrolls, while a working-tree card keeps all 540 and never
    // scrolls.
    const int natural = column->sizeHint().height();
    if (change) lines_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lines_->setFixedHeight(change ? natural : qMin(natural, kMaxLinesHeight));
    stack->addWidget(lines_);

    // Only review cards that are still pending or conflicted get buttons. Accepted and rejected
    // cards, and every working-tree card, leave accept_ and reject_ null.
    const bool awaiting =
        !change && (hunk.verdict == DiffHunk::Verdict::pending || hunk.verdict == DiffHunk::Verdict::conflicted);
    if (awaiting) {
        auto* footer = new QHBoxLayout;
        footer->setContentsMargins(8, 8, 8, 8);
        footer->setSpacing(8);
        footer->addStretch(1);
        accept_ = DiffPillButtonStyle::makeButton(QStringLiteral("Accept"), DiffPillButtonStyle::Role::accept);
        reject_ = DiffPillButtonStyle::makeButton(QStringLiteral("Reject"), DiffPillButtonStyle::Role::reject);
        // The callbacks are copied into the lambdas, so they outlive build, and an empty one turns
        // the click into a no-op. The card is the connection's context, so the connection ends
        // with the card.
        connect(accept_, &QPushButton::clicked, this, [this, onAccept] {
            if (onAccept) onAccept(hunk_);
        });
        connect(reject_, &QPushButton::clicked, this, [this, onReject] {
            if (onReject) onReject(hunk_);
        });
        footer->addWidget(accept_);
        footer->addWidget(reject_);
        stack->addLayout(footer);
    }
    // Maximum vertically, so the card never grows taller than its content in a roomy column.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

void DiffViewer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half-pixel inset centres the one-pixel stroke on whole pixels, so it is not cut at the
    // widget's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.fillPath(shape, GlassPanel::fill(GlassPanel::Material::underWindowBackground, palette()));
    painter.setPen(QPen(DiffColor::withAlpha(tint(), 0.4), 1));
    painter.drawPath(shape);
}

} // namespace vivirov
