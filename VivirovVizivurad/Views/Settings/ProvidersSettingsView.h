#pragma once
// The providers page of the settings sheet: every provider the router
// offers with its readiness, Set Active, model id and key, and the custom
// OpenAI-compatible endpoints with their add form. Self-contained: built
// from the app's router (and, for trials, another key store), so any sheet
// can embed it.
#include <QWidget>

#include <map>
#include <string>

#include "VivirovVizivurad/Core/Providers/SecretStore.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace vivirov {

class AddCustomProviderForm;
class BuiltInProviderRow;
class CustomProviderRow;
class PillButton;
class ProviderRouter;
class ProvidersSettingsModel;

class ProvidersSettingsView : public QWidget {
    Q_OBJECT
public:
    explicit ProvidersSettingsView(ProviderRouter& router, QWidget* parent = nullptr,
                                   SecretStore secrets = SecretStore::keyring());
    ~ProvidersSettingsView() override;

    ProvidersSettingsModel& model() { return *model_; }
    BuiltInProviderRow* builtInRow(const std::string& id) const;
    std::vector<BuiltInProviderRow*> builtInRows() const;
    std::vector<CustomProviderRow*> customRows() const;
    PillButton* addToggle() const { return toggle_; }
    AddCustomProviderForm* addForm() const { return form_; }
    QLabel* emptyHint() const { return hint_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncBuiltIns();
    void syncCustoms();
    void syncForm();

    ProvidersSettingsModel* model_;
    QScrollArea* scroll_;
    QVBoxLayout* builtIns_;
    QVBoxLayout* customs_;
    QVBoxLayout* formSlot_;
    PillButton* toggle_;
    QLabel* hint_;
    AddCustomProviderForm* form_ = nullptr;
};

} // namespace vivirov
