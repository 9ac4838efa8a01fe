/*
 * Builds the co-work composer card: a StretchableChatBar on top, with a wrapping control row under
 * it holding the agent-mode bar, the permission picker, the Dispatch button and the vault button.
 * All of these are tied to one QuintoraViewModel. Each inputChanged signal runs refresh(), which
 * enables and tints Dispatch only when the trimmed input is non-empty. A Dispatch click queues
 * that trimmed text with the view model's dispatch manager and then empties the input. paintEvent
 * draws the card's translucent rounded body behind the children.
 */
#include "VivirovVizivurad/Views/CoWork/CoWorkComposer.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "VivirovKit/Support/Text.h"
#include "VivirovVizivurad/Views/App/Layout/WrappingRowLayout.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Chat/QuintoraViewModel.h"
#include "VivirovVizivurad/Views/ChatColumn/AgentModeBar.h"
#include "VivirovVizivurad/Core/Dictation/DictationController.h"
#include "VivirovVizivurad/Views/ChatColumn/ChatIconButton.h"
#include "VivirovVizivurad/Views/ChatColumn/StretchableChatBar.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Core/Dispatch/DispatchManager.h"
#include "VivirovVizivurad/Views/Permission/PermissionModePicker.h"

namespace vivirov {

CoWorkComposer::CoWorkComposer(QuintoraViewModel& vm, std::unique_ptr<DictationController> dictation, QWidget* parent)
    : QWidget(parent), vm_(vm) {
    setMaximumWidth(maxWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);

    // The callbacks given to child widgets capture a QPointer instead of the reference, so a call
    // that arrives after the view model is destroyed does nothing.
    QPointer<QuintoraViewModel> weak(&vm_);
    composer_ = new StretchableChatBar(
        vm_,
        [weak](std::vector<std::string> paths) {
            if (weak) weak->ingest(std::move(paths));
        },
        std::move(dictation), this);
    // The card's own padding stands in for the bar's outer margins, which
    // would leave the field too little room on a narrow stage.
    composer_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(composer_);

    // The controls wrap onto a second row on a narrow stage rather than
    // squeeze the mode and permission labels.
    auto* controls = new WrappingRowLayout(16, 8);
    controls->setContentsMargins(4, 0, 4, 0);
    // Once the view model is gone, the mode bar reads AgentMode::agent as the current mode.
    modes_ = new AgentModeBar([weak] { return weak ? weak->agentMode() : AgentMode::agent; },
                              [weak](AgentMode mode) {
                                  if (weak) weak->setAgentMode(mode);
                              },
                              this);
    permission_ = new PermissionModePicker(vm_, this);
    controls->addWidget(modes_);
    controls->addWidget(permission_);

    auto* actions = new QWidget(this);
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(16);
    auto* dispatch = new QPushButton(QStringLiteral("Dispatch"), actions);
    dispatch->setFlat(true);
    dispatch->setCursor(Qt::PointingHandCursor);
    dispatch->setToolTip(QStringLiteral("Run this task in the background \u2014 independent of the chat turn"));
    dispatch->setFont(ThemeSnapshot::ui(12, QFont::DemiBold, FontDesign::standard));
    dispatch_ = dispatch;
    actionRow->addWidget(dispatch_, 0, Qt::AlignVCenter);
    // The vault button only asks the view model to show the vault; the connection below does that.
    vault_ = new ChatIconButton(QStringLiteral("key.fill"), 12, ViewPaint::secondary(this), false,
                                ThemeSnapshot::palette.cyan, QStringLiteral("Model & API Vault"), actions);
    actionRow->addWidget(vault_, 0, Qt::AlignVCenter);
    controls->addWidget(actions);
    column->addLayout(controls);

    connect(dispatch_, &QAbstractButton::clicked, this, &CoWorkComposer::dispatch);
    connect(vault_, &QAbstractButton::clicked, this, [this] { vm_.setShowVault(true); });
    // The Dispatch button follows the input text. A mode change refreshes only the mode bar, not
    // this card.
    connect(&vm_, &QuintoraViewModel::inputChanged, this, &CoWorkComposer::refresh);
    connect(&vm_, &QuintoraViewModel::agentModeChanged, modes_, &AgentModeBar::refresh);
    // Run once here so the button starts out right for any text the view model already holds.
    refresh();
}

// For example, "  fix tests\n" gives "fix tests", while "  \n" trims to nothing and gives nullopt.
// That both disables the button and makes dispatch() return early.
std::optional<std::string> CoWorkComposer::dispatchObjective(const std::string& input) {
    std::string objective = text::trimmed(input);
    if (objective.empty()) return std::nullopt;
    return objective;
}

void CoWorkComposer::refresh() {
    // Enabled by the text alone: a running chat turn does not hold it back.
    const bool enabled = dispatchObjective(vm_.input()).has_value();
    dispatch_->setEnabled(enabled);
    const QColor cyan = ThemeSnapshot::palette.cyan;
    // When enabled, the label is cyan over a 14% cyan fill. When disabled, it uses the secondary
    // colour over a 5% cyan fill.
    const QColor label = enabled ? cyan : ViewPaint::secondary(this);
    // dispatch_ was created as a QPushButton in the constructor, so this cast matches the real
    // type.
    auto* button = static_cast<QPushButton*>(dispatch_);
    // The tint is baked into the pixmap, so the icon is rebuilt on each refresh at the widget's
    // device pixel ratio.
    button->setIcon(QIcon(Symbols::pixmap(QStringLiteral("bolt.horizontal.fill"), 11, label, devicePixelRatioF())));
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 12px; padding: 5px 8px;"
                                         " color: %1; background: %2; }")
                              .arg(label.name(QColor::HexArgb),
                                   ViewPaint::withAlpha(cyan, enabled ? 0.14 : 0.05).name(QColor::HexArgb)));
}

void CoWorkComposer::dispatch() {
    // Only the text goes: attachments wait for the next prompt.
    auto objective = dispatchObjective(vm_.input());
    // A blank or whitespace-only input queues nothing and leaves the text as it is.
    if (!objective) return;
    vm_.dispatchManager().enqueue(*objective);
    vm_.setInput("");
}

void CoWorkComposer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps the 0.5-wide outline inside rect(), so its outer half is not
    // clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 24, 24);
    painter.fillPath(shape, ViewPaint::withAlpha(palette().color(QPalette::Window), 0.85));
    painter.setPen(QPen(ViewPaint::withAlpha(ViewPaint::primary(this), 0.09), 0.5));
    painter.drawPath(shape);
}

} // namespace vivirov
