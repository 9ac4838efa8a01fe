/*
 * Builds the form for adding a custom provider: preset chips that fill in name and base URL, four
 * entry fields, an error line and an Add button. Every edit runs refresh, which shows the current
 * problem, enables Add only for a valid idle form and tints the chip whose preset matches.
 * Resizing reflows the chips into as many columns as fit. The add itself goes to onAdd_, and
 * setBusy holds the button off meanwhile.
 */
#include "VivirovVizivurad/Views/Settings/AddCustomProviderForm.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "VivirovVizivurad/Views/App/Layout/PillButton.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Providers/ProviderInputRules.h"
#include "VivirovVizivurad/Views/Settings/SecureKeyField.h"
#include "VivirovVizivurad/Views/Settings/SettingsWidgets.h"

namespace vivirov {

namespace {

// Uses the same trimming as the provider rules, so checks here agree with what is stored.
std::string trimmed(const QString& text) { return providerinput::trimmedField(text.toStdString()); }

// Builds a style-sheet colour from the RGB channels and a 0–1 alpha; the colour's own alpha is
// dropped.
QString rgba(const QColor& c, double alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(alpha);
}

} // namespace

AddCustomProviderForm::AddCustomProviderForm(OnAdd onAdd, QWidget* parent)
    : ElevatedCard(parent), onAdd_(std::move(onAdd)), presets_(CustomPreset::all()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    column->addWidget(settingsui::label(QStringLiteral("Add Provider"), 12.5, QFont::Bold, false, this,
                                        FontDesign::rounded));

    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(8);
    grid_->setVerticalSpacing(8);
    for (const auto& preset : presets_) {
        auto* chip = new QPushButton(preset.name, this);
        chip->setFont(systemFont(11, QFont::Medium));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setMinimumWidth(kMinChipWidth);
        chip->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(chip, &QPushButton::clicked, this, [this, preset] { choose(preset); });
        chips_.push_back(chip);
    }
    column->addLayout(grid_);
    // The chips reflow to the form's width, so the grid's current columns
    // must not hold the form wider than one column needs.
    setMinimumWidth(kMinChipWidth + 24);

    auto field = [&](const QString& title, QWidget* input) {
        auto* row = settingsui::titledRow(this, title, 60);
        row->addWidget(input, 1);
        column->addLayout(row);
    };
    name_ = settingsui::entryField(QStringLiteral("e.g. Groq"), this);
    baseURL_ = settingsui::entryField(QString::fromUtf8("https://\xE2\x80\xA6/v1"), this);
    // The model placeholder starts from the first preset's hint, so presets_ must not be empty.
    model_ = settingsui::entryField(presets_.front().modelHint, this);
    key_ = new SecureKeyField(true, QStringLiteral("optional for local servers"), this);
    key_->setFont(systemFont(11.5, QFont::Normal, FontDesign::monospaced));
    field(QStringLiteral("Name"), name_);
    field(QStringLiteral("Base URL"), baseURL_);
    field(QStringLiteral("Model"), model_);
    field(QStringLiteral("API Key"), key_);

    error_ = settingsui::errorLine(this);
    column->addWidget(error_);

    auto* footer = new QHBoxLayout;
    auto* note = settingsui::label(
        QStringLiteral("Stored in the keyring; activating a custom provider routes chat to it."),
        10, QFont::Normal, true, this);
    note->setWordWrap(true);
    footer->addWidget(note, 1);
    add_ = new PillButton(QStringLiteral("Add Provider"), ThemeSnapshot::palette.cyan, this);
    footer->addWidget(add_, 0, Qt::AlignBottom);
    column->addLayout(footer);

    for (QLineEdit* edit : {name_, baseURL_, model_, static_cast<QLineEdit*>(key_)})
        connect(edit, &QLineEdit::textChanged, this, &AddCustomProviderForm::refresh);
    connect(add_, &QPushButton::clicked, this, [this] {
        // Validity is checked again with the current texts, and the untrimmed texts are passed on.
        if (busy_ || !valid(name_->text(), baseURL_->text(), model_->text(), key_->text())) return;
        if (onAdd_) onAdd_(name_->text(), baseURL_->text(), model_->text(), key_->text());
    });
    // Chips are placed and refresh runs once, so the button, error line and chip tints match the
    // empty fields from the start.
    layoutChips();
    refresh();
}

bool AddCustomProviderForm::valid(const QString& name, const QString& baseURL, const QString& model,
                                  const QString& key) {
    // The store trims blanks and line breaks; checking the same keeps a
    // pasted line break from passing here and being stored as nothing.
    return !trimmed(name).empty() && !trimmed(baseURL).empty() && !trimmed(model).empty() &&
           !problem(baseURL, key);
}

std::optional<std::string> AddCustomProviderForm::problem(const QString& baseURL, const QString& key) {
    // A blank base URL is left to valid, so an empty field shows no error line. A filled one is
    // cleaned before it is checked, and its problem is reported ahead of any key problem.
    if (!trimmed(baseURL).empty())
        if (auto bad = providerinput::baseURLProblem(providerinput::cleanedBaseURL(baseURL.toStdString())))
            return bad;
    return providerinput::keyProblem(trimmed(key));
}

void AddCustomProviderForm::choose(const CustomPreset& preset) {
    name_->setText(preset.name);
    baseURL_->setText(preset.baseURL);
    // The model gets only a placeholder, so a model already typed stays.
    model_->setPlaceholderText(preset.modelHint);
    refresh();
}

bool AddCustomProviderForm::chipSelected(int index) const {
    // at() throws for an index outside presets_.
    return presets_.at(size_t(index)).selectedBy(name_->text(), baseURL_->text());
}

QString AddCustomProviderForm::errorText() const { return error_->text(); }

void AddCustomProviderForm::showError(const QString& text) { settingsui::showError(error_, text); }

void AddCustomProviderForm::setBusy(bool busy) {
    busy_ = busy;
    refresh();
}

void AddCustomProviderForm::refresh() {
    const auto bad = problem(baseURL_->text(), key_->text());
    showError(bad ? QString::fromStdString(*bad) : QString());
    // Busy or invalid disables Add even when no error line shows, for example with an empty name.
    add_->setEnabled(!busy_ && valid(name_->text(), baseURL_->text(), model_->text(), key_->text()));
    const QColor cyan = ThemeSnapshot::palette.cyan, ink = settingsui::primary();
    // Chip tints are rebuilt on each refresh: 14 % cyan for a chip whose preset matches the name
    // and base URL, otherwise 5 % ink, each with a 9 % ink border.
    for (size_t i = 0; i < chips_.size(); ++i) {
        const bool selected = chipSelected(int(i));
        chips_[i]->setStyleSheet(QStringLiteral("QPushButton { padding: 6px 8px; border-radius: 8px;"
                                                " background: %1; border: 0.5px solid %2; }")
                                     .arg(selected ? rgba(cyan, 0.14) : rgba(ink, 0.05), rgba(ink, 0.09)));
    }
}

void AddCustomProviderForm::resizeEvent(QResizeEvent* event) {
    ElevatedCard::resizeEvent(event);
    layoutChips();
}

void AddCustomProviderForm::layoutChips() {
    // 24 is the column's 12 px margin on each side. n chips fit when n × min + (n − 1) × 8 ≤
    // available, so n = (available + 8) / (min + 8). For a minimum of 100 and a form 460 wide,
    // that is (436 + 8) / 108 = 4 columns, kept between 1 and the chip count.
    const int available = qMax(kMinChipWidth, width() - 24);
    const int columns = qBound(1, (available + 8) / (kMinChipWidth + 8), int(chips_.size()));
    // An unchanged column count skips the rebuild.
    if (columns == columns_) return;
    columns_ = columns;
    for (auto* chip : chips_) grid_->removeWidget(chip);
    // Chips are placed row by row: with 4 columns, chip 5 lands at row 1, column 1.
    for (size_t i = 0; i < chips_.size(); ++i) grid_->addWidget(chips_[i], int(i) / columns, int(i) % columns);
}

} // namespace vivirov
