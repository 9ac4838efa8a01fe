/*
 * Edits one account's API key through the settings model's key store. Each edit reaches
 * draftChanged, which decides whether the text is masked and restarts the mask timer; setMasked
 * may replace the field widget and then reconnects it. save and clear set busy_, which disables
 * the controls, and hand the store a callback from written that clears busy_ and either shows the
 * error or empties the draft and records whether a key is now on file. refresh derives the
 * placeholder and every enabled state from these flags.
 */
#include "VivirovVizivurad/Views/Settings/KeyEditor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Providers/ProviderInputRules.h"
#include "VivirovVizivurad/Core/Providers/ProvidersSettingsModel.h"
#include "VivirovVizivurad/Views/Settings/SecureKeyField.h"
#include "VivirovVizivurad/Views/Settings/SettingsWidgets.h"

namespace vivirov {

QString KeyEditor::onFilePlaceholder() {
    // Replaces the caller's placeholder while a key is on file.
    return QString::fromUtf8("\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2 key on file \xE2\x80\x94 paste to replace");
}

KeyEditor::KeyEditor(ProvidersSettingsModel& model, std::string account, QString placeholder,
                     std::function<void()> onChanged, QWidget* parent)
    : QWidget(parent),
      model_(model),
      account_(std::move(account)),
      placeholder_(std::move(placeholder)),
      onChanged_(std::move(onChanged)) {
    maskTimer_.setSingleShot(true);
    maskTimer_.setInterval(int(kMaskDelay.count()));
    // kMaskDelay, 5000 ms by default, after the last typed change, the field masks.
    connect(&maskTimer_, &QTimer::timeout, this, [this] { setMasked(true); });

    auto* column = settingsui::editorColumn(this);
    auto* row = settingsui::titledRow(this, QStringLiteral("API Key"));
    field_ = new SecureKeyField(false, placeholder_, this);
    field_->setFixedHeight(24);
    row->addWidget(field_, 1);
    save_ = new PillButton(QStringLiteral("Save"), ThemeSnapshot::palette.cyan, this);
    clear_ = new PillButton(QStringLiteral("Clear"), settingsui::secondary(), this);
    row->addWidget(save_);
    row->addWidget(clear_);
    column->addLayout(row);
    saved_ = settingsui::label(QStringLiteral("Key stored in keyring."), 10, QFont::Normal, false, this);
    QPalette green = saved_->palette();
    green.setColor(QPalette::WindowText, QColor(52, 199, 89));
    saved_->setPalette(green);
    column->addWidget(saved_);
    error_ = settingsui::errorLine(this);
    column->addWidget(error_);

    connect(save_, &QPushButton::clicked, this, &KeyEditor::save);
    connect(clear_, &QPushButton::clicked, this, &KeyEditor::clear);
    // Kept separate because setMasked may swap in a new field that needs the same connections.
    attachField();
    auto readStored = [this] {
        // Skipped while a write is in flight, so hasStored_ is set by the write's callback rather
        // than by a keysChanged arriving before it.
        if (busy_) return;
        hasStored_ = model_.keys().has(account_);
        refresh();
    };
    connect(&model_, &ProvidersSettingsModel::keysChanged, this, readStored);
    readStored();
}

QString KeyEditor::errorText() const { return error_->text(); }

void KeyEditor::attachField() {
    connect(field_, &QLineEdit::textChanged, this, &KeyEditor::draftChanged);
    connect(field_, &QLineEdit::returnPressed, this, &KeyEditor::save);
}

void KeyEditor::draftChanged(const QString& text) {
    // Resetting the same text, such as on a remade field, changes nothing.
    if (text == draft_) return;
    // A key pasted or dropped in whole is masked at once: only what is typed
    // key by key shows, while typed and for a while after the last change.
    const bool whole = providerinput::insertedAtOnce(draft_.toStdString(), text.toStdString()) > 1;
    draft_ = text;
    justSaved_ = false;
    maskTimer_.stop();
    setMasked(whole);
    settingsui::showError(error_, QString());
    // An empty field starts no timer and stays unmasked.
    if (!text.isEmpty() && !whole) maskTimer_.start();
    refresh();
}

void KeyEditor::setDraft(const QString& text) {
    // Only a different text is set, since setting it runs draftChanged through textChanged.
    if (field_->text() != text) field_->setText(text); // runs draftChanged
}

void KeyEditor::setMasked(bool masked) {
    if (masked == masked_) return;
    masked_ = masked;
    SecureKeyField* remade = field_->remade(masked);
    // remade may return the same widget; only a new one needs its signals connected.
    if (remade != field_) {
        field_ = remade;
        attachField();
    }
    refresh();
}

void KeyEditor::refresh() {
    field_->setPlaceholderText(hasStored_ ? onFilePlaceholder() : placeholder_);
    // Whitespace alone, such as "   ", trims to empty and leaves Save disabled.
    save_->setEnabled(!busy_ && !providerinput::trimmedField(draft_.toStdString()).empty());
    // Clear is enabled for a stored key or for any unsaved draft.
    clear_->setEnabled(!busy_ && (hasStored_ || !draft_.isEmpty()));
    field_->setEnabled(!busy_);
    saved_->setVisible(justSaved_);
}

std::function<void(std::optional<std::string>)> KeyEditor::written(bool stored) {
    // A callback arriving after the editor is destroyed finds self null and does nothing.
    QPointer<KeyEditor> self(this);
    return [self, stored](std::optional<std::string> error) {
        if (!self) return;
        self->busy_ = false;
        if (error) {
            // Nothing changed: the draft stays as typed and the text says why.
            settingsui::showError(self->error_, QString::fromStdString(*error));
            self->refresh();
            return;
        }
        // Stopped so the timer does not mask the field after it has emptied.
        self->maskTimer_.stop();
        self->setDraft(QString()); // the draft rule leaves the field readable
        self->hasStored_ = stored;
        // Shown only after the store confirmed the write, until the next edit.
        self->justSaved_ = stored;
        self->refresh();
        // The caller hears of the change only after a successful write.
        if (self->onChanged_) self->onChanged_();
    };
}

void KeyEditor::save() {
    // Same test as Save's enabled state, since Return in the field reaches save even while the
    // button is disabled.
    if (busy_ || providerinput::trimmedField(draft_.toStdString()).empty()) return;
    busy_ = true;
    refresh();
    model_.saveKey(account_, draft_.toStdString(), written(true));
}

void KeyEditor::clear() {
    if (busy_) return;
    busy_ = true;
    refresh();
    // On success written(false) marks no key on file.
    model_.clearKey(account_, written(false));
}

} // namespace vivirov
