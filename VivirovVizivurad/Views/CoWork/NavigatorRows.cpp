/*
 * Builds the co-work navigator's rows: a card for a waiting or running dispatch, a row for a
 * finished one, an artifact row, a navigation row and a hint for an empty section. Each row keeps
 * its own copy of its dispatch or artifact, and a setter swaps that copy in and then changes
 * labels or repaints rather than rebuilding widgets. Most rows paint themselves: a symbol centred
 * in a frame at the left, text in the middle, and an optional marker at the right that takes its
 * width away from the text. DispatchCard alone uses child labels in layouts, and ties a looping
 * motion to its dispatch's status so that only a running dispatch's dot breathes. The helpers here
 * map tones to theme colours, trim objectives and centre symbol pixmaps.
 */
#include "VivirovVizivurad/Views/CoWork/NavigatorRows.h"

#include <QEnterEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Views/ChatColumn/ElidedLabel.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Artifacts/ArtifactView.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatIconButton.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"

namespace vivirov {
namespace {

// One leg of the running dot's breath; syncPulse loops over twice its seconds, so the glow swells
// and fades once per loop.
constexpr MotionCurve dispatchBreathLeg = MotionCurve::easeInOut(0.9);

// Tones with a palette colour return it directly; secondary breaks out of the switch and gets the
// widget's secondary text colour.
QColor toneColor(NavigatorModel::Tone tone, const QWidget* widget) {
    switch (tone) {
    case NavigatorModel::Tone::cyan: return ThemeSnapshot::palette.cyan;
    case NavigatorModel::Tone::gold: return ThemeSnapshot::palette.gold;
    case NavigatorModel::Tone::crimson: return ThemeSnapshot::palette.crimson;
    case NavigatorModel::Tone::secondary: break;
    }
    return ViewPaint::secondary(widget);
}

// A long objective never reaches the label whole: two lines show at most this.
QString cardText(const std::string& objective) {
    // Up to four UTF-8 bytes per character means 400 characters fit in 1600 bytes, so simplified()
    // only ever works on a bounded slice. For example, a 5000-byte objective is cut to 1600 bytes
    // and whitespace-collapsed; if more than 400 characters remain, 400 are kept and an ellipsis
    // is added, 401 in all.
    constexpr qsizetype shown = 400;
    QString text = QString::fromStdString(objective.substr(0, shown * 4)).simplified();
    if (text.size() > shown) text = text.left(shown) + QStringLiteral("\u2026");
    return text;
}

// Renders the symbol at the widget's device pixel ratio so it stays sharp on dense screens, then
// offsets it by half its size from the frame's centre so it is centred whatever the frame's width.
// For example, size 11 in the frame (6, 0, 18, 26) has its centre at (15, 13) and is drawn at
// (9.5, 7.5).
void drawSymbol(QPainter& painter, const QWidget* widget, const QString& name, double size, const QColor& colour,
                const QRectF& frame) {
    const QPixmap pixmap = Symbols::pixmap(name, qRound(size), colour, widget->devicePixelRatioF());
    painter.drawPixmap(QPointF(frame.center().x() - size / 2, frame.center().y() - size / 2), pixmap);
}

} // namespace

// MARK: DispatchCard

DispatchCard::DispatchCard(const Dispatch& dispatch, std::function<void()> onCancel, std::function<void()> onOpen,
                           QWidget* parent)
    : QWidget(parent),
      // A long activity ("Waiting for your approval · …") is cut short: the card keeps the column's width.
      activity_(new ElidedLabel(Qt::ElideRight, this)), iterations_(new QLabel(this)), objective_(new QLabel(this)),
      onOpen_(std::move(onOpen)) {
    // The labels let clicks through to the card, which opens the job.
    for (QLabel* label : {activity_, iterations_, objective_}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Without an open callback the card has no hand cursor or tooltip, and the press and release
    // handlers pass clicks on to the parent.
    if (onOpen_) {
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Open this dispatch on the canvas"));
    }
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    auto* top = new QHBoxLayout;
    top->setSpacing(7);
    top->addSpacing(7 + 4); // the status dot, painted
    activity_->setFont(systemFont(11, QFont::DemiBold));
    activity_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred); // whole while there is room
    top->addWidget(activity_);
    iterations_->setFont(systemFont(10));
    ViewPaint::setForeground(iterations_, ViewPaint::tertiary(this));
    top->addWidget(iterations_);
    top->addStretch(1);
    auto* stop = new ChatIconButton(QStringLiteral("stop.fill"), 9, ThemeSnapshot::palette.crimson, false,
                                    ThemeSnapshot::palette.crimson, QStringLiteral("Cancel dispatch"), this);
    stop->setFixedSize(20, 20);
    stop_ = stop;
    // The lambda holds its own copy of onCancel and checks it first, so an empty callback makes
    // the stop button do nothing instead of throwing std::bad_function_call.
    connect(stop_, &QAbstractButton::clicked, this, [onCancel] {
        if (onCancel) onCancel();
    });
    top->addWidget(stop_);
    column->addLayout(top);

    objective_->setFont(systemFont(12.5));
    objective_->setWordWrap(true);
    objective_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The height is capped at two line spacings, so any further wrapped lines of the objective are
    // clipped; cardText keeps the text itself short.
    objective_->setMaximumHeight(2 * objective_->fontMetrics().lineSpacing());
    column->addWidget(objective_);
    // This first setDispatch runs while both labels are still empty, so it treats tone and
    // objective as changed and sets colour, text and pulse in one go.
    setDispatch(dispatch);

    // Only the dot changes as it breathes.
    motion_.setLoopArea([] { return QRect(0, 0, 40, 40); });
}

// Accepting the left press makes Qt send the matching release to this card; if the press were
// ignored it would go to the parent and the card would never see the release.
void DispatchCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onOpen_) event->accept();
    else QWidget::mousePressEvent(event);
}

void DispatchCard::mouseReleaseEvent(QMouseEvent* event) {
    // The job opens only if the release lands inside the card, so dragging off before letting go
    // cancels the click. Labels pass the mouse through, while the stop button takes its own
    // clicks.
    if (event->button() == Qt::LeftButton && onOpen_ && rect().contains(event->position().toPoint())) {
        event->accept();
        onOpen_();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

// Runs at the end of each setDispatch. pulsing_ remembers the last choice, so the loop is set
// again only when the running state flips: 1.8 s when it starts running, 0 when it stops.
void DispatchCard::syncPulse() {
    const bool wanted = dispatch_.status == Dispatch::Status::running;
    if (wanted == pulsing_) return;
    pulsing_ = wanted;
    motion_.setLoop(wanted ? 2 * dispatchBreathLeg.seconds : 0);
}

// A card that is not looping reports full glow; otherwise the loop phase is mapped out and back
// through the 0.9 s leg.
double DispatchCard::glow() const {
    return motion_.isLooping() ? dispatchBreathLeg.outAndBack(motion_.loopPhase()) : 1.0;
}

// One tint from cardTone colours the dot, the background, the outline and the activity text, so
// all of them change together.
QColor DispatchCard::tint() const { return toneColor(NavigatorModel::cardTone(dispatch_), this); }

void DispatchCard::setDispatch(const Dispatch& dispatch) {
    // A dispatch whose activity and objective are both empty also counts as a first fill; that
    // only repeats the same settings.
    const bool first = activity_->text().isEmpty() && objective_->text().isEmpty();
    // The new tone is compared with dispatch_ before the assignment below overwrites it, so this
    // must stay above that line.
    const bool toneChanged = first || NavigatorModel::cardTone(dispatch) != NavigatorModel::cardTone(dispatch_);
    const bool objectiveChanged = first || dispatch.objective != dispatch_.objective;
    dispatch_ = dispatch;
    const QString activity = QString::fromStdString(dispatch_.activity);
    // Setting text only when it differs spares a relayout for publications that repeat the same
    // activity.
    if (activity_->text() != activity) activity_->setText(activity);
    if (toneChanged) {
        ViewPaint::setForeground(activity_, tint());
        update();
    }
    const QString iterations = NavigatorModel::iterationText(dispatch_);
    if (iterations_->text() != iterations) iterations_->setText(iterations);
    // Hiding an empty iteration label gives its width and spacing back to the activity in the top
    // row.
    iterations_->setVisible(!iterations.isEmpty());
    // The objective is converted and trimmed only when it changes, because cardText copies and
    // simplifies up to 1600 bytes.
    if (objectiveChanged) objective_->setText(cardText(dispatch_.objective));
    syncPulse();
}

void DispatchCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = tint();
    // The quarter-point inset keeps the 0.5-wide outline, centred on the path, inside the widget's
    // bounds.
    const QPainterPath shape = ViewPaint::rounded(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 16);
    painter.fillPath(shape, ViewPaint::withAlpha(colour, 0.07));
    painter.setPen(QPen(ViewPaint::withAlpha(colour, 0.22), 0.5));
    painter.drawPath(shape);
    // x = 15.5 is the 12-point layout margin plus the 3.5 radius, so the dot sits in the spacing
    // kept before the activity label. y follows that label's centre, so the dot lines up with its
    // text.
    const QPointF centre(12 + 3.5, activity_->geometry().center().y() + 0.5);
    painter.setPen(Qt::NoPen);
    // A halo is drawn only for a running dispatch with positive breath. It reaches 25 % of the
    // tint times breath at 0.45 of its 7.5 radius (the 3.5 dot plus 4) and fades to nothing at the
    // edge.
    if (const double breath = glow(); dispatch_.status == Dispatch::Status::running && breath > 0) {
        QRadialGradient glow(centre, 3.5 + 4);
        glow.setColorAt(0.45, ViewPaint::withAlpha(colour, 0.25 * breath));
        glow.setColorAt(1, ViewPaint::withAlpha(colour, 0));
        painter.setBrush(glow);
        painter.drawEllipse(centre, 7.5, 7.5);
    }
    // The solid dot is drawn after the halo so it sits on top.
    painter.setBrush(colour);
    painter.drawEllipse(centre, 3.5, 3.5);
}

// MARK: DispatchHistoryRow

DispatchHistoryRow::DispatchHistoryRow(const Dispatch& dispatch, QWidget* parent) : QAbstractButton(parent) {
    setFixedHeight(26);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setDispatch(dispatch);
}

void DispatchHistoryRow::setDispatch(const Dispatch& dispatch) {
    dispatch_ = dispatch;
    // The look supplies the symbol, tone, tooltip and whether the row opens. It is computed once
    // per setDispatch, so painting only reads it.
    look_ = NavigatorModel::historyLook(dispatch_);
    setToolTip(look_.tooltip);
    // The accessible name keeps only the first 200 characters of the objective.
    setAccessibleName(QString::fromStdString(dispatch_.objective).left(200));
    setCursor(look_.openable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void DispatchHistoryRow::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void DispatchHistoryRow::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void DispatchHistoryRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Only openable rows get the hover fill, so a row with no result gives no hover feedback.
    if (hover_ && look_.openable) painter.fillPath(ViewPaint::rounded(rect(), 8), ViewPaint::primary(this, 0.06));
    drawSymbol(painter, this, look_.symbol, 11, toneColor(look_.tone, this), QRectF(6, 0, 18, height()));
    // right shrinks as markers claim room: the chevron is 9 wide with an 8-point gap. At width
    // 300, right starts at 294, the chevron fills 285–294 and the text ends at 277.
    double right = width() - 6;
    if (look_.openable) {
        drawSymbol(painter, this, QStringLiteral("chevron.right"), 9, ViewPaint::tertiary(this),
                   QRectF(right - 9, 0, 9, height()));
        right -= 9 + 8;
    }
    const QFont font = systemFont(11.5);
    painter.setFont(font);
    painter.setPen(ViewPaint::secondary(this));
    // The text starts at 32: the 6-point inset, then the 18-wide symbol frame, then an 8-point
    // gap.
    const QRectF text(6 + 18 + 8, 0, right - (6 + 18 + 8), height());
    // Each paint converts at most 2000 bytes of the objective before collapsing whitespace and
    // eliding it to the text's width.
    const QString objective = QString::fromStdString(dispatch_.objective.substr(0, 2000)).simplified();
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetricsF(font).elidedText(objective, Qt::ElideRight, text.width()));
}

// MARK: ArtifactRow

ArtifactRow::ArtifactRow(const Artifact& artifact, QWidget* parent) : QWidget(parent), artifact_(artifact) {
    setFixedHeight(44);
}

// The artifact card's own symbol for its kind.
QString ArtifactRow::symbol() const { return ArtifactView::symbolName(artifact_.kind); }

// The label is the kind's display name in upper case, drawn under the title.
QString ArtifactRow::label() const { return QString::fromUtf8(displayName(artifact_.kind)).toUpper(); }

void ArtifactRow::setArtifact(const Artifact& artifact) {
    // An equal artifact, by Artifact's operator==, changes nothing and skips the repaint.
    if (artifact == artifact_) return;
    artifact_ = artifact;
    update();
}

void ArtifactRow::enterEvent(QEnterEvent* event) {
    hover_ = true;
    update();
    QWidget::enterEvent(event);
}

void ArtifactRow::leaveEvent(QEvent* event) {
    hover_ = false;
    update();
    QWidget::leaveEvent(event);
}

void ArtifactRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The background alpha rises from 0.04 to 0.07 while hovered; there is no action, only
    // feedback.
    painter.fillPath(ViewPaint::rounded(rect(), 8), ViewPaint::primary(this, hover_ ? 0.07 : 0.04));
    drawSymbol(painter, this, symbol(), 13, ThemeSnapshot::palette.cyan, QRectF(8, 0, 22, height()));
    double right = width() - 8;
    // While the artifact streams, a cyan dot of radius 2.5 sits at the right edge, and the title
    // loses its 5 points plus an 8-point gap.
    if (artifact_.isStreaming) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ThemeSnapshot::palette.cyan);
        painter.drawEllipse(QPointF(right - 2.5, height() / 2.0), 2.5, 2.5);
        right -= 5 + 8;
    }
    const double left = 8 + 22 + 8;
    const QFont titleFont = systemFont(13, QFont::Medium);
    QFont labelFont = systemFont(9, QFont::DemiBold);
    labelFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    const QFontMetricsF titleMetrics(titleFont), labelMetrics(labelFont);
    // The title, a 1-point gap and the label are centred as one block in the 44-point row. If the
    // metrics gave 16 and 11, y would be (44 − 28) / 2 = 8.
    double y = (height() - titleMetrics.height() - 1 - labelMetrics.height()) / 2;
    painter.setFont(titleFont);
    painter.setPen(ViewPaint::primary(this));
    painter.drawText(QRectF(left, y, right - left, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     titleMetrics.elidedText(QString::fromStdString(artifact_.title), Qt::ElideRight, right - left));
    y += titleMetrics.height() + 1;
    painter.setFont(labelFont);
    painter.setPen(ViewPaint::tertiary(this));
    painter.drawText(QRectF(left, y, right - left, labelMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, label());
}

// MARK: NavRow

NavRow::NavRow(QString icon, QColor tint, QString title, QString subtitle, bool pending, QWidget* parent)
    : QAbstractButton(parent), icon_(std::move(icon)), tint_(std::move(tint)), title_(std::move(title)),
      subtitle_(std::move(subtitle)), pending_(pending) {
    setText(title_);
    setAccessibleName(title_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(46);
    // A pending row is disabled, so it cannot be clicked, and it keeps the default arrow cursor.
    setEnabled(!pending_);
    setAttribute(Qt::WA_Hover);
    if (!pending_) setCursor(Qt::PointingHandCursor);
}

bool NavRow::event(QEvent* event) {
    // Hover is followed even while the row is disabled.
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::Enter) hover_ = true;
    if (event->type() == QEvent::HoverLeave || event->type() == QEvent::Leave) hover_ = false;
    // Only the hover pair asks for a repaint; Enter and Leave just keep the flag in step.
    if (event->type() == QEvent::HoverEnter || event->type() == QEvent::HoverLeave) update();
    return QAbstractButton::event(event);
}

void NavRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Pending rows ignore hover and keep the resting fill.
    painter.fillPath(ViewPaint::rounded(rect(), 8), ViewPaint::primary(this, hover_ && !pending_ ? 0.07 : 0.04));
    drawSymbol(painter, this, icon_, 13, tint_, QRectF(8, 0, 22, height()));
    double right = width() - 8;
    if (pending_) {
        QFont badge = systemFont(8, QFont::Bold);
        badge.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
        const QFontMetricsF metrics(badge);
        const QString soon = QStringLiteral("SOON");
        // The badge is as wide as the text's advance plus 10 and as tall as the font plus 4. It is
        // vertically centred against the right edge, and the title then ends 8 points to its left.
        const double w = metrics.horizontalAdvance(soon) + 10, h = metrics.height() + 4;
        const QRectF box(right - w, (height() - h) / 2, w, h);
        painter.fillPath(ViewPaint::capsule(box), ViewPaint::primary(this, 0.08));
        painter.setFont(badge);
        painter.setPen(ViewPaint::tertiary(this));
        painter.drawText(box, Qt::AlignCenter, soon);
        right = box.left() - 8;
    }
    const double left = 8 + 22 + 8;
    const QFont titleFont = systemFont(13, QFont::Medium);
    const QFont subtitleFont = systemFont(10);
    const QFontMetricsF titleMetrics(titleFont), subtitleMetrics(subtitleFont);
    // Without a subtitle, the title alone is centred; otherwise the title, a 1-point gap and the
    // subtitle are centred together.
    const double block = titleMetrics.height() + (subtitle_.isEmpty() ? 0 : 1 + subtitleMetrics.height());
    double y = (height() - block) / 2;
    painter.setFont(titleFont);
    painter.setPen(pending_ ? ViewPaint::secondary(this) : ViewPaint::primary(this));
    painter.drawText(QRectF(left, y, right - left, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, title_);
    // A row without a subtitle stops after its title.
    if (subtitle_.isEmpty()) return;
    y += titleMetrics.height() + 1;
    painter.setFont(subtitleFont);
    painter.setPen(ViewPaint::tertiary(this));
    painter.drawText(QRectF(left, y, right - left, subtitleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     subtitleMetrics.elidedText(subtitle_, Qt::ElideRight, right - left));
}

// MARK: EmptyHint

EmptyHint::EmptyHint(const QString& icon, const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent), title_(title) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setFixedWidth(22);
    symbol->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The pixmap is tinted and rendered at the device pixel ratio the widget has when it is built.
    symbol->setPixmap(Symbols::pixmap(icon, 13, ViewPaint::tertiary(this), devicePixelRatioF()));
    // The symbol is top-aligned so it stays beside the heading when the detail wraps onto more
    // lines.
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(1);
    auto* heading = new QLabel(title, this);
    heading->setFont(systemFont(12.5, QFont::Medium));
    ViewPaint::setForeground(heading, ViewPaint::secondary(this));
    words->addWidget(heading);
    auto* detail = new QLabel(subtitle, this);
    detail->setFont(systemFont(10.5));
    detail->setWordWrap(true);
    ViewPaint::setForeground(detail, ViewPaint::tertiary(this));
    words->addWidget(detail);
    // A stretch of 1 gives the words all remaining width, so the detail wraps there rather than
    // widening the row.
    row->addLayout(words, 1);
}

} // namespace vivirov
