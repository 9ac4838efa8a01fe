/*
 * Builds the card body shared by provider rows and routes its buttons to the subclass. The
 * constructor lays out an empty title line and model line. A subclass fills them through
 * showState, setModelDraft and showModelSave. It receives Set Active clicks through activate, and
 * Save clicks or Return in the model field through commitModel.
 */
#include "VivirovVizivurad/Views/Settings/ProviderRowBase.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Views/Settings/ProviderBadge.h"
#include "VivirovVizivurad/Views/Settings/SettingsWidgets.h"
#include "VivirovVizivurad/Views/Settings/StatusDot.h"

namespace vivirov {

ProviderRowBase::ProviderRowBase(const QString& icon, QWidget* parent) : ElevatedCard(parent) {
    const QColor cyan = ThemeSnapshot::palette.cyan;
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(12, 12, 12, 12);
    column_->setSpacing(8);

    title_ = new QHBoxLayout;
    title_->setSpacing(8);
    // The symbol gets a fixed 18 px slot so names in stacked rows start at the same x.
    auto* symbol = settingsui::symbol(icon, 12, cyan, this);
    symbol->setFixedWidth(18);
    title_->addWidget(symbol);
    name_ = settingsui::label(QString(), 13, QFont::DemiBold, false, this);
    title_->addWidget(name_);
    badge_ = new ProviderBadge(QString(), this);
    title_->addWidget(badge_);
    title_->addSpacing(4);
    title_->addStretch(1);
    dot_ = new StatusDot(false, QString(), this);
    title_->addWidget(dot_);
    activeBadge_ = new QLabel(QStringLiteral("ACTIVE"), this);
    QFont bold = systemFont(9, QFont::Bold);
    bold.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    activeBadge_->setFont(bold);
    activeBadge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: rgba(%2, %3, %4, 0.16);"
                                               " border-radius: 7px; padding: 2px 8px; }")
                                    .arg(cyan.name())
                                    .arg(cyan.red())
                                    .arg(cyan.green())
                                    .arg(cyan.blue()));
    title_->addWidget(activeBadge_);
    setActive_ = new PillButton(QStringLiteral("Set Active"), cyan, this);
    title_->addWidget(setActive_);
    column_->addLayout(title_);

    auto* modelLine = settingsui::titledRow(this, QStringLiteral("Model"));
    modelField_ = settingsui::entryField(QStringLiteral("model id"), this);
    modelLine->addWidget(modelField_, 1);
    modelSave_ = new PillButton(QStringLiteral("Save"), settingsui::secondary(), this);
    // Save starts hidden, and showModelSave shows it only once the field differs from the stored
    // model.
    modelSave_->hide();
    modelLine->addWidget(modelSave_);
    column_->addLayout(modelLine);

    // The lambdas call the pure virtuals only when a signal fires, never during this constructor,
    // so the subclass is complete by then.
    connect(setActive_, &QPushButton::clicked, this, [this] { activate(); });
    connect(modelField_, &QLineEdit::returnPressed, this, [this] { commitModel(); });
    connect(modelSave_, &QPushButton::clicked, this, [this] { commitModel(); });
}

void ProviderRowBase::showState(const QString& name, const QString& kind, const RowStatus& status, bool active) {
    active_ = active;
    name_->setText(name);
    badge_->setKind(kind);
    dot_->set(status.configured, status.label);
    activeBadge_->setVisible(active);
    // ACTIVE and Set Active swap, so exactly one of them shows; Set Active may show disabled, with
    // the status's help as its tooltip.
    setActive_->setVisible(!active);
    setActive_->setEnabled(status.canActivate);
    setActive_->setToolTip(status.activateHelp);
    // The active row gets a 1 px cyan ring at 55 %, and other rows drop the ring with the width
    // back at 0.5.
    if (active) {
        QColor ring = ThemeSnapshot::palette.cyan;
        ring.setAlphaF(0.55f);
        setRing(ring, 1);
    } else {
        setRing(std::nullopt, 0.5);
    }
}

void ProviderRowBase::setModelDraft(const QString& text) {
    // The field is written only when the text differs, so a re-sync with the same text leaves the
    // user's cursor where it is.
    if (modelField_->text() != text) modelField_->setText(text);
}

// The comparison is by exact string, so even a trailing space counts as a change and shows Save.
void ProviderRowBase::showModelSave(const QString& current) { modelSave_->setVisible(modelField_->text() != current); }

} // namespace vivirov
