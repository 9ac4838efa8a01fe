/*
 * Builds the chat composer: a notice capsule above a rounded input box whose grid holds the
 * attach, dictation and settings buttons, the text field, the web-search pill and the send button.
 * The view model owns the input text: each edit in the field is written to it, and syncText writes
 * it back into the field, with syncingText_ keeping that echo from looping. A ComposerModel built
 * over the view model and the dictation controller decides the send symbol, the microphone's look,
 * the notice and when to shake; refresh and syncNotice carry those into the widgets. Dropped local
 * files go out one per queued call, and resizeEvent switches the grid between one row and a
 * compact two-row arrangement.
 */
#include "VivirovVizivurad/Views/ChatColumn/StretchableChatBar.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

#include "VivirovVizivurad/Core/Look/Appearance.h"
#include "VivirovVizivurad/Views/Appearance/MotionPresence.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/Theme.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Views/App/Layout/PopoverPlacement.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatBarSettingsPopover.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatIconButton.h"
#include "VivirovVizivurad/Core/Composer/ComposerModel.h"
#include "VivirovVizivurad/Views/ChatColumn/ComposerTextEdit.h"
#include "VivirovVizivurad/Core/Dictation/DictationController.h"
#include "VivirovVizivurad/Views/ChatColumn/Shake.h"
#include "VivirovVizivurad/Views/ChatColumn/ShapeBackground.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/ChatColumn/WebSearchPill.h"
#include "VivirovVizivurad/Views/App/FolderDialogs.h"

namespace vivirov {
namespace {

// The rounded input box: the regular material, a hairline border, dashed
// cyan with a glow while files hover over the composer.
class InputBox : public QWidget {
public:
    // Holds a reference to the bar's dropTargeted_ flag and reads it at each paint, so it must not
    // outlive the bar; setDropTargeted calls update to repaint it.
    explicit InputBox(const bool& dropTargeted, QWidget* parent) : QWidget(parent), dropTargeted_(dropTargeted) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
        const QPainterPath shape = ViewPaint::rounded(box, 16);
        painter.fillPath(shape, ViewPaint::regularMaterial(this));
        // The glow is drawn first and the material filled again over it, so the cyan shadow shows
        // only outside the shape.
        if (dropTargeted_) {
            const QColor cyan = ThemeSnapshot::palette.cyan;
            ViewPaint::softShadow(painter, box, 16, ViewPaint::withAlpha(cyan, 0.25), 6, 0);
            painter.fillPath(shape, ViewPaint::regularMaterial(this));
            QPen pen(cyan, 1);
            pen.setDashPattern({9, 9});
            painter.setPen(pen);
        } else {
            painter.setPen(QPen(ViewPaint::primary(this, 0.09), 0.5));
        }
        // The border path is inset a further half pixel so the stroke stays inside the box.
        painter.drawPath(ViewPaint::rounded(box.adjusted(0.5, 0.5, -0.5, -0.5), 16));
    }

private:
    const bool& dropTargeted_;
};

// The send button: the arrow, or an ellipsis while a turn streams.
class SendButton : public QAbstractButton {
public:
    explicit SendButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(30, 30);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("Send"));
    }
    // The symbol's name also becomes the object name, so the button's current symbol can be read
    // from outside.
    void setLook(QString symbol, QColor color) {
        symbol_ = std::move(symbol);
        color_ = std::move(color);
        setObjectName(symbol_);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // A 27-point symbol at 1.5 in each direction sits centred in the fixed 30×30 button; the
        // device pixel ratio keeps it sharp on dense screens.
        painter.drawPixmap(QPointF(1.5, 1.5), Symbols::pixmap(symbol_, 27, color_, devicePixelRatioF()));
    }

private:
    QString symbol_;
    QColor color_;
};

QString attachHelp() { return QStringLiteral("Attach code, text or image files"); }

// True when at least one URL is a local file; no mime data, no URLs or only remote URLs all refuse
// the drag.
bool carriesFiles(const QMimeData* data) {
    if (!data || !data->hasUrls()) return false;
    for (const QUrl& url : data->urls())
        if (url.isLocalFile()) return true;
    return false;
}

} // namespace

// A null dictation controller is replaced by UnavailableDictation, so dictation_ is never null and
// can be passed on by reference.
StretchableChatBar::StretchableChatBar(QuintoraViewModel& vm, DropCallback onDropURLs,
                                       std::unique_ptr<DictationController> dictation, QWidget* parent)
    : QWidget(parent), vm_(vm), onDropURLs_(std::move(onDropURLs)),
      dictation_(dictation ? std::move(dictation) : std::make_unique<UnavailableDictation>()) {
    // Built in the body, after dictation_ has been set, because it binds to *dictation_.
    model_ = std::make_unique<ComposerModel>(vm_, *dictation_);
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 0, 24, 24);
    column->setSpacing(8);

    // The refused-attachment notice: an orange capsule with a warning icon.
    notice_ = new ShapeBackground(
        [](const QWidget*) {
            const QColor orange = ThemeSnapshot::palette.orange;
            return ShapeBackground::Look{-1, ViewPaint::withAlpha(orange, 0.14), ViewPaint::withAlpha(orange, 0.4), 0.5};
        },
        this);
    auto* noticeRow = new QHBoxLayout(notice_);
    noticeRow->setContentsMargins(16, 8, 16, 8);
    noticeRow->setSpacing(6);
    warning_ = new QLabel(notice_);
    noticeText_ = new QLabel(notice_);
    noticeText_->setWordWrap(true);
    noticeRow->addWidget(warning_, 0, Qt::AlignVCenter);
    noticeRow->addWidget(noticeText_, 1);
    // The 8-point left margin and the stretch keep the capsule at its own width near the left;
    // noticeHome adds the same 8 when it computes the resting place.
    auto* noticeLine = new QHBoxLayout;
    noticeLine->setContentsMargins(8, 0, 0, 0);
    noticeLine->addWidget(notice_);
    noticeLine->addStretch(1);
    column->addLayout(noticeLine);
    noticeLine_ = noticeLine;

    // Created after notice_, the box stacks above it among the bar's children, which is what hides
    // a notice still sliding up from below.
    box_ = new InputBox(dropTargeted_, this);
    inputGrid_ = new QGridLayout(box_);
    inputGrid_->setContentsMargins(16, 12, 16, 12);
    const QColor cyan = ThemeSnapshot::palette.cyan;
    attach_ = new ChatIconButton(QStringLiteral("paperclip"), 17, ViewPaint::secondary(this), false, cyan,
                                 attachHelp(), box_);
    dictate_ = new ChatIconButton(QStringLiteral("mic.fill"), 17, ViewPaint::secondary(this), false,
                                  ThemeSnapshot::palette.crimson, QString(), box_);
    settings_ = new ChatIconButton(QStringLiteral("slider.horizontal.3"), 17, ViewPaint::secondary(this), false, cyan,
                                   QStringLiteral("Sampler & model"), box_);
    text_ = new ComposerTextEdit(box_);
    web_ = new WebSearchPill(box_);
    auto* send = new SendButton(box_);
    send_ = send;
    // Starts in the one-row arrangement; resizeEvent switches to compact once the width is known.
    arrangeInput(false);
    column->addWidget(box_);

    // Modal to the whole app but without an event loop of its own: the
    // choice comes back through the signal, and the panel goes with the
    // controller.
    vm_.setFileChooser([](QObject* owner, std::function<void(std::vector<std::string>)> chosen) {
        auto* panel = new QFileDialog(nullptr, QStringLiteral("Attach code, text, or image files to the next prompt"),
                                      FolderDialogs::startFolder());
        panel->setFileMode(QFileDialog::ExistingFiles);
        panel->setAttribute(Qt::WA_DeleteOnClose);
        panel->setWindowModality(Qt::ApplicationModal);
        // The dialog has no parent, so its life is tied to the owner instead: it goes when the
        // owner is destroyed, or on close through WA_DeleteOnClose.
        QObject::connect(owner, &QObject::destroyed, panel, &QObject::deleteLater);
        // With owner as the context object, the selection callback is dropped once the owner is
        // gone.
        QObject::connect(panel, &QFileDialog::filesSelected, owner,
                         [chosen = std::move(chosen)](const QStringList& files) {
                             std::vector<std::string> paths;
                             for (const auto& file : files) paths.push_back(file.toStdString());
                             chosen(std::move(paths));
                         });
        panel->show();
    });
    connect(attach_, &QAbstractButton::clicked, &vm_, &QuintoraViewModel::pickFiles);
    connect(dictate_, &QAbstractButton::clicked, model_.get(), &ComposerModel::dictationClicked);
    connect(settings_, &QAbstractButton::clicked, this, &StretchableChatBar::toggleSettings);
    connect(web_, &QAbstractButton::clicked, model_.get(), &ComposerModel::toggleWebSearch);
    // The send button and the field's submitted signal both go to the same ComposerModel::submit.
    connect(send_, &QAbstractButton::clicked, model_.get(), &ComposerModel::submit);
    connect(text_, &ComposerTextEdit::submitted, model_.get(), &ComposerModel::submit);
    connect(text_, &QPlainTextEdit::textChanged, this, [this] {
        // While syncText is writing the view model's text into the field, the resulting
        // textChanged is not written back.
        if (!syncingText_) vm_.setInput(text_->toPlainText().toStdString());
    });

    // Only what the composer shows: a streaming transcript does not reach it.
    connect(&vm_, &QuintoraViewModel::inputChanged, this, &StretchableChatBar::syncText);
    connect(&vm_, &QuintoraViewModel::anyStreamingChanged, this, &StretchableChatBar::refresh);
    connect(&vm_, &QuintoraViewModel::webSearchEnabledChanged, this, &StretchableChatBar::refresh);
    connect(model_.get(), &ComposerModel::noticeUpdated, this, &StretchableChatBar::syncNotice);
    connect(dictation_.get(), &DictationController::stateChanged, this, &StretchableChatBar::refresh);
    connect(model_.get(), &ComposerModel::shakeRequested, this, &StretchableChatBar::runShake);
    connect(&shakeMotion_, &MotionDriver::advanced, this, [this] {
        // The shake moves only the box, horizontally from the layout's left margin; its y stays
        // where the layout put it.
        box_->move(layout()->contentsMargins().left() + int(std::lround(shakeOffset())), box_->y());
    });
    connect(&Appearance::shared(), &Appearance::revisionChanged, this, &StretchableChatBar::restyle);

    // Restyle sets fonts, icons, the notice and the buttons; syncText then loads the view model's
    // current input into the field.
    restyle();
    syncText();
}

// Re-reads every theme-dependent look, then syncNotice and refresh bring the notice colour and the
// button tints up to date.
void StretchableChatBar::restyle() {
    warning_->setPixmap(Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"), 11,
                                        ThemeSnapshot::palette.orange, devicePixelRatioF()));
    noticeText_->setFont(ThemeSnapshot::ui(10, QFont::DemiBold, FontDesign::rounded));
    text_->setFont(ThemeSnapshot::ui(14, QFont::Normal, FontDesign::standard));
    attach_->setLook(QStringLiteral("paperclip"), ViewPaint::secondary(this), false, ThemeSnapshot::palette.cyan,
                     attachHelp());
    syncNotice();
    refresh();
    update();
}

StretchableChatBar::~StretchableChatBar() {
    // Disconnected first, so no signal the popover sends while being deleted reaches the lambda
    // that clears popover_ and calls refresh.
    if (popover_) popover_->disconnect(this);
    delete popover_;
}

void StretchableChatBar::refresh() {
    ++refreshes_;
    const QColor cyan = ThemeSnapshot::palette.cyan;
    const auto mic = model_->dictationButton();
    // An orange tint from the model uses the palette's orange; any other tint falls back to the
    // secondary colour.
    const QColor micTint = mic.tint == ComposerModel::Tint::orange ? ThemeSnapshot::palette.orange
                                                                     : ViewPaint::secondary(this);
    dictate_->setLook(mic.symbol, micTint, mic.active, ThemeSnapshot::palette.crimson, mic.help);
    settings_->setLook(QStringLiteral("slider.horizontal.3"), ViewPaint::secondary(this), showsSettings(), cyan,
                       QStringLiteral("Sampler & model"));
    // The pill is set only when its state differs from the view model's, or when it has no tooltip
    // yet, which forces the call even if the state matches.
    if (web_->isOn() != vm_.webSearchEnabled() || web_->toolTip().isEmpty()) web_->setOn(vm_.webSearchEnabled());
    const bool disabled = model_->sendDisabled();
    // A disabled send shows the model's symbol in the secondary colour and cannot be clicked; an
    // enabled one is cyan.
    static_cast<SendButton*>(send_)->setLook(model_->sendSymbol(), disabled ? ViewPaint::secondary(this) : cyan);
    send_->setEnabled(!disabled);
}

void StretchableChatBar::syncText() {
    const QString text = QString::fromStdString(vm_.input());
    // Text equal to the field's is left alone, so echoes of the user's own edits do not reset the
    // cursor.
    if (text_->toPlainText() != text) {
        syncingText_ = true;
        text_->setPlainText(text);
        // After an outside change, such as a cleared input, the cursor goes to the end of the new
        // text.
        text_->moveCursor(QTextCursor::End);
        syncingText_ = false;
    }
    refresh();
}

void StretchableChatBar::syncNotice() {
    const auto notice = model_->notice();
    // A leaving notice keeps its words while it fades.
    if (notice) noticeText_->setText(*notice);
    ViewPaint::setForeground(noticeText_, ThemeSnapshot::palette.orange);
    // The presence is made once, on the first call, which comes through restyle in the
    // constructor.
    if (!noticePresence_) {
        const MotionCurve spring = MotionCurve::spring(Theme::springModel);
        noticePresence_ = new MotionPresence(notice_, spring, spring);
        // Below its place by what is left of the move; the input box, drawn
        // over it, hides what is still below.
        connect(noticePresence_, &MotionPresence::advanced, this, [this] {
            // While moving, the notice sits below home by the part of the move still left: at
            // value 0.25 a 40-point-high notice is 30 points down; settled, it sits exactly at
            // home.
            const double left = noticePresence_->isMoving() ? 1 - noticePresence_->value() : 0;
            notice_->move(notice_->x(), noticeHome().y() + int(std::lround(left * notice_->height())));
        });
    }
    // Present while the model has a notice; the presence animates it in or out with the spring.
    noticePresence_->setPresent(notice.has_value());
}

QRect StretchableChatBar::noticeHome() const {
    const QRect line = noticeLine_->geometry();
    // The x matches the 8-point left margin of noticeLine; width and height are the notice's own.
    return {line.x() + 8, line.y(), notice_->width(), notice_->height()};
}

void StretchableChatBar::runShake() {
    // One more whole shake: from where it stands to the next whole number, steadily.
    shakeMotion_.animate(shake_, double(model_->shakeCount()), MotionCurve::linear(0.4));
}

// Three half-waves of 7 points per unit, evaluated at the driver's current value for shake_.
double StretchableChatBar::shakeOffset() const { return Shake{7, 3, shakeMotion_.value(shake_)}.offset(); }

void StretchableChatBar::toggleSettings() {
    // A second click closes the open popover; its closed signal then clears popover_.
    if (popover_) {
        popover_->close();
        return;
    }
    popover_ = new ChatBarSettingsPopover(vm_, this);
    popover_->setAttribute(Qt::WA_DeleteOnClose);
    // Clearing popover_ on close lets the next click open a new one; refresh switches the settings
    // button's active look off.
    connect(popover_, &ChatBarSettingsPopover::closed, this, [this] {
        popover_ = nullptr;
        refresh();
    });
    popover_->ensurePolished();
    // The first placement uses the size before showing, so the popover appears near the settings
    // button straight away.
    popover_->adjustSize();
    popover_->move(PopoverPlacement::beside(settings_, popover_->size(), 6));
    popover_->show();
    // Refresh after popover_ is set, so the settings button shows as active.
    refresh();
    // Shown, it has its final size: placed again with it, it stays inside the window.
    popover_->adjustSize();
    popover_->move(PopoverPlacement::beside(settings_, popover_->size(), 6));
}

void StretchableChatBar::setDropTargeted(bool on) {
    // Repaint only on a real change of the flag.
    if (dropTargeted_ == on) return;
    dropTargeted_ = on;
    box_->update();
}

void StretchableChatBar::dragEnterEvent(QDragEnterEvent* event) {
    if (!carriesFiles(event->mimeData())) {
        // Ignored drags get no drop-target look and no drop.
        event->ignore();
        return;
    }
    setDropTargeted(true);
    event->acceptProposedAction();
}

// Leaving the bar clears the dashed look the drag turned on.
void StretchableChatBar::dragLeaveEvent(QDragLeaveEvent*) { setDropTargeted(false); }

void StretchableChatBar::dropEvent(QDropEvent* event) {
    // Cleared first, so the look goes away even when the drop is ignored below.
    setDropTargeted(false);
    // Without mime data the URL list is empty and the drop is ignored.
    const QList<QUrl> urls = event->mimeData() ? event->mimeData()->urls() : QList<QUrl>();
    if (urls.isEmpty()) {
        event->ignore();
        return;
    }
    // One call per file, each from a later turn of the event loop, as the
    // files would arrive one by one.
    for (const QUrl& url : urls) {
        // Remote URLs are skipped; only local paths go to the callback.
        if (!url.isLocalFile()) continue;
        // The queued call runs later, so it checks through QPointer that the bar still exists and
        // that a callback was given.
        QPointer<StretchableChatBar> self(this);
        const std::string path = url.toLocalFile().toStdString();
        QMetaObject::invokeMethod(
            this, [self, path] {
                if (self && self->onDropURLs_) self->onDropURLs_({path});
            },
            Qt::QueuedConnection);
    }
    // Accepted even when every URL was remote, as long as the list was not empty.
    event->acceptProposedAction();
}

void StretchableChatBar::arrangeInput(bool compact) {
    compact_ = compact;
    // Each widget is removed and added again, so no widget is ever in two cells.
    for (QWidget* item : std::initializer_list<QWidget*>{attach_, dictate_, settings_, text_, web_, send_}) inputGrid_->removeWidget(item);
    // Stretches are reset before the new arrangement sets its own.
    for (int column = 0; column < inputGrid_->columnCount(); ++column) inputGrid_->setColumnStretch(column, 0);
    // One row: the buttons around the field. Compact: the field on a row of
    // its own, the buttons under it with the same split.
    const int buttonRow = compact ? 1 : 0;
    inputGrid_->setHorizontalSpacing(compact ? 8 : 16);
    inputGrid_->setVerticalSpacing(compact ? 8 : 0);
    inputGrid_->addWidget(attach_, buttonRow, 0, Qt::AlignVCenter);
    inputGrid_->addWidget(dictate_, buttonRow, 1, Qt::AlignVCenter);
    inputGrid_->addWidget(settings_, buttonRow, 2, Qt::AlignVCenter);
    // Compact: the field takes the whole first row, across all six columns.
    if (compact) inputGrid_->addWidget(text_, 0, 0, 1, 6, Qt::AlignVCenter);
    else inputGrid_->addWidget(text_, 0, 3, Qt::AlignVCenter);
    // Column 3 takes the spare width: the field's own cell in one row, the gap between settings
    // and the pill in compact.
    inputGrid_->setColumnStretch(3, 1);
    inputGrid_->addWidget(web_, buttonRow, 4, Qt::AlignVCenter);
    inputGrid_->addWidget(send_, buttonRow, 5, Qt::AlignVCenter);
    updateGeometry();
}

// The width one row needs: the field at its minimum plus each visible button's hint, with 16
// points between shown items and both margins, e.g. six shown items add 5 × 16 = 80.
int StretchableChatBar::oneRowWidth() const {
    int width = 0, shown = 0;
    for (const QWidget* item : std::initializer_list<const QWidget*>{attach_, dictate_, settings_, text_, web_, send_}) {
        if (item->isHidden()) continue;
        width += item == text_ ? text_->minimumSizeHint().width() : item->sizeHint().width();
        ++shown;
    }
    const QMargins bar = layout()->contentsMargins(), box = inputGrid_->contentsMargins();
    return width + std::max(0, shown - 1) * 16 + box.left() + box.right() + bar.left() + bar.right();
}

// Compact needs the wider of the field's minimum and the button row, buttons spaced 8 as in
// arrangeInput; the height stays the layout's own.
QSize StretchableChatBar::minimumSizeHint() const {
    // The compact arrangement's width: the field, or the row of buttons under it.
    int buttons = 0, shown = 0;
    for (const QWidget* item : std::initializer_list<const QWidget*>{attach_, dictate_, settings_, web_, send_}) {
        if (item->isHidden()) continue;
        buttons += item->sizeHint().width();
        ++shown;
    }
    buttons += std::max(0, shown - 1) * 8;
    const QMargins bar = layout()->contentsMargins(), box = inputGrid_->contentsMargins();
    const int width = std::max(buttons, text_->minimumSizeHint().width()) + box.left() + box.right() + bar.left() +
                      bar.right();
    return {width, QWidget::minimumSizeHint().height()};
}

void StretchableChatBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Below the one-row width the bar goes compact; rearranging happens only when the arrangement
    // actually changes.
    const bool compact = event->size().width() < oneRowWidth();
    if (compact != compact_) arrangeInput(compact);
}

} // namespace vivirov
