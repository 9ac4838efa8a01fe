/*
 * Builds a terminal panel over a CodeTerminalModel: a scrolling transcript of finished command
 * blocks, a label for the command that runs, and an input row with the directory, the field, Run,
 * a busy spinner and Kill. User actions go one way into the model (setInput, run, kill,
 * historyBack and historyForward), and the model's signals come back through syncEntries,
 * syncPending and syncInputRow, which set the widgets from the model's state. syncEntries keys
 * built blocks by entry id in shown_, so each sync builds only new entries and deletes those the
 * model dropped. followEnd_ and shownCount_ decide when the transcript is pinned to its end.
 */
#include "VivirovVizivurad/Views/Code/CodeTerminalView.h"

#include <QDir>
#include <QFontDatabase>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <set>

#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Code/CodePath.h"
#include "VivirovVizivurad/Core/Code/CodeTerminalModel.h"
#include "VivirovVizivurad/Views/Code/CodeViewParts.h"

namespace vivirov {

namespace {

QFont mono(double points) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Sizes are given unscaled and multiplied by the theme scale, e.g. 12 points at a scale of 1.5
    // becomes 18.
    font.setPointSizeF(points * ThemeSnapshot::scale);
    return font;
}

QString colorStyle(const QColor& color) {
    // Channels go out as 0–255 and alpha as a 0–1 fraction, e.g. opaque red gives "color:
    // rgba(255,0,0,1);".
    return QStringLiteral("color: rgba(%1,%2,%3,%4);")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(float(alpha));
    return color;
}

// The secondary and tertiary label colours of the window's palette.
QColor secondary(const QWidget* w) { return withAlpha(w->palette().color(QPalette::WindowText), 0.55); }
QColor tertiary(const QWidget* w) { return withAlpha(w->palette().color(QPalette::WindowText), 0.35); }

// Only spaces and tabs count as blank, so an empty string is blank while one holding a newline is
// not.
bool trimmedOfSpacesIsEmpty(const QString& text) {
    for (QChar c : text)
        if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) return false;
    return true;
}

} // namespace

// Killed wins over any exit code, and a missing exit code reads as success, e.g. (false, 2) gives
// "exit 2" and (true, 0) gives "killed".
QString CodeTerminalView::badgeText(bool killed, const std::optional<int32_t>& exitCode) {
    if (killed) return QStringLiteral("killed");
    if (!exitCode || *exitCode == 0) return QStringLiteral("ok");
    return QStringLiteral("exit %1").arg(*exitCode);
}

bool CodeTerminalView::isFailure(bool killed, const std::optional<int32_t>& exitCode) {
    // True in exactly the cases where badgeText gives something other than "ok".
    return killed || (exitCode && *exitCode != 0);
}

CodeTerminalView::CodeTerminalView(CodeTerminalModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("terminalTranscript"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget;
    transcript_ = new QVBoxLayout(content);
    transcript_->setContentsMargins(16, 16, 16, 16);
    transcript_->setSpacing(16);
    // Shown only while the transcript has no entries (see syncEntries).
    caption_ = new QLabel(QStringLiteral("One-shot zsh · 10 min budget · output capped at ~8 KB"), content);
    caption_->setObjectName(QStringLiteral("terminalCaption"));
    caption_->setFont(mono(10.5));
    caption_->setStyleSheet(colorStyle(tertiary(this)));
    caption_->setWordWrap(true); // a narrow dock wraps it rather than cut it
    transcript_->addWidget(caption_);
    // Sits after the caption and before the stretch; syncEntries inserts new blocks at its index,
    // so finished entries always stay above it.
    pending_ = new QLabel(content);
    pending_->setObjectName(QStringLiteral("pendingCommand"));
    pending_->setTextFormat(Qt::PlainText);
    pending_->setFont(mono(12));
    pending_->setStyleSheet(colorStyle(ThemeSnapshot::palette.cyan));
    pending_->setWordWrap(true);
    pending_->hide();
    transcript_->addWidget(pending_);
    // The stretch takes the spare height, keeping the blocks packed at the top of a short
    // transcript.
    transcript_->addStretch(1);
    scroll_->setWidget(content);
    layout->addWidget(scroll_, 1);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: ") + withAlpha(palette().color(QPalette::WindowText), 0.12).name(QColor::HexArgb) + ";");
    layout->addWidget(divider);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    auto* placement = new QLabel(QString::fromUtf8(CodeTerminalModel::kPlacement.data(),
                                                   qsizetype(CodeTerminalModel::kPlacement.size())),
                                 this);
    placement->setObjectName(QStringLiteral("terminalPlacement"));
    placement->setToolTip(QString::fromUtf8(CodeTerminalModel::kPlacementHelp.data(),
                                            qsizetype(CodeTerminalModel::kPlacementHelp.size())));
    placement->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    placement->setStyleSheet(colorStyle(ThemeSnapshot::palette.orange) +
                             QStringLiteral("background: %1; border-radius: 6px; padding: 1px 6px;")
                                 .arg(withAlpha(ThemeSnapshot::palette.orange, 0.14).name(QColor::HexArgb)));
    // Its words stay whole; the directory beside it gives way first.
    placement->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(placement);
    // Elided on the left so the deepest directories stay readable; the full path is in the tooltip
    // set by syncInputRow.
    cwdLabel_ = CodeViewParts::elided(QString(), Qt::ElideLeft, mono(10.5));
    cwdLabel_->setObjectName(QStringLiteral("terminalCwd"));
    cwdLabel_->setStyleSheet(colorStyle(tertiary(this)));
    cwdLabel_->setMaximumWidth(200);
    row->addWidget(cwdLabel_);
    auto* chevron = new QLabel(this);
    chevron->setPixmap(Symbols::pixmap(QStringLiteral("chevron.right"), 11, ThemeSnapshot::palette.cyan));
    row->addWidget(chevron);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("terminalField"));
    field_->setPlaceholderText(QStringLiteral("command…"));
    field_->setFont(mono(12));
    field_->setFrame(false);
    // Room to type comes before the whole directory, which elides.
    field_->setMinimumWidth(140);
    row->addWidget(field_, 1);
    runButton_ = new QToolButton(this);
    runButton_->setObjectName(QStringLiteral("terminalRun"));
    runButton_->setAutoRaise(true);
    row->addWidget(runButton_);
    progress_ = new QProgressBar(this);
    // A 0..0 range makes QProgressBar show an indeterminate busy indicator instead of a fill.
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(16, 16);
    row->addWidget(progress_);
    killButton_ = new QPushButton(QStringLiteral("Kill"), this);
    killButton_->setObjectName(QStringLiteral("terminalKill"));
    killButton_->setIcon(Symbols::icon(QStringLiteral("stop.fill"), ThemeSnapshot::palette.crimson, 9));
    killButton_->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    killButton_->setToolTip(QStringLiteral("SIGTERM the command's process group, SIGKILL after 250 ms"));
    const QColor crimson = ThemeSnapshot::palette.crimson;
    killButton_->setStyleSheet(QStringLiteral("QPushButton { %1 background: %2; border: 0.5px solid %3; "
                                              "border-radius: 9px; padding: 4px 8px; }")
                                   .arg(colorStyle(crimson), withAlpha(crimson, 0.16).name(QColor::HexArgb),
                                        withAlpha(crimson, 0.45).name(QColor::HexArgb)));
    row->addWidget(killButton_);
    layout->addLayout(row);

    // textEdited fires only for user edits, not for setText, so syncInputRow writing the model's
    // input back into the field does not loop into setInput.
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { model_.setInput(text.toStdString()); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { model_.run(); });
    // Routes the field's key presses through eventFilter for history and Ctrl+C.
    field_->installEventFilter(this);
    connect(runButton_, &QToolButton::clicked, this, [this] { model_.run(); });
    connect(killButton_, &QPushButton::clicked, this, [this] { model_.kill(); });
    QScrollBar* bar = scroll_->verticalScrollBar();
    // The range grows only after the new block is laid out, so while following, each growth moves
    // the bar to the new maximum.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (followEnd_) bar->setValue(max);
    });
    // Bar actions the user triggers stop the following; followNewest's own setValue does not emit
    // this.
    connect(bar, &QScrollBar::actionTriggered, this, [this] { followEnd_ = false; });
    connect(&model_, &CodeTerminalModel::entriesChanged, this, &CodeTerminalView::syncEntries);
    connect(&model_, &CodeTerminalModel::inputChanged, this, &CodeTerminalView::syncInputRow);
    connect(&model_, &CodeTerminalModel::runningChanged, this, &CodeTerminalView::syncInputRow);
    // runningChanged drives both the input row and the pending label.
    connect(&model_, &CodeTerminalModel::runningChanged, this, &CodeTerminalView::syncPending);
    connect(&model_, &CodeTerminalModel::cwdChanged, this, &CodeTerminalView::syncInputRow);
    syncEntries();
    syncInputRow();
}

QWidget* CodeTerminalView::makeEntry(const QString& command, const QString& output, bool killed,
                                     const std::optional<int32_t>& exitCode) {
    // Created without a parent; inserting it into the transcript layout reparents it to the
    // transcript's content widget, and syncEntries deletes it when its entry goes.
    auto* block = new QWidget;
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* line = new QHBoxLayout;
    line->setSpacing(6);
    auto* commandLabel = new QLabel(QStringLiteral("➜  ") + command, block);
    commandLabel->setObjectName(QStringLiteral("entryCommand"));
    commandLabel->setTextFormat(Qt::PlainText);
    commandLabel->setFont(mono(12));
    commandLabel->setStyleSheet(colorStyle(ThemeSnapshot::palette.cyan));
    commandLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    commandLabel->setWordWrap(true);
    line->addWidget(commandLabel, 1);
    line->addStretch(1);
    auto* badge = new QLabel(badgeText(killed, exitCode), block);
    badge->setObjectName(QStringLiteral("exitBadge"));
    badge->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    // Same test as isFailure: crimson for a failure, the dim tertiary colour otherwise.
    badge->setStyleSheet(colorStyle(killed || (exitCode && *exitCode != 0) ? ThemeSnapshot::palette.crimson : tertiary(this)));
    line->addWidget(badge);
    column->addLayout(line);
    // An entry with no output gets no body label, only the command line and badge.
    if (!output.isEmpty()) {
        auto* body = new QLabel(output, block);
        body->setObjectName(QStringLiteral("entryOutput"));
        body->setTextFormat(Qt::PlainText);
        body->setFont(mono(12));
        body->setWordWrap(true);
        body->setTextInteractionFlags(Qt::TextSelectableByMouse);
        body->setStyleSheet(colorStyle(isFailure(killed, exitCode)
                                           ? ThemeSnapshot::palette.crimson
                                           : withAlpha(palette().color(QPalette::WindowText), 0.92)));
        column->addWidget(body);
    }
    return block;
}

void CodeTerminalView::syncEntries() {
    const auto& entries = model_.entries();
    // Ids of the entries the model still has, for the removal pass below.
    std::set<std::string> live;
    for (const auto& entry : entries) live.insert(entry.id.string());
    for (auto it = shown_.begin(); it != shown_.end();) {
        if (live.count(it->first)) {
            ++it;
            continue;
        }
        // Deleting the widget also takes it out of the transcript layout.
        delete it->second;
        it = shown_.erase(it);
    }
    // New ids are appended in the order the model lists them, each just before the pending label.
    for (const auto& entry : entries) {
        const std::string id = entry.id.string();
        if (shown_.count(id)) continue;
        QWidget* block = makeEntry(QString::fromStdString(entry.command), QString::fromStdString(entry.output),
                                   entry.killed, entry.exitCode);
        transcript_->insertWidget(transcript_->indexOf(pending_), block); // before the running command
        shown_[id] = block;
    }
    caption_->setVisible(entries.empty());
    // Scroll to the newest entry when the count changes (not on first show).
    if (entries.size() != shownCount_ && !entries.empty()) followNewest();
    // Remembered so the next sync scrolls only when the count really changes.
    shownCount_ = entries.size();
}

void CodeTerminalView::syncPending() {
    const bool running = model_.running();
    // The text is set even when nothing runs; the label is then simply hidden.
    pending_->setText(QStringLiteral("➜  ") + QString::fromStdString(model_.runningCommand()));
    pending_->setVisible(running);
    // A command just started is brought into view, however far up the
    // transcript was scrolled.
    if (running) followNewest();
}

void CodeTerminalView::followNewest() {
    followEnd_ = true;
    scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
}

bool CodeTerminalView::eventFilter(QObject* watched, QEvent* event) {
    // Only key presses to the command field are handled here; everything else takes the normal
    // path.
    if (watched != field_ || event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // The keypad flag is masked off, but any other modifier with Ctrl (e.g. Ctrl+Shift+C) does not
    // count.
    const bool ctrlC = key->key() == Qt::Key_C && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
    if (model_.running()) {
        // As in a terminal: Ctrl+C stops the running command's process group.
        if (ctrlC) model_.kill();
        // While running, only Ctrl+C is consumed; other keys reach the read-only field, so
        // selection and copying still work.
        return ctrlC;
    }
    // Any real modifier leaves the key to the field, e.g. Shift+Up keeps its text-selection
    // meaning.
    if (key->modifiers() & ~Qt::KeypadModifier) return false;
    // The comma operator calls the model and then reports the key as handled.
    if (key->key() == Qt::Key_Up) return model_.historyBack(), true;
    if (key->key() == Qt::Key_Down) return model_.historyForward(), true;
    return false;
}

void CodeTerminalView::syncInputRow() {
    const QString home = QDir::homePath();
    // The home directory is shortened for display, while the tooltip below keeps the model's full
    // path.
    const QString cwd = QString::fromStdString(CodePath::tildeAbbreviated(model_.cwd(), home.toStdString()));
    cwdLabel_->setText(cwd);
    cwdLabel_->setToolTip(QString::fromStdString(model_.cwd()));
    const QString input = QString::fromStdString(model_.input());
    // setText moves the caret to the end, so it is called only when the model's text differs,
    // leaving the caret where the user typed.
    if (field_->text() != input) field_->setText(input);
    const bool running = model_.running();
    // Read-only rather than disabled while a command runs, so the field
    // keeps the keyboard and takes Ctrl+C.
    field_->setReadOnly(running);
    runButton_->setVisible(!running);
    progress_->setVisible(running);
    killButton_->setVisible(running);
    const bool blank = trimmedOfSpacesIsEmpty(input);
    runButton_->setEnabled(!blank);
    // The icon dims only for truly empty input: "   " keeps the cyan icon but, being blank, leaves
    // the button disabled.
    runButton_->setIcon(Symbols::icon(QStringLiteral("return"),
                                      input.isEmpty() ? secondary(this) : ThemeSnapshot::palette.cyan, 12));
}

} // namespace vivirov
