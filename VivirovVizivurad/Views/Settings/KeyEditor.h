#pragma once
// Edits one API key in the key store without ever showing a stored one: it
// tells whether a key is on file, takes a new one, shows what is typed until
// it has been left alone for a few seconds and then masks it (a pasted key
// is masked at once), and saves or clears. A failed key-store write keeps
// the draft and says so.
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

class QLabel;

namespace vivirov {

class PillButton;
class ProvidersSettingsModel;
class SecureKeyField;

class KeyEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kMaskDelay{5000};
    static QString onFilePlaceholder();

    KeyEditor(ProvidersSettingsModel& model, std::string account, QString placeholder,
              std::function<void()> onChanged, QWidget* parent = nullptr);

    const std::string& account() const { return account_; }
    QString draft() const { return draft_; }
    bool masked() const { return masked_; }
    bool hasStored() const { return hasStored_; }
    bool justSaved() const { return justSaved_; }
    bool busy() const { return busy_; }
    QString errorText() const;
    void setMaskDelay(std::chrono::milliseconds delay) { maskTimer_.setInterval(int(delay.count())); }

    SecureKeyField* field() const { return field_; }
    PillButton* saveButton() const { return save_; }
    PillButton* clearButton() const { return clear_; }

    void save();
    void clear();

private:
    // What follows a key-store write: on success the draft empties and the
    // key shows as on file (`stored`) or gone.
    std::function<void(std::optional<std::string>)> written(bool stored);
    void draftChanged(const QString& text);
    void setDraft(const QString& text);
    void setMasked(bool masked);
    void attachField();
    void refresh();

    ProvidersSettingsModel& model_;
    std::string account_;
    QString placeholder_;
    std::function<void()> onChanged_;
    QString draft_;
    bool masked_ = false;
    bool hasStored_ = false;
    bool justSaved_ = false;
    bool busy_ = false;
    QTimer maskTimer_;

    SecureKeyField* field_;
    PillButton* save_;
    PillButton* clear_;
    QLabel* saved_;
    QLabel* error_;
};

} // namespace vivirov
