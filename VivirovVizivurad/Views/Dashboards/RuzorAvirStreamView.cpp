/*
 * Builds the Ruzor-Avir console: a sidebar list beside a gradient detail column that holds a
 * header (status dot, title, status line, rate pill), a transcript and a prompt bar. Engine
 * signals and typing do not repaint directly; they start a single-shot frame timer, and applyFrame
 * then reads the engine once and brings every widget up to date, appending only the new tail of
 * the answer. Each showing calls boot, which prepares the engine and, when the Boot request sends,
 * waits in rounds for the model, submits the boot prompt and, in proof mode, polls for the answer
 * and then writes a verdict line and exits. Delayed steps wait on the clock timer and come back to
 * the GUI thread, where bootGeneration_ and a QPointer decide whether they still run.
 */
#include "VivirovVizivurad/Views/Dashboards/RuzorAvirStreamView.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <cmath>
#include <unistd.h>

#include "VivirovKit/Support/Clock.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/Dashboards/DashboardPaint.h"
#include "VivirovVizivurad/Core/Console/RuzorAvirEngine.h"
#include "VivirovVizivurad/Core/EngineHost/ClockTimer.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Core/Models/ModelCatalogue.h"
#include "VivirovVizivurad/Core/Models/ModelDownloadManager.h"

namespace vivirov {
namespace {

using DashboardPaint::label;

// The accent shared by the streaming dot and its glow, the ready send button, the rate text and
// the divider tint.
const QColor kCyan = QColor::fromRgbF(0.13f, 0.83f, 0.93f);
const QString kPlaceholder = QStringLiteral(
    "Ask the vizivurad engine anything. Tokens stream here at the engine's native rate \u2014 straight off the engine, "
    "over the zero-IPC ring, with no socket in the path.");

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, float(opacity)); }

// The detail column's dark diagonal gradient.
class GradientPane : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The gradient runs corner to corner across the whole rect and is repainted in full on each
    // paint, so it follows any resize.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(rect().topLeft(), rect().bottomRight());
        g.setColorAt(0, QColor::fromRgbF(0.045f, 0.055f, 0.095f));
        g.setColorAt(1, QColor::fromRgbF(0.015f, 0.02f, 0.045f));
        p.fillRect(rect(), g);
    }
};

// A filled circle, with a soft glow when asked.
class StatusDot : public QWidget {
public:
    // 21 pixels leaves room for the 10-pixel glow radius around the centre at 10.5.
    explicit StatusDot(QWidget* parent) : QWidget(parent) { setFixedSize(21, 21); }
    void set(const QColor& color, bool glow) {
        color_ = color;
        glow_ = glow;
        update();
    }
    QColor color() const { return color_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const QPointF c = QRectF(rect()).center();
        // The glow is drawn first so the 4.5-pixel dot sits on top of it.
        if (glow_) {
            p.setBrush(ViewPaint::withAlpha(kCyan, 0.25));
            p.drawEllipse(c, 10, 10);
        }
        p.setBrush(color_);
        p.drawEllipse(c, 4.5, 4.5);
    }

private:
    // Orange until the first set call, the same colour applyFrame uses while the model is not
    // ready.
    QColor color_ = QColor(255, 149, 0);
    bool glow_ = false;
};

// The round send button: an arrow, or a stop square while a turn runs.
class SendButton : public QAbstractButton {
public:
    explicit SendButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(42, 42);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }
    // The accessible name doubles as the symbol name that paintEvent hands to Symbols::pixmap, so
    // setting it also changes the glyph.
    void set(bool streaming, bool ready) {
        streaming_ = streaming;
        ready_ = ready;
        setAccessibleName(streaming ? QStringLiteral("stop.fill") : QStringLiteral("arrow.up"));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // Grey while the model is not ready or a turn streams, cyan only when a send is possible.
        p.setBrush(!ready_ || streaming_ ? QColor::fromRgbF(0.5f, 0.5f, 0.5f, 0.4f) : kCyan);
        p.drawEllipse(QRectF(rect()));
        const QPixmap glyph = Symbols::pixmap(accessibleName(), 16, Qt::black, devicePixelRatioF());
        // Centres the 16-pixel glyph; at the fixed 42-pixel size the offset is (42 - 16) / 2 = 13
        // on each axis.
        p.drawPixmap(QPointF((width() - 16) / 2.0, (height() - 16) / 2.0), glyph);
    }

private:
    bool streaming_ = false;
    bool ready_ = false;
};

// The prompt field: Return sends, Shift-Return breaks the line; 1 to 5 lines high.
class PromptField : public QPlainTextEdit {
public:
    PromptField(std::function<void()> onReturn, QWidget* parent)
        : QPlainTextEdit(parent), onReturn_(std::move(onReturn)) {
        setPlaceholderText(QStringLiteral("Message the vizivurad engine\u2026"));
        setFont(systemFont(14));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setViewportMargins(14, 11, 14, 11);
        // Every edit refits the height; the call below sizes the field for its empty document.
        connect(document(), &QTextDocument::contentsChanged, this, [this] { fit(); });
        fit();
    }

protected:
    // Return or keypad Enter without Shift calls onReturn_ and swallows the key, so no newline
    // enters the text; with Shift the base class inserts the line break.
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            !(event->modifiers() & Qt::ShiftModifier)) {
            onReturn_();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }

private:
    void fit() {
        // Grows with its text up to five lines; only then does it scroll.
        const int lines = int(document()->lineCount());
        setVerticalScrollBarPolicy(lines > 5 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        // The line count is clamped to 1..5; 22 is the top and bottom viewport margins of 11 each,
        // plus the document margin and frame on both sides and 2 more pixels. With 8 lines the
        // field stays at five lines' height and the scroll bar appears.
        setFixedHeight(std::clamp(lines, 1, 5) * fontMetrics().lineSpacing() + 22 +
                       2 * int(document()->documentMargin()) + 2 * frameWidth() + 2);
    }
    std::function<void()> onReturn_;
};

} // namespace

// A null engine makes the delegated constructor create its own engine on the path from the
// environment, and an empty Boot gives the defaults.
RuzorAvirStreamView::RuzorAvirStreamView(QWidget* parent) : RuzorAvirStreamView(nullptr, Boot{}, parent) {}

RuzorAvirStreamView::RuzorAvirStreamView(RuzorAvirEngine* engine, Boot boot, QWidget* parent)
    : QWidget(parent), engine_(engine ? engine : new RuzorAvirEngine(modelPathFromEnvironment())), boot_(std::move(boot)),
      timer_(boot_.timer ? *boot_.timer : ClockTimer::shared()) {
    // Parenting the engine to the view ties its lifetime to the view's, whichever constructor made
    // it.
    engine_->setParent(this);
    setObjectName(QStringLiteral("ruzor-avir-console"));
    setMinimumSize(920, 640);
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor::fromRgbF(0.045f, 0.055f, 0.095f));
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Base, QColor::fromRgbF(0.06f, 0.07f, 0.11f));
    dark.setColor(QPalette::Text, Qt::white);
    setPalette(dark);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setChildrenCollapsible(false);
    layout->addWidget(split);
    buildSidebar();
    split->addWidget(sidebar_);
    split->addWidget(buildDetail());
    split->setStretchFactor(1, 1);
    split->setSizes({250, 700});

    // Single-shot, so scheduleFrame starts it only when idle; a burst of token signals within
    // frameMs yields one applyFrame.
    frame_.setSingleShot(true);
    frame_.setInterval(frameMs);
    connect(&frame_, &QTimer::timeout, this, &RuzorAvirStreamView::applyFrame);
    connect(engine_, &RuzorAvirEngine::responseTextChanged, this, &RuzorAvirStreamView::scheduleFrame);
    connect(engine_, &RuzorAvirEngine::stateChanged, this, &RuzorAvirStreamView::scheduleFrame);
    // Comparing first keeps setPlainText, which fires textChanged and with it setInput, from
    // running when the field already holds the engine's text.
    connect(engine_, &RuzorAvirEngine::inputChanged, this, [this] {
        if (field_->toPlainText() != engine_->input()) field_->setPlainText(engine_->input());
    });
    // One frame up front so the dot, status and buttons show the engine's state before any signal
    // arrives.
    applyFrame();
}

// Advancing the generation makes any step still queued through after() skip its job.
RuzorAvirStreamView::~RuzorAvirStreamView() { ++bootGeneration_; }

QString RuzorAvirStreamView::modelPathFromEnvironment() {
    // The environment variable wins whenever it is set; otherwise the catalogue default is used.
    if (qEnvironmentVariableIsSet("VIVIROV_VM_V2_MODEL")) return qEnvironmentVariable("VIVIROV_VM_V2_MODEL");
    return defaultModelPath();
}

QString RuzorAvirStreamView::defaultModelPath() {
    // A catalogue entry for the file supplies its download destination; without one the path is
    // the models directory plus the same file name.
    for (const ModelRef& ref : modelCatalogue())
        if (ref.file == "Qwen2.5-0.5B-Instruct-Q4_K_M.gguf")
            return QString::fromStdString(ModelDownloadManager::destinationPath(ref));
    return QString::fromStdString(ModelDownloadManager::modelsDir() + "/Qwen2.5-0.5B-Instruct-Q4_K_M.gguf");
}

void RuzorAvirStreamView::buildSidebar() {
    sidebar_ = new QListWidget(this);
    sidebar_->setMinimumWidth(230);
    sidebar_->setMaximumWidth(320);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setWindowTitle(QStringLiteral("Ruzor-Avir"));
    // Section headers get no flags, so they can be neither selected nor enabled.
    auto section = [this](const QString& title) {
        auto* item = new QListWidgetItem(title, sidebar_);
        item->setFlags(Qt::NoItemFlags);
        item->setFont(systemFont(11, QFont::DemiBold));
    };
    section(QStringLiteral("Agents"));
    auto* session = new QListWidgetItem(Symbols::icon(QStringLiteral("brain.head.profile"), kCyan),
                                        QString::fromUtf8(sessionName), sidebar_);
    section(QStringLiteral("Engine"));
    // Engine rows are enabled but not selectable and drawn dimmed at 0.55 opacity.
    for (auto [text, symbol] : {std::pair{"VMEngineV2", "cpu.fill"},
                                {"Zero-IPC bytes lane", "bolt.horizontal.fill"}}) {
        auto* item = new QListWidgetItem(Symbols::icon(QString::fromUtf8(symbol), white(0.55)),
                                         QString::fromUtf8(text), sidebar_);
        item->setFlags(Qt::ItemIsEnabled);
        item->setFont(systemFont(12));
        item->setForeground(white(0.55));
    }
    // The session row starts as the current item.
    sidebar_->setCurrentItem(session);
}

QWidget* RuzorAvirStreamView::buildDetail() {
    auto* pane = new GradientPane(this);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(pane);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(22, 16, 22, 16);
    row->setSpacing(12);
    dot_ = new StatusDot(header);
    row->addWidget(dot_);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    QFont title = systemFont(13, QFont::Black, FontDesign::rounded);
    title.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    titles->addWidget(label(QStringLiteral("RUZOR-AVIR"), title, white(0.92), header));
    status_ = label(QString(), systemFont(11), white(0.55), header);
    titles->addWidget(status_);
    row->addLayout(titles);
    row->addStretch(1);
    rate_ = label(QString(), systemFont(13, QFont::Bold, FontDesign::monospaced), kCyan, header);
    // rgba(33,212,237) is kCyan in 0..255 terms (0.13 × 255 ≈ 33, 0.83 × 255 ≈ 212, 0.93 × 255 ≈
    // 237) at alpha 89 of 255.
    rate_->setStyleSheet(QStringLiteral("QLabel { border: 1px solid rgba(33,212,237,89); border-radius: 14px;"
                                        " padding: 6px 12px; background: rgba(255,255,255,15); }"));
    row->addWidget(rate_);
    column->addWidget(header);
    auto* divider = new QWidget(pane);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, ViewPaint::withAlpha(kCyan, 0.12));
    divider->setPalette(dp);
    column->addWidget(divider);

    transcript_ = new QTextBrowser(pane);
    transcript_->setFrameShape(QFrame::NoFrame);
    transcript_->setOpenLinks(false);
    transcript_->setFont(systemFont(15));
    transcript_->document()->setDocumentMargin(22);
    transcript_->setStyleSheet(QStringLiteral("QTextBrowser { background: rgba(255,255,255,10); color: rgba(255,255,255,235); }"));
    // The placeholder is a child of the viewport and lies over the text; applyFrame and showEvent
    // keep it the viewport's size.
    placeholder_ = label(kPlaceholder, systemFont(14), white(0.35), transcript_->viewport());
    scrollMotion_ = std::make_unique<MotionDriver>(transcript_->viewport());
    scrollY_ = scrollMotion_->add(0);
    scrollMotion_->setRepaintsView(false); // the scroll repaints what it moves
    // Each animation step writes the rounded animated position into the scroll bar, which moves
    // the text.
    connect(scrollMotion_.get(), &MotionDriver::advanced, this, [this] {
        transcript_->verticalScrollBar()->setValue(int(std::lround(scrollMotion_->value(scrollY_))));
    });
    placeholder_->setWordWrap(true);
    placeholder_->setContentsMargins(22, 62, 22, 22);
    placeholder_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    column->addWidget(transcript_, 1);

    auto* bar = new QWidget(pane);
    auto* input = new QHBoxLayout(bar);
    input->setContentsMargins(18, 14, 18, 14);
    input->setSpacing(10);
    // Return submits directly; the textChanged handler below has already copied the field into the
    // engine's input.
    field_ = new PromptField([this] { engine_->submit(); }, bar);
    field_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: rgba(255,255,255,15); color: white;"
                                         " border: 1px solid rgba(33,212,237,64); border-radius: 12px; }"));
    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        engine_->setInput(field_->toPlainText());
        scheduleFrame();
    });
    input->addWidget(field_, 1);
    auto* send = new SendButton(bar);
    send_ = send;
    connect(send_, &QAbstractButton::clicked, this, [this] { engine_->submit(); });
    input->addWidget(send_, 0, Qt::AlignBottom);
    column->addWidget(bar);
    return pane;
}

// Valid because buildDetail always creates dot_ as a StatusDot.
QColor RuzorAvirStreamView::dotColor() const { return static_cast<StatusDot*>(dot_)->color(); }

QString RuzorAvirStreamView::shownText() const { return transcript_->toPlainText(); }

void RuzorAvirStreamView::scheduleFrame() {
    if (!frame_.isActive()) frame_.start();
}

void RuzorAvirStreamView::applyFrame() {
    ++frames_;
    const RuzorAvirEngine& e = *engine_;
    const bool streaming = e.isStreaming(), ready = e.modelReady();
    // Cyan with glow while streaming, green when the model is ready, orange otherwise.
    static_cast<StatusDot*>(dot_)->set(streaming ? kCyan : ready ? QColor(52, 199, 89) : QColor(255, 149, 0), streaming);
    status_->setText(e.statusLine());
    // Whole tokens per second, so 42.6 shows as "43 TPS"; zero or below shows a dash.
    rate_->setText(e.lastTPS() > 0 ? QString::asprintf("%.0f TPS", e.lastTPS()) : QStringLiteral("\u2014 TPS"));

    // The answer grows at its end; only a new turn rewrites the document.
    const QString& answer = e.responseText();
    QTextCursor end(transcript_->document());
    // An answer that no longer starts with what is shown belongs to a new turn, so the transcript
    // starts over; an empty shown_ is a prefix of any answer, so the first frame never clears.
    if (!answer.startsWith(shown_)) {
        transcript_->clear();
        shown_.clear();
        cursorShown_ = false;
    }
    end.movePosition(QTextCursor::End);
    // The cursor glyph added by the previous frame is the document's last character; selecting one
    // place left removes it before new text is appended.
    if (cursorShown_) {
        end.movePosition(QTextCursor::Left, QTextCursor::KeepAnchor);
        end.removeSelectedText();
        cursorShown_ = false;
    }
    // Only the missing suffix is inserted: shown "Hel" and answer "Hello" insert "lo".
    if (answer.size() > shown_.size()) {
        end.insertText(answer.mid(shown_.size()));
        shown_ = answer;
    }
    // The glyph goes after the text on every streaming frame and is taken off again on the next.
    if (streaming) {
        end.insertText(QString::fromUtf8(cursor));
        cursorShown_ = true;
    }
    placeholder_->setVisible(answer.isEmpty() && !streaming);
    placeholder_->resize(transcript_->viewport()->size());
    // From where it stands to the end; off screen or under Reduce Motion at once.
    QScrollBar* bar = transcript_->verticalScrollBar();
    // Landing on the scroll bar's present value starts the glide from wherever the user left it,
    // then it runs to the bottom.
    scrollMotion_->land(scrollY_, bar->value());
    scrollMotion_->animate(scrollY_, bar->maximum(), MotionCurve::linear(0.08));

    // Typing and sending stop while a turn streams or the model is not ready; sending also needs
    // input that is not just whitespace.
    field_->setEnabled(ready && !streaming);
    send_->setEnabled(ready && !streaming && !e.input().trimmed().isEmpty());
    static_cast<SendButton*>(send_)->set(streaming, ready);
}

void RuzorAvirStreamView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The viewport's real size is known once shown, so the placeholder is fitted to it here.
    placeholder_->resize(transcript_->viewport()->size());
    boot();
}

void RuzorAvirStreamView::after(uint64_t nanos, std::function<void()> job) {
    // The wait runs on the clock timer; the step comes back to the GUI thread
    // only while this boot is current and the view still exists.
    QPointer<RuzorAvirStreamView> self(this);
    // The boot that scheduled the step; a later boot or the destructor changes bootGeneration_.
    const int generation = bootGeneration_;
    timer_.after(nanos, [self, generation, job = std::move(job)] {
        postToGuiThread([self, generation, job] {
            // The job runs only if the view still exists and no newer boot or destruction has
            // advanced the generation.
            if (self && self->bootGeneration_ == generation) job();
        });
    });
}

void RuzorAvirStreamView::boot() {
    ++bootGeneration_; // a boot still waiting from an earlier showing stops
    engine_->prepare();
    // Without a sending request the engine is only prepared.
    if (!boot_.request.sends()) return; // the console waits for the user
    waitReady(0);
}

void RuzorAvirStreamView::waitReady(int round) {
    // Retries up to readyRounds times, readyRoundNanos apart; after the last round it goes on
    // without submitting if the model is still not ready.
    if (!engine_->modelReady() && round < readyRounds) {
        after(readyRoundNanos, [this, round] { waitReady(round + 1); });
        return;
    }
    if (engine_->modelReady()) {
        engine_->setInput(boot_.request.prompt());
        engine_->submit();
    }
    if (!boot_.request.proof) return;
    // The proof clock starts now, after the prompt went in or was skipped.
    waitAnswer(timer_.clock().uptimeNanos());
}

void RuzorAvirStreamView::waitAnswer(uint64_t start) {
    // Answered means the stream has ended and left some text.
    const bool answered = !engine_->isStreaming() && !engine_->responseText().isEmpty();
    // Elapsed uptime above answerLimitNanos also ends the wait, so a stalled or missing answer
    // still reaches a verdict.
    if (answered || timer_.clock().uptimeNanos() - start > answerLimitNanos) {
        after(settleNanos, [this] { verdict(); }); // the turn's last characters land meanwhile
        return;
    }
    after(answerPollNanos, [this, start] { waitAnswer(start); });
}

void RuzorAvirStreamView::verdict() {
    const QString& answer = engine_->responseText();
    // Exit code 0 when the answer passes the proof, 1 otherwise.
    const QByteArray line = RuzorAvirProof::line(answer, engine_->statusLine()).toUtf8();
    const int code = RuzorAvirProof::passes(answer) ? 0 : 1;
    // The writeLine and exit hooks replace the stderr write and _exit when set; the write's result
    // is ignored.
    if (boot_.writeLine) boot_.writeLine(line);
    else (void)!::write(STDERR_FILENO, line.constData(), size_t(line.size()));
    // At once: no quit handling runs while the engine's threads are alive.
    if (boot_.exit) boot_.exit(code);
    else ::_exit(code);
}

} // namespace vivirov
