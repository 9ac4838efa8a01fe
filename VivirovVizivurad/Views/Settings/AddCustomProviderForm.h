#pragma once
// The card in which the user defines a custom provider: six presets, name,
// base URL, model and an optional key. Add is enabled only for input the
// store will keep as given (the same trimming) and whose base URL and key
// are usable; otherwise the form says what is wrong.
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VivirovVizivurad/Core/Providers/CustomPreset.h"
#include "VivirovVizivurad/Views/Settings/ElevatedCard.h"

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vivirov {

class PillButton;
class SecureKeyField;

class AddCustomProviderForm : public ElevatedCard {
    Q_OBJECT
public:
    using OnAdd = std::function<void(const QString& name, const QString& baseURL, const QString& model,
                                     const QString& key)>;
    static constexpr int kMinChipWidth = 96;

    explicit AddCustomProviderForm(OnAdd onAdd, QWidget* parent = nullptr);

    // Whether Add is allowed, and the text to show when the input is wrong.
    static bool valid(const QString& name, const QString& baseURL, const QString& model, const QString& key);
    static std::optional<std::string> problem(const QString& baseURL, const QString& key);

    void choose(const CustomPreset& preset);
    const std::vector<CustomPreset>& presets() const { return presets_; }
    QPushButton* chip(int index) const { return chips_.at(size_t(index)); }
    bool chipSelected(int index) const;
    int gridColumns() const { return columns_; }
    QLineEdit* nameField() const { return name_; }
    QLineEdit* baseURLField() const { return baseURL_; }
    QLineEdit* modelField() const { return model_; }
    SecureKeyField* keyField() const { return key_; }
    PillButton* addButton() const { return add_; }
    QString errorText() const;
    // A failure of the add itself (the key store refused the key).
    void showError(const QString& text);
    void setBusy(bool busy);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void layoutChips();

    OnAdd onAdd_;
    std::vector<CustomPreset> presets_;
    std::vector<QPushButton*> chips_;
    QGridLayout* grid_;
    int columns_ = 0;
    QLineEdit* name_;
    QLineEdit* baseURL_;
    QLineEdit* model_;
    SecureKeyField* key_;
    PillButton* add_;
    QLabel* error_;
    bool busy_ = false;
};

} // namespace vivirov
