#include "VivirovVizivurad/Views/Permission/CommandCardOverlay.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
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

#include "VivirovKit/Support/Clock.h"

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

const QString kOutsideLabel = QStringLiteral("Run outside the sandbox");
const QString kOutsideRisk = QStringLiteral("It can then change or delete any of your files.");
const QString kOutsideQuestion = QStringLiteral("Run with full access to your files?");
const QString kFullAccessNote =
    QStringLiteral("No sandbox can be made on this computer: this command will run with full access to your files.");

QFont scaledMono(double size) { return systemFont(size, QFont::Normal, FontDesign::monospaced); }

constexpr uint64_t kArmingNanos = uint64_t(CommandCardOverlay::armingDelayMs) * 1'000'000;
// Room kept between the card and a field or the pointer it stays clear of.
constexpr int kClearGap = 12;
// The least height above the fields to keep clear that the card will rise into.
constexpr int kLeastRoom = 160;

// A field the user types in: the card stays off it while it has the focus.
bool takesTyping(const QWidget* w) {
    if (auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
    if (auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
    return false;
}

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

    asker_ = new QLabel(card_);
    asker_->setObjectName(QStringLiteral("permission-card-asker"));
    asker_->setWordWrap(true);
    asker_->setFont(ThemeSnapshot::ui(11, QFont::Medium, FontDesign::standard));
    ViewPaint::setForeground(asker_, ViewPaint::secondary(this));
    asker_->hide();
    rows->addWidget(asker_);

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

    fullAccess_ = new QLabel(kFullAccessNote, card_);
    fullAccess_->setObjectName(QStringLiteral("permission-card-full-access"));
    fullAccess_->setWordWrap(true);
    fullAccess_->setFont(ThemeSnapshot::ui(11, QFont::Medium, FontDesign::standard));
    ViewPaint::setForeground(fullAccess_, crimson);
    fullAccess_->hide();
    rows->addWidget(fullAccess_);

    verdicts_ = new QWidget(card_);
    auto* verdicts = new QVBoxLayout(verdicts_);
    verdicts->setContentsMargins(0, 0, 0, 0);
    verdicts->setSpacing(10);
    auto* main = new QHBoxLayout;
    main->setSpacing(16);
    deny_ = new VerdictButton(QStringLiteral("xmark"), QStringLiteral("Deny"), crimson, verdicts_);
    execute_ = new VerdictButton(QStringLiteral("play.fill"), QStringLiteral("Execute"), VerdictButton::green(), verdicts_);
    main->addWidget(deny_, 1);
    main->addWidget(execute_, 1);
    verdicts->addLayout(main);
    // Never the default: running unconfined takes its own click, and then a second answer.
    outside_ = new VerdictButton(QStringLiteral("exclamationmark.triangle.fill"), kOutsideLabel,
                                 ViewPaint::withAlpha(crimson, 0.75), verdicts_);
    outside_->setObjectName(QStringLiteral("permission-card-outside"));
    outside_->setToolTip(kOutsideRisk);
    outside_->hide();
    verdicts->addWidget(outside_);
    rows->addWidget(verdicts_);
    connect(deny_, &QAbstractButton::clicked, this, [this] { answer(false); });
    connect(execute_, &QAbstractButton::clicked, this, [this] { answer(true); });
    connect(outside_, &QAbstractButton::clicked, this, [this] { askAboutOutside(true); });

    // The second question: its own answers in place of the verdicts.
    confirm_ = new QWidget(card_);
    auto* confirmRows = new QVBoxLayout(confirm_);
    confirmRows->setContentsMargins(0, 0, 0, 0);
    confirmRows->setSpacing(10);
    question_ = new QLabel(kOutsideQuestion + QLatin1Char(' ') + kOutsideRisk, confirm_);
    question_->setWordWrap(true);
    question_->setFont(ThemeSnapshot::ui(12, QFont::DemiBold, FontDesign::standard));
    ViewPaint::setForeground(question_, crimson);
    confirmRows->addWidget(question_);
    auto* confirmButtons = new QHBoxLayout;
    confirmButtons->setSpacing(16);
    cancelOutside_ = new VerdictButton(QStringLiteral("arrow.counterclockwise"), QStringLiteral("Back"),
                                       QColor::fromRgbF(0.45f, 0.45f, 0.48f), confirm_);
    confirmOutside_ = new VerdictButton(QStringLiteral("exclamationmark.triangle.fill"),
                                        QStringLiteral("Run with full access"), crimson, confirm_);
    confirmButtons->addWidget(cancelOutside_, 1);
    confirmButtons->addWidget(confirmOutside_, 1);
    confirmRows->addLayout(confirmButtons);
    confirm_->hide();
    rows->addWidget(confirm_);
    connect(cancelOutside_, &QAbstractButton::clicked, this, [this] { askAboutOutside(false); });
    connect(confirmOutside_, &QAbstractButton::clicked, this, [this] { answer(true, true); });

    // Return is taken only from inside the card; Escape anywhere in the window.
    card_->installEventFilter(this);
    for (QWidget* child : card_->findChildren<QWidget*>()) child->installEventFilter(this);
    escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape_->setContext(Qt::WindowShortcut);
    connect(escape_, &QShortcut::activated, this, [this] { answer(false); });

    drag_ = DraggablePanel::attach(card_);
    // The overlay covers its parent, the detail pane, whatever its size.
    if (parent) parent->installEventFilter(this);
    connect(&motion_, &MotionDriver::advanced, this, &CommandCardOverlay::applyEntrance);
    connect(&vm_, &QuintoraViewModel::pendingCommandChanged, this, &CommandCardOverlay::sync);
    sync();
}

void CommandCardOverlay::setKeepClear(std::function<QList<QWidget*>()> widgets) {
    keepClear_ = std::move(widgets);
    if (shown_) place();
}

void CommandCardOverlay::setClock(Clock* clock) {
    clock_ = clock;
    disarm();
}

uint64_t CommandCardOverlay::now() const { return (clock_ ? *clock_ : Clock::current()).uptimeNanos(); }

bool CommandCardOverlay::isArmed() const { return shown_ && now() - shownAt_ >= kArmingNanos; }

void CommandCardOverlay::answer(bool approved, bool outsideSandbox) {
    // Only an approval waits for the card to arm; a denial is always safe.
    if (!shown_ || (approved && !isArmed())) return;
    vm_.resolvePermission(shown_->id, approved, outsideSandbox);
}

void CommandCardOverlay::askAboutOutside(bool asking) {
    if (!shown_) return;
    verdicts_->setVisible(!asking);
    confirm_->setVisible(asking);
    place();
}

void CommandCardOverlay::disarm() {
    shownAt_ = now();
    swallowingPress_ = false;
    // A press taken while the last request showed must not finish on this one.
    deny_->setDown(false);
    execute_->setDown(false);
    outside_->setDown(false);
    confirmOutside_->setDown(false);
    cancelOutside_->setDown(false);
}

// Until armed, presses on the card go nowhere, and so do their releases,
// whenever they come: a click that landed as the card appeared approves nothing.
bool CommandCardOverlay::gatePointer(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        swallowingPress_ = !isArmed();
        return swallowingPress_;
    case QEvent::MouseButtonRelease:
        return std::exchange(swallowingPress_, false);
    default:
        return false;
    }
}

bool CommandCardOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched != parentWidget() && gatePointer(event)) return true;
    if (watched != parentWidget() && event->type() == QEvent::FocusIn) focusedAt_ = now();
    if (watched == parentWidget() && event->type() == QEvent::Resize && shown_) place();
    if (watched == card_ && event->type() == QEvent::Move && shown_) setMask(QRegion(card_->geometry()));
    if (event->type() == QEvent::KeyPress && shown_) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            // A held key repeats; only a fresh press on an armed card approves,
            // and never while the card asks about running outside.
            // The card must also have taken the focus since it armed: a click
            // that landed on it as it appeared leaves it no Return.
            const bool focusedSinceArmed = focusedAt_ >= shownAt_ + kArmingNanos;
            if (isArmed() && focusedSinceArmed && !key->isAutoRepeat() && !asksAboutOutside()) answer(true);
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
        asker_->setText(QStringLiteral("Asked by %1").arg(QString::fromStdString(shown_->asker)));
        asker_->setVisible(!shown_->asker.empty());
        outside_->setVisible(shown_->offersOutsideSandbox);
        fullAccess_->setVisible(shown_->runsWithFullAccess);
        verdicts_->show();
        confirm_->hide();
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
    const int left = std::min((this->width() - card_->width()) / 2, this->width() - right - card_->width());
    const int bottom = restingBottom(left, card_->width(), height);
    const int room = bottom - topPadding;
    if (height > room) {
        // What the card needs besides the command, measured with the smallest box.
        text->setHeightCap(minimumCommandHeight);
        const int chrome = cardHeight() - minimumCommandHeight;
        text->setHeightCap(std::max(minimumCommandHeight, room - chrome));
        height = cardHeight();
    }
    card_->setFixedHeight(height);
    home_ = restingPlace(left, card_->width(), height, bottom);
    home_.setY(std::max(topPadding, home_.y()));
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

QList<QRect> CommandCardOverlay::fieldsToKeepClear() const {
    QList<QRect> fields;
    auto add = [&](const QWidget* w) {
        if (w && w->isVisible() && w != this && !isAncestorOf(w) && w->window() == window())
            fields.append(QRect(w->mapTo(window(), QPoint(0, 0)) - mapTo(window(), QPoint(0, 0)), w->size()));
    };
    if (keepClear_)
        for (QWidget* w : keepClear_()) add(w);
    if (QWidget* focus = QApplication::focusWidget(); focus && takesTyping(focus)) add(focus);
    return fields;
}

int CommandCardOverlay::restingBottom(int left, int width, int height) const {
    const int home = this->height() - bottomPadding;
    int bottom = home;
    const QList<QRect> fields = fieldsToKeepClear();
    // Each field the card would cover lifts it above that field.
    for (bool moved = true; moved;) {
        moved = false;
        for (const QRect& field : fields) {
            const int top = std::max(topPadding, bottom - height);
            if (field.intersects(QRect(left, top, width, bottom + kClearGap - top))) {
                bottom = field.top() - kClearGap;
                moved = true;
            }
        }
    }
    // A field that leaves the card no room above it (an editor filling the
    // pane) cannot be kept clear: the card takes its usual place.
    return bottom - topPadding >= kLeastRoom ? bottom : home;
}

QPoint CommandCardOverlay::restingPlace(int left, int width, int height, int bottom) const {
    const QRect home(left, bottom - height, width, height);
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    auto clearOfPointer = [&](const QRect& r) {
        return !r.adjusted(-kClearGap, -kClearGap, kClearGap, kClearGap).contains(pointer);
    };
    if (!rect().contains(pointer) || clearOfPointer(home)) return home.topLeft();
    const QList<QRect> fields = fieldsToKeepClear();
    auto fits = [&](const QRect& r) {
        return r.top() >= topPadding && r.bottom() < bottom + kClearGap && r.left() >= 0 && r.right() < this->width() &&
               clearOfPointer(r) &&
               std::none_of(fields.begin(), fields.end(), [&](const QRect& f) { return f.intersects(r); });
    };
    // Above the pointer, beside it, then below it: the first place free of
    // the pointer and of the fields.
    constexpr int off = kClearGap + 1;
    const QRect candidates[] = {
        home.translated(0, pointer.y() - off - home.bottom()),
        home.translated(pointer.x() - off - home.right(), 0),
        home.translated(pointer.x() + off - home.left(), 0),
        home.translated(0, pointer.y() + off - home.top()),
    };
    for (const QRect& candidate : candidates)
        if (fits(candidate)) return candidate.topLeft();
    return home.topLeft();
}

void CommandCardOverlay::resizeEvent(QResizeEvent*) {
    if (shown_) place();
}

} // namespace vivirov
