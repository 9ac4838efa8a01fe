/*
 * Shows one card for a provider of the router's built-in list, looked up by id on each use. The
 * constructor adds at most one kind of extra widget from the provider's traits: a hint line when
 * there is hint text, else, when the traits name a key account, a key editor, preceded by a base
 * URL editor for the compatible slot. refresh finds the provider again in the router and redraws
 * readiness, reachability, the active flag and the model's Save state; it is wired to five sources
 * so any of them redraws the card. commitModel stores a changed, trimmed model id through the
 * settings model.
 */
#include "VivirovVizivurad/Views/Settings/BuiltInProviderRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "VivirovKit/Providers/ProviderTypes.h"
#include "VivirovVizivurad/Core/Providers/EndpointReachability.h"
#include "VivirovVizivurad/Core/Providers/ProviderRouter.h"
#include "VivirovVizivurad/Views/Settings/CompatBaseURLEditor.h"
#include "VivirovVizivurad/Views/Settings/KeyEditor.h"
#include "VivirovVizivurad/Core/Providers/ProviderInputRules.h"
#include "VivirovVizivurad/Core/Providers/ProvidersSettingsModel.h"
#include "VivirovVizivurad/Views/Settings/SettingsWidgets.h"

namespace vivirov {

// The base class reads the icon from id before it is moved into id_; traits_ is declared after
// id_, so it reads the moved value.
BuiltInProviderRow::BuiltInProviderRow(ProvidersSettingsModel& model, std::string id, QWidget* parent)
    : ProviderRowBase(builtInTraits(id).icon, parent), model_(model), id_(std::move(id)), traits_(builtInTraits(id_)) {
    // Both editors report their stored changes to the settings model through this.
    auto onConfigChanged = [&model] { model.builtInConfigChanged(); };
    // Hint text wins: a provider with a hint gets no key editor even if its traits name a key
    // account.
    if (!traits_.hintText.isEmpty()) {
        auto* line = new QHBoxLayout;
        line->setSpacing(6);
        line->addWidget(settingsui::symbol(traits_.hintIcon, 10, settingsui::secondary(), this));
        hint_ = settingsui::label(traits_.hintText, 11, QFont::Normal, true, this);
        line->addWidget(hint_, 1);
        column()->addLayout(line);
    } else if (traits_.keyAccount) {
        if (traits_.isCompatSlot) {
            baseEditor_ = new CompatBaseURLEditor(model_, onConfigChanged, this);
            column()->addWidget(baseEditor_);
        }
        keyEditor_ = new KeyEditor(model_, *traits_.keyAccount, traits_.keyPlaceholder, onConfigChanged, this);
        column()->addWidget(keyEditor_);
    }

    // Without a provider of this id the model field stays empty.
    if (auto p = provider()) setModelDraft(QString::fromStdString(p->model()));
    connect(modelField(), &QLineEdit::textChanged, this, &BuiltInProviderRow::refresh);
    connect(&model_, &ProvidersSettingsModel::keysChanged, this, &BuiltInProviderRow::refresh);
    connect(&model_, &ProvidersSettingsModel::configRevisionChanged, this, &BuiltInProviderRow::refresh);
    connect(&model_.router(), &ProviderRouter::activeProviderIDChanged, this, &BuiltInProviderRow::refresh);
    connect(&EndpointReachability::shared(), &EndpointReachability::changed, this, &BuiltInProviderRow::refresh);
    refresh();
}

std::shared_ptr<LLMProvider> BuiltInProviderRow::provider() const {
    for (const auto& p : model_.router().providers())
        if (p->id() == id_) return p;
    return nullptr;
}

void BuiltInProviderRow::refresh() {
    auto p = provider();
    // An id the router no longer lists leaves the card as last shown.
    if (!p) return;
    const QString name = QString::fromStdString(p->displayName());
    showState(name, traits_.kind,
              builtInStatus(id_, name, p->isReady(), model_.keys(), EndpointReachability::shared().reach(*p)),
              model_.router().current()->id() == id_);
    showModelSave(QString::fromStdString(p->model()));
}

void BuiltInProviderRow::commitModel() {
    auto p = provider();
    if (!p) return;
    // Trimmed before comparing: a field of "  abc  " with a stored "abc" counts as unchanged, and
    // an empty field is never stored.
    const std::string model = providerinput::trimmedField(modelField()->text().toStdString());
    if (model.empty() || model == p->model()) return;
    model_.commitBuiltInModel(id_, model);
    // Redrawn at once so the Save state reflects the new model.
    refresh();
}

void BuiltInProviderRow::showEvent(QShowEvent* event) {
    ProviderRowBase::showEvent(event);
    // The field starts from the provider's model each time the card shows.
    if (auto p = provider()) setModelDraft(QString::fromStdString(p->model()));
}

// Activation goes through the settings model by id; the card redraws when the router reports the
// new active provider.
void BuiltInProviderRow::activate() { model_.activateBuiltIn(id_); }

} // namespace vivirov
