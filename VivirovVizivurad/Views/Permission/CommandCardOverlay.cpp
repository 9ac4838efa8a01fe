#include "VivirovVizivurad/Views/Permission/CommandCardOverlay.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QShortcut>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "VivirovVizivurad/Views/App/Layout/DraggablePanel.h"
#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"
#include "VivirovVizivurad/Views/Appearance/RefinedElevation.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Views/ChatColumn/ShapeBackground.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/Markdown/FittedTextView.h"
#include "VivirovVizivurad/Views/Permission/ShellHighlighter.h"
#include "VivirovVizivurad/Views/Permission/VerdictButton.h"

namespace vivirov {
namespace {

const QString kOutsideLabel =
    QStringLiteral("Run outside the sandbox \u2014 it can then change or delete any of your files");

QFont scaledMono(double size) { return systemFont(size, QFont::Normal, FontDesign::monospaced); }

// At most a few screens of a request are laid out: a longer one is shown in
// part, with its whole size, so a huge argument cannot stall the window.
QString shownPart(const std::string& command) {
    constexpr int maxLines = 400;
    constexpr size_t maxBytes = 32 * 1024;
    size_t end = 0;
    int lines = 0;
    while (end < command.size() && end < maxBytes && lines < maxLines) {
        const size_t feed = command.find('\n', end);
        if (feed == std::string::npos) {
            end = command.size();
            break;
        }
        end = feed + 1;
        ++lines;
    }
    end = std::min(end, maxBytes);
    if (end >= command.size()) return QString::fromStdString(command);
    while (end > 0 && (static_cast<unsigned char>(command[end]) & 0xC0) == 0x80) --end;
    const auto totalLines = std::count(command.begin(), command.end(), '\n') + 1;
    const QString size = command.size() >= (1u << 20) ? QString::number(double(command.size()) / (1 << 20), 'f', 1) + " MB"
                                                      : QString::number((command.size() + 1023) / 1024) + " KB";
    const QString lineCount = totalLines == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(totalLines);
    return QString::fromUtf8(command.data(), qsizetype(end)) +
           QStringLiteral("\n\u2026 shown in part: %1, %2 in all").arg(lineCount, size);
}

// The card's raised background with a crimson ring.
class Card : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        RefinedElevation elevation;
        elevation.corner = 16;
        elevation.ring = ViewPaint::withAlpha(ThemeSnapshot::palette.crimson, 0.3);
        elevation.ringWidth = 0.5;
        elevation.paint(painter, QRectF(rect()).adjusted(4, 2, -4, -6), palette());
    }
};

} // namespace

CommandCardOverlay::CommandCardOverlay(QuintoraViewModel& vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    const QColor crimson = ThemeSnapshot::palette.crimson;
    card_ = new Card(this);
    card_->setObjectName(QStringLiteral("permission-card"));
    card_->setFocusPolicy(Qt::ClickFocus);
    auto* rows = new QVBoxLayout(card_);
    rows->setContentsMargins(24 + 4, 24 + 2, 24 + 4, 24 + 6);
    rows->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* terminal = new QLabel(card_);
    terminal->setPixmap(Symbols::pixmap(QStringLiteral("terminal.fill"), 13, crimson, devicePixelRatioF()));
    auto* title = new QLabel(QStringLiteral("Permission requested"), card_);
    title->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    ViewPaint::setForeground(title, ViewPaint::secondary(this));
    // The tool's badge: shield and name in crimson on a crimson capsule.
    auto* badge = new ShapeBackground(
        [](const QWidget*) {
            return ShapeBackground::Look{-1, ViewPaint::withAlpha(ThemeSnapshot::palette.crimson, 0.14)};
        },
        card_);
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(8, 4, 8, 4);
    badgeRow->setSpacing(4);
    auto* shield = new QLabel(badge);
    shield->setPixmap(Symbols::pixmap(QStringLiteral("shield.lefthalf.filled"), 10, crimson, devicePixelRatioF()));
    tool_ = new QLabel(badge);
    tool_->setFont(scaledMono(10.5));
    ViewPaint::setForeground(tool_, crimson);
    badgeRow->addWidget(shield);
    badgeRow->addWidget(tool_);
    header->addWidget(terminal);
    header->addWidget(title);
    header->addSpacing(16);
    header->addStretch(1);
    header->addWidget(badge);
    rows->addLayout(header);

    // The command's box: grey at 80 % with a hairline border.
    auto* box = new ShapeBackground(
        [](const QWidget* w) {
            return ShapeBackground::Look{8, QColor::fromRgbF(0.12f, 0.12f, 0.12f, 0.8f), ViewPaint::primary(w, 0.09), 0.5};
        },
        card_);
    auto* boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(16, 16, 16, 16);
    auto* text = new FittedTextView(box);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setFocusPolicy(Qt::ClickFocus);
    command_ = text;
    boxLayout->addWidget(command_);
    rows->addWidget(box);

    auto* verdicts = new QHBoxLayout;
    verdicts->setSpacing(16);
    deny_ = new VerdictButton(QStringLiteral("xmark"), QStringLiteral("Deny"), crimson, card_);
    execute_ = new VerdictButton(QStringLiteral("play.fill"), QStringLiteral("Execute"), VerdictButton::green(), card_);
    verdicts->addWidget(deny_, 1);
    verdicts->addWidget(execute_, 1);
    rows->addLayout(verdicts);
    connect(deny_, &QAbstractButton::clicked, this, [this] { answer(false); });
    connect(execute_, &QAbstractButton::clicked, this, [this] { answer(true); });

    // Never the default: running unconfined takes its own click.
    outside_ = new QPushButton(kOutsideLabel, card_);
    outside_->setObjectName(QStringLiteral("permission-card-outside"));
    outside_->setFlat(true);
    outside_->setAutoDefault(false);
    outside_->setCursor(Qt::PointingHandCursor);
    outside_->setFont(ThemeSnapshot::ui(11, QFont::Medium, FontDesign::standard));
    QPalette risk = outside_->palette();
    risk.setColor(QPalette::ButtonText, crimson);
    outside_->setPalette(risk);
    outside_->hide();
    rows->addWidget(outside_, 0, Qt::AlignHCenter);
    connect(outside_, &QAbstractButton::clicked, this, [this] { answer(true, true); });

    // Return is taken only from inside the card; Escape anywhere in the window.
    card_->installEventFilter(this);
    for (QWidget* child : card_->findChildren<QWidget*>()) child->installEventFilter(this);
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WindowShortcut);
    connect(escape_, &QShortcut::activated, this, [this] { answer(false); });

    arming_ = new QTimer(this);
    arming_->setSingleShot(true);
    arming_->setInterval(armingDelayMs);
    connect(arming_, &QTimer::timeout, this, [this] { armed_ = shown_.has_value(); });

    drag_ = DraggablePanel::attach(card_);
    // The overlay covers its parent, the detail pane, whatever its size.
    if (parent) parent->installEventFilter(this);
    connect(&motion_, &MotionDriver::advanced, this, &CommandCardOverlay::applyEntrance);
    connect(&vm_, &QuintoraViewModel::pendingCommandChanged, this, &CommandCardOverlay::sync);
    sync();
}

void CommandCardOverlay::answer(bool approved, bool outsideSandbox) {
    if (!shown_) return;
    vm_.resolvePermission(shown_->id, approved, outsideSandbox);
}

void CommandCardOverlay::disarm() {
    armed_ = false;
    // A press taken while the last request showed must not finish on this one.
    deny_->setDown(false);
    execute_->setDown(false);
    outside_->setDown(false);
    if (shown_)
        arming_->start();
    else
        arming_->stop();
}

// Until armed, presses on the card go nowhere; the first release over it
// arms it (so the click of which it is a part approves nothing).
bool CommandCardOverlay::gatePointer(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        return !armed_;
    case QEvent::MouseButtonRelease:
        if (armed_) return false;
        armed_ = shown_.has_value();
        arming_->stop();
        return true;
    default:
        return false;
    }
}

bool CommandCardOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched != parentWidget() && gatePointer(event)) return true;
    if (watched == parentWidget() && event->type() == QEvent::Resize && shown_) place();
    if (watched == card_ && event->type() == QEvent::Move && shown_) setMask(QRegion(card_->geometry()));
    if (event->type() == QEvent::KeyPress && shown_) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            // A held key repeats; only a fresh press on an armed card approves.
            if (armed_ && !key->isAutoRepeat()) answer(true);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CommandCardOverlay::sync() {
    const auto& pending = vm_.pendingCommand();
    const bool changed = pending != shown_;
    shown_ = pending;
    escape_->setEnabled(shown_.has_value());
    if (!shown_) {
        disarm();
        // The card leaves showing the request it answered; answer() ignores it.
        motion_.animate(entrance_, 0, MotionCurve::spring(spring));
        applyEntrance(); // already gone: hide now
        return;
    }
    if (changed) {
        disarm();
        tool_->setText(QString::fromStdString(shown_->toolName));
        outside_->setVisible(shown_->offersOutsideSandbox);
        ShellHighlighter::render(shownPart(shown_->command), *command_->document(), scaledMono(12), 4.8);
        static_cast<FittedTextView*>(command_)->fit();
    }
    show();
    raise();
    place();
    motion_.animate(entrance_, 1, MotionCurve::spring(spring));
}

void CommandCardOverlay::setRightClearance(int clearance) {
    rightClearance_ = clearance;
    if (shown_) place();
}

void CommandCardOverlay::place() {
    if (!parentWidget()) return;
    setGeometry(parentWidget()->rect());
    // The card's widget holds 4 points of shadow on each side of the card.
    constexpr int shadow = 4;
    const int right = std::max(sidePadding - shadow, rightClearance_);
    const int width = std::min(maxCardWidth + 2 * shadow, this->width() - (sidePadding - shadow) - right);
    card_->setFixedWidth(std::max(200, width));
    auto cardHeight = [this] {
        // The layouts keep the sizes they measured; the command's cap changes them.
        if (QLayout* box = command_->parentWidget()->layout()) box->invalidate();
        command_->parentWidget()->updateGeometry();
        card_->layout()->invalidate();
        card_->adjustSize();
        return card_->heightForWidth(card_->width()) > 0 ? card_->heightForWidth(card_->width())
                                                          : card_->sizeHint().height();
    };
    // The header and the buttons stay inside the pane: a long command
    // scrolls inside its box instead of growing the card past the top.
    auto* text = static_cast<FittedTextView*>(command_);
    text->setHeightCap(QWIDGETSIZE_MAX);
    int height = cardHeight();
    const int room = this->height() - bottomPadding - topPadding;
    if (height > room) {
        // What the card needs besides the command, measured with the smallest box.
        text->setHeightCap(minimumCommandHeight);
        const int chrome = cardHeight() - minimumCommandHeight;
        text->setHeightCap(std::max(minimumCommandHeight, room - chrome));
        height = cardHeight();
    }
    card_->setFixedHeight(height);
    const int centred = (this->width() - card_->width()) / 2;
    home_ = QPoint(std::min(centred, this->width() - right - card_->width()), this->height() - bottomPadding - height);
    applyEntrance();
}

// The card below its home by what is left of the slide (from past the
// bottom edge), at the entrance's opacity. The effect exists only while the
// card moves: at rest it draws straight into the window.
void CommandCardOverlay::applyEntrance() {
    const double e = entrance();
    if (e <= 0 && !shown_) {
        card_->setGraphicsEffect(nullptr);
        hide();
        return;
    }
    const int slide = int(std::lround((1 - e) * (height() - home_.y())));
    drag_->setLayoutPosition(home_ + QPoint(0, slide));
    fadeWhileMoving(card_, e, motion_.isTicking());
    // Clicks outside the card reach the pane below.
    setMask(QRegion(card_->geometry()));
}

void CommandCardOverlay::resizeEvent(QResizeEvent*) {
    if (shown_) place();
}

} // namespace vivirov
