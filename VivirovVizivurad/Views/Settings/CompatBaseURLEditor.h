#pragma once
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;

namespace vivirov {

class PillButton;
class ProvidersSettingsModel;

// Edits the base URL of the router's compatible slot, kept in the key store
// under "OpenAI-Compat-Base". Starts from the stored value (empty when none)
// until the user types; stores the cleaned URL only when it is usable.
class CompatBaseURLEditor : public QWidget {
    Q_OBJECT
public:
    CompatBaseURLEditor(ProvidersSettingsModel& model, std::function<void()> onChanged, QWidget* parent = nullptr);

    QString draft() const;
    QString errorText() const;
    bool busy() const { return busy_; }
    QLineEdit* field() const { return field_; }
    PillButton* saveButton() const { return save_; }

    void save();

private:
    void refresh();

    ProvidersSettingsModel& model_;
    std::function<void()> onChanged_;
    bool edited_ = false;
    bool busy_ = false;
    QLineEdit* field_;
    PillButton* save_;
    QLabel* error_;
};

} // namespace vivirov
