#pragma once
#include "VivirovVizivurad/Core/Providers/CustomProvider.h"
#include "VivirovVizivurad/Core/Providers/ProviderRowRules.h"
#include "VivirovVizivurad/Views/Settings/ProviderRowBase.h"

class QPushButton;

namespace vivirov {

class KeyEditor;
class ProvidersSettingsModel;

// The card of one custom provider: name, address, kind and readiness, its
// model id and key, Remove, and Set Active, which makes its own router entry
// the active provider. Shown as active while that entry answers the chat.
class CustomProviderRow : public ProviderRowBase {
    Q_OBJECT
public:
    CustomProviderRow(ProvidersSettingsModel& model, CustomProvider custom, QWidget* parent = nullptr);

    const CustomProvider& custom() const { return custom_; }
    // The store's entry changed: a new model also becomes the field's text.
    void setCustom(const CustomProvider& custom);
    KeyEditor* keyEditor() const { return keyEditor_; }
    QPushButton* removeButton() const { return remove_; }
    QLabel* addressLabel() const { return address_; }
    QString errorText() const;
    bool busy() const { return busy_; }

    void refresh();
    void removeProvider();

protected:
    void commitModel() override;
    void activate() override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void showAddress();
    Reach customReach() const;
    void finish(std::optional<std::string> error);

    ProvidersSettingsModel& model_;
    CustomProvider custom_;
    KeyEditor* keyEditor_ = nullptr;
    QPushButton* remove_;
    QLabel* address_;
    QLabel* error_;
    bool busy_ = false;
};

} // namespace vivirov
