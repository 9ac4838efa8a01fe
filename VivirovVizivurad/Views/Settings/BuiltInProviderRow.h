#pragma once
#include <memory>
#include <string>

#include "VivirovVizivurad/Views/Settings/ProviderRowBase.h"

namespace vivirov {

class CompatBaseURLEditor;
class KeyEditor;
class LLMProvider;
class ProvidersSettingsModel;

// The card of one provider of the router's list: readiness, Set Active, its
// model id, and what it needs to be usable (a hint for the local ones, a key
// for the cloud ones, base URL and key for the compatible slot). Found in the
// router by id at every refresh, since the slot's client may be replaced.
class BuiltInProviderRow : public ProviderRowBase {
    Q_OBJECT
public:
    BuiltInProviderRow(ProvidersSettingsModel& model, std::string id, QWidget* parent = nullptr);

    const std::string& id() const { return id_; }
    const BuiltInTraits& traits() const { return traits_; }
    KeyEditor* keyEditor() const { return keyEditor_; }
    CompatBaseURLEditor* baseEditor() const { return baseEditor_; }
    QLabel* hintLabel() const { return hint_; }

    void refresh();

protected:
    void commitModel() override;
    void activate() override;
    void showEvent(QShowEvent* event) override;

private:
    std::shared_ptr<LLMProvider> provider() const;

    ProvidersSettingsModel& model_;
    std::string id_;
    BuiltInTraits traits_;
    KeyEditor* keyEditor_ = nullptr;
    CompatBaseURLEditor* baseEditor_ = nullptr;
    QLabel* hint_ = nullptr;
};

} // namespace vivirov
