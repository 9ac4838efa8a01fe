/*
 * Shows two switches for the agent's commands, network access and local sockets, each written to
 * settings the moment it is toggled. The note under the network switch comes from
 * CommandNetworkNote::text, given the switch's state and what the sandbox last said about
 * user-mode networking. probe asks the sandbox on the worker pool and posts the answer back to the
 * GUI thread, where it fills support_ and rewrites the note. probing_ lets only one probe run at a
 * time, and support_ stays empty until the first answer, or for good when there is no sandbox.
 */
#include "VivirovVizivurad/Views/Settings/CommandNetworkCard.h"

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QSettings>
#include <QVBoxLayout>

#include "VivirovKit/Support/WorkerPool.h"
#include "VivirovVizivurad/Core/HostTools/CommandNetworkNote.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Platform/CommandLocalSocketsSetting.h"
#include "VivirovVizivurad/Core/Platform/CommandNetworkSetting.h"
#include "VivirovVizivurad/Core/Support/GuiThread.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/Settings/SettingsPieces.h"

namespace vivirov {

CommandNetworkCard::CommandNetworkCard(std::shared_ptr<const CommandSandbox> sandbox, QWidget* parent)
    : QWidget(parent), sandbox_(std::move(sandbox)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addLayout(cardHeader(QStringLiteral("terminal"), QStringLiteral("Agent Commands"), this));
    toggle_ = new QCheckBox(QString::fromStdString(CommandNetworkNote::label), this);
    toggle_->setFont(systemFont(13, QFont::DemiBold));
    toggle_->setCursor(Qt::PointingHandCursor);
    // The style's own box is all but invisible on the dark sheet.
    const QColor cyan = ThemeSnapshot::palette.cyan;
    // One style for both boxes: a secondary-coloured outline, filled cyan when checked.
    const QString boxStyle = QStringLiteral("QCheckBox { spacing: 8px; }"
                                            "QCheckBox::indicator { width: 14px; height: 14px; border-radius: 4px;"
                                            " border: 1px solid %1; background: transparent; }"
                                            "QCheckBox::indicator:checked { border-color: %2; background: %2; }")
                                 .arg(ViewPaint::secondary(this).name(QColor::HexArgb), cyan.name());
    toggle_->setStyleSheet(boxStyle);
    // Set from the stored value before the toggled connection exists, so loading the card writes
    // nothing back.
    toggle_->setChecked(CommandNetworkSetting::allowed());
    // As wide as its words: a click beside them would change nothing.
    column->addWidget(toggle_, 0, Qt::AlignLeft);
    note_ = fixedLabel({}, 11, QFont::Normal, this);
    note_->setWordWrap(true);
    ViewPaint::setForeground(note_, ViewPaint::secondary(this));
    column->addWidget(note_);
    localSockets_ = new QCheckBox(QString::fromStdString(CommandLocalSocketsSetting::label), this);
    localSockets_->setFont(systemFont(13, QFont::DemiBold));
    localSockets_->setCursor(Qt::PointingHandCursor);
    localSockets_->setStyleSheet(boxStyle);
    // Same order as the network switch: the stored value is loaded before any handler is
    // connected.
    localSockets_->setChecked(CommandLocalSocketsSetting::allowed());
    column->addWidget(localSockets_, 0, Qt::AlignLeft);
    auto* warning = fixedLabel(QString::fromStdString(CommandLocalSocketsSetting::warning), 11, QFont::Normal, this);
    warning->setWordWrap(true);
    ViewPaint::setForeground(warning, ViewPaint::secondary(this));
    column->addWidget(warning);
    // Stored as soon as it changes; unlike the network switch, it has no note to rewrite.
    connect(localSockets_, &QCheckBox::toggled, this, [](bool on) {
        QSettings settings;
        CommandLocalSocketsSetting::setAllowed(on, settings);
    });
    connect(toggle_, &QCheckBox::toggled, this, [this](bool on) {
        QSettings settings;
        CommandNetworkSetting::setAllowed(on, settings);
        syncNote();
        // A switch turned on while the last answer was untried asks again, now with the trial run,
        // since the answer may differ.
        if (on && support_ == CommandSandbox::UserNetwork::untried) probe();
    });
    syncNote();
    // The first probe carries the stored switch state, so a switch already on gets its trial run
    // straight away.
    probe();
}

void CommandNetworkCard::probe() {
    // A second call while one runs returns at once; the answer handler starts another when one is
    // still needed.
    if (!sandbox_ || probing_) return;
    probing_ = true;
    // The card may be destroyed while the worker runs; the guard turns the late answer into
    // nothing.
    QPointer<CommandNetworkCard> self(this);
    // The switch is read here, on the GUI thread, and the sandbox pointer is copied so it stays
    // alive for the worker.
    WorkerPool::shared().submit([self, sandbox = sandbox_, tryPasta = toggle_->isChecked()] {
        const auto support = sandbox->userNetwork(tryPasta);
        // The answer is applied on the GUI thread, where the card's widgets live.
        postToGui([self, support] {
            if (!self) return;
            self->probing_ = false;
            self->support_ = support;
            self->syncNote();
            // Turned on while the first answer was on its way.
            if (support == CommandSandbox::UserNetwork::untried && self->toggle_->isChecked()) self->probe();
        });
    });
}

void CommandNetworkCard::syncNote() {
    // The note always pairs the switch's current state with the latest answer, empty until one
    // arrives.
    note_->setText(QString::fromStdString(CommandNetworkNote::text(toggle_->isChecked(), support_)));
}

} // namespace vivirov
