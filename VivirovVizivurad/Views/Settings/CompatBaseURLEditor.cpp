/*
 * Edits the base URL of the router's compatible slot as a field with a Save button and an error
 * line. The stored value is reloaded on every key change of the settings model, except while the
 * user has unsaved typing or a save is in flight. save hands the raw text to the settings model,
 * which answers through a callback with an error or the cleaned URL; success writes the cleaned
 * URL back into the field, clears the edited mark so later stored changes load again, and calls
 * onChanged.
 */
#include "VivirovVizivurad/Views/Settings/CompatBaseURLEditor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Core/Providers/ProviderInputRules.h"
#include "VivirovVizivurad/Core/Providers/ProvidersSettingsModel.h"
#include "VivirovVizivurad/Views/Settings/SettingsWidgets.h"

namespace vivirov {

CompatBaseURLEditor::CompatBaseURLEditor(ProvidersSettingsModel& model, std::function<void()> onChanged,
                                         QWidget* parent)
    : QWidget(parent), model_(model), onChanged_(std::move(onChanged)) {
    auto* column = settingsui::editorColumn(this);
    auto* row = settingsui::titledRow(this, QStringLiteral("Base URL"));
    field_ = settingsui::entryField(QString::fromUtf8("https://\xE2\x80\xA6/v1"), this);
    row->addWidget(field_, 1);
    save_ = new PillButton(QStringLiteral("Save"), settingsui::secondary(), this);
    row->addWidget(save_);
    column->addLayout(row);
    error_ = settingsui::errorLine(this);
    column->addWidget(error_);

    // textEdited fires only for the user's typing, not for setText, so loading the stored value
    // never marks the field edited.
    connect(field_, &QLineEdit::textEdited, this, [this] {
        edited_ = true;
        settingsui::showError(error_, QString());
        refresh();
    });
    connect(field_, &QLineEdit::returnPressed, this, &CompatBaseURLEditor::save);
    connect(save_, &QPushButton::clicked, this, &CompatBaseURLEditor::save);
    auto readStored = [this] {
        if (edited_ || busy_) return;
        // No stored base URL shows as an empty field.
        field_->setText(QString::fromStdString(model_.keys().compatBase.value_or(std::string())));
        refresh();
    };
    connect(&model_, &ProvidersSettingsModel::keysChanged, this, readStored);
    readStored();
}

QString CompatBaseURLEditor::draft() const { return field_->text(); }
QString CompatBaseURLEditor::errorText() const { return error_->text(); }

void CompatBaseURLEditor::refresh() {
    // A field of only spaces trims to empty and keeps Save disabled.
    save_->setEnabled(!busy_ && !providerinput::trimmedField(field_->text().toStdString()).empty());
}

void CompatBaseURLEditor::save() {
    // The same check as refresh, since pressing Return reaches here without the button.
    if (busy_ || providerinput::trimmedField(field_->text().toStdString()).empty()) return;
    busy_ = true;
    refresh();
    QPointer<CompatBaseURLEditor> self(this);
    // The untrimmed text is sent; the settings model decides what is usable and returns the
    // cleaned form.
    model_.saveCompatBase(field_->text().toStdString(), [self](std::optional<std::string> error, std::string cleaned) {
        if (!self) return;
        self->busy_ = false;
        // After an error the draft and the edited mark stay, so key changes do not overwrite what
        // the user typed.
        if (error) {
            settingsui::showError(self->error_, QString::fromStdString(*error));
            self->refresh();
            return;
        }
        // setText emits no textEdited, so putting back the cleaned URL leaves the field unedited.
        self->field_->setText(QString::fromStdString(cleaned));
        self->edited_ = false;
        self->refresh();
        if (self->onChanged_) self->onChanged_();
    });
}

} // namespace vivirov
