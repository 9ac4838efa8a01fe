/*
 * Shows one card for a user-defined provider: the base row's status and model field, plus a tag, a
 * remove button, a shortened address line, a key editor and an error line. custom_ is a copy of
 * the provider, replaced through setCustom and redrawn from it together with the stored keys and
 * the endpoint's reachability. activate and removeProvider each set busy_ and call the settings
 * model, whose callback ends in finish; while busy, activation and removal stay off and a second
 * request is ignored.
 */
#include "VivirovVizivurad/Views/Settings/CustomProviderRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Core/Providers/EndpointReachability.h"
#include "VivirovVizivurad/Core/Providers/ProviderRouter.h"
#include "VivirovVizivurad/Views/Settings/KeyEditor.h"
#include "VivirovVizivurad/Core/Providers/ProvidersSettingsModel.h"
#include "VivirovVizivurad/Views/Settings/SettingsWidgets.h"

namespace vivirov {

CustomProviderRow::CustomProviderRow(ProvidersSettingsModel& model, CustomProvider custom, QWidget* parent)
    : ProviderRowBase(QStringLiteral("link.circle"), parent), model_(model), custom_(std::move(custom)) {
    // The "custom" tag sits right after the kind badge.
    auto* tag = settingsui::label(QStringLiteral("custom"), 9, QFont::DemiBold, true, this);
    // The tag's background is the primary colour at 8% opacity.
    QColor fill = settingsui::primary();
    tag->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1, %2, %3, 0.08); border-radius: 6px;"
                                      " padding: 1px 6px; }")
                           .arg(fill.red())
                           .arg(fill.green())
                           .arg(fill.blue()));
    titleLine()->insertWidget(3, tag);
    remove_ = new QPushButton(this);
    remove_->setFlat(true);
    remove_->setIcon(Symbols::icon(QStringLiteral("trash"), settingsui::secondary(), 11));
    remove_->setToolTip(QStringLiteral("Remove this custom provider"));
    remove_->setCursor(Qt::PointingHandCursor);
    remove_->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 2px; }"));
    titleLine()->addWidget(remove_);

    auto* address = new QHBoxLayout;
    address->setSpacing(6);
    address->addWidget(settingsui::symbol(QStringLiteral("globe"), 10, settingsui::secondary(), this));
    address_ = settingsui::label(QString(), 10.5, QFont::Normal, true, this, FontDesign::monospaced);
    address_->setMinimumWidth(40);
    address->addWidget(address_, 1);
    // Inserted at index 1 of the column, not appended, so the address comes before what the base
    // row placed after its first item and before the key editor added below.
    column()->insertLayout(1, address);

    // A local server may want a key too: every card shows whether one is on
    // file and lets it be replaced or removed.
    keyEditor_ = new KeyEditor(model_, custom_.keyAccount(),
                               QStringLiteral("Paste ") + QString::fromStdString(custom_.name) +
                                   (custom_.isLocalEndpoint() ? QStringLiteral(" API key (optional)")
                                                              : QStringLiteral(" API key")),
                               [&model] { model.customConfigChanged(); }, this);
    // The placeholder built above calls the key optional only for a local endpoint; both kinds get
    // the same editor.
    column()->addWidget(keyEditor_);
    error_ = settingsui::errorLine(this);
    column()->addWidget(error_);

    // The model field starts from the stored model.
    setModelDraft(QString::fromStdString(custom_.model));
    connect(remove_, &QPushButton::clicked, this, &CustomProviderRow::removeProvider);
    connect(modelField(), &QLineEdit::textChanged, this, &CustomProviderRow::refresh);
    connect(&model_, &ProvidersSettingsModel::keysChanged, this, &CustomProviderRow::refresh);
    connect(&model_, &ProvidersSettingsModel::configRevisionChanged, this, &CustomProviderRow::refresh);
    connect(&model_.router(), &ProviderRouter::activeProviderIDChanged, this, &CustomProviderRow::refresh);
    connect(&EndpointReachability::shared(), &EndpointReachability::changed, this, &CustomProviderRow::refresh);
    refresh();
}

void CustomProviderRow::setCustom(const CustomProvider& custom) {
    // The draft is overwritten only when the stored model changed, so an unsaved edit survives
    // updates to other fields.
    const bool modelChanged = custom.model != custom_.model;
    custom_ = custom;
    if (modelChanged) setModelDraft(QString::fromStdString(custom_.model));
    refresh();
}

QString CustomProviderRow::errorText() const { return error_->text(); }

// Reachability is read for the router's provider with this id; an id the router does not list
// counts as not local.
Reach CustomProviderRow::customReach() const {
    for (const auto& p : model_.router().providers())
        if (p->id() == custom_.id) return EndpointReachability::shared().reach(*p);
    return Reach::notLocal;
}

void CustomProviderRow::refresh() {
    RowStatus status = customStatus(custom_, model_.keys(), customReach());
    // While a request runs, activation is off whatever the status says.
    if (busy_) status.canActivate = false;
    showState(QString::fromStdString(custom_.name), customKind(custom_), status,
              model_.router().current()->id() == custom_.id);
    showAddress();
    showModelSave(QString::fromStdString(custom_.model));
    remove_->setEnabled(!busy_);
}

void CustomProviderRow::showAddress() {
    // One line, shortened in the middle when the card is too narrow.
    const QString url = QString::fromStdString(custom_.baseURL);
    // Before the first layout the label's width is 0; the largest width then means the full URL is
    // shown.
    const int room = address_->width() > 0 ? address_->width() : QWIDGETSIZE_MAX;
    address_->setText(QFontMetrics(address_->font()).elidedText(url, Qt::ElideMiddle, room));
    address_->setToolTip(url);
}

// Each resize shortens the address again to the new width.
void CustomProviderRow::resizeEvent(QResizeEvent* event) {
    ProviderRowBase::resizeEvent(event);
    showAddress();
}

// The raw text goes to the settings model, which decides what to store.
void CustomProviderRow::commitModel() { model_.updateCustomModel(custom_.id, modelField()->text().toStdString()); }

// Ends either request: clears busy_, shows the error or clears the line, and redraws.
void CustomProviderRow::finish(std::optional<std::string> error) {
    busy_ = false;
    settingsui::showError(error_, error ? QString::fromStdString(*error) : QString());
    refresh();
}

void CustomProviderRow::activate() {
    if (busy_) return;
    busy_ = true;
    settingsui::showError(error_, QString());
    refresh();
    QPointer<CustomProviderRow> self(this);
    // The guard makes a callback that arrives after the card is gone do nothing.
    model_.activateCustom(custom_, [self](std::optional<std::string> error) {
        if (self) self->finish(std::move(error));
    });
}

void CustomProviderRow::removeProvider() {
    if (busy_) return;
    busy_ = true;
    refresh();
    QPointer<CustomProviderRow> self(this);
    // Same path as activate; an error stays on this card and busy_ ends in finish.
    model_.removeCustom(custom_.id, [self](std::optional<std::string> error) {
        // On success the screen drops this row.
        if (self) self->finish(std::move(error));
    });
}

} // namespace vivirov
