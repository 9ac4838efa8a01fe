/*
 * Builds the Sampler settings page: one slider row per sampling field, an Automatic box for the
 * answer limit, a notice when the environment overrides that limit, and a reset button in the
 * header. Each field's title, hint, range and step size come from a table indexed by the field,
 * and sliders hold whole steps, so a value is its step times the field's unit. Moving a slider or
 * ticking the box reads the router's current values, changes one thing and writes them all back.
 * The page reads values back only in sync(), which runs once at the end of construction and again
 * on each samplingChanged from the router.
 */
#include "VivirovVizivurad/Views/Settings/SamplerSettingsView.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "VivirovKit/Providers/OpenAIProvider.h"
#include "VivirovKit/Support/Env.h"
#include "VivirovVizivurad/Core/Look/SystemFont.h"
#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"
#include "VivirovVizivurad/Core/Providers/ProviderRouter.h"
#include "VivirovVizivurad/Views/Appearance/Symbols.h"
#include "VivirovVizivurad/Views/ChatColumn/ViewPaint.h"
#include "VivirovVizivurad/Views/Settings/SettingsPieces.h"

namespace vivirov {

namespace {

using Field = SamplerSettingsView::Field;
using V = SamplingValues;

// How a field is shown: its title, hint and range. A slider moves in whole
// steps: a value is its step times `unit`.
struct FieldLook {
    const char* title;
    const char* hint;
    double low, high, unit;
    int decimals;
};

// The table is indexed by the Field's position, so its entries must stay in the enum's order, one
// per enumerator up to kFieldCount.
const FieldLook& fieldLook(Field field) {
    static const std::array<FieldLook, SamplerSettingsView::kFieldCount> looks = {{
        {"Temperature", "Higher gives more varied answers; 0 always picks the likeliest word.", V::kMinTemperature,
         V::kMaxTemperature, 0.01, 2},
        {"Top P", "Only words within this share of the likelihood are considered.", V::kMinTopP, V::kMaxTopP, 0.01, 2},
        {"Top K", "Only this many of the likeliest words are considered.", double(V::kMinTopK), double(V::kMaxTopK), 1,
         0},
        {"Min P", "Words less likely than this share of the likeliest are left out.", V::kMinMinP, V::kMaxMinP, 0.01,
         2},
        {"Repeat penalty", "Above 1 makes repeating recent words less likely.", V::kMinRepeatPenalty,
         V::kMaxRepeatPenalty, 0.01, 2},
        {"Answer limit", "The most tokens one answer may take.", double(V::kMinTokenLimit), double(V::kMaxTokenLimit),
         64, 0},
    }};
    return looks[size_t(field)];
}

// Gives a field as a double for both the slider and its label; an unset answer limit reads as
// kToolsTokenLimit, so the slider rests at the with-tools limit while Automatic is on.
double valueOf(const SamplingValues& values, Field field) {
    switch (field) {
    case Field::temperature: return values.temperature;
    case Field::topP: return values.topP;
    case Field::topK: return values.topK;
    case Field::minP: return values.minP;
    case Field::repeatPenalty: return values.repeatPenalty;
    case Field::tokenLimit: return values.tokenLimit.value_or(V::kToolsTokenLimit);
    }
    // Reached only for a value outside the enumerators.
    return 0;
}

// The integer fields are rounded to the nearest whole number before storing, so a product such as
// 29.999999 stores as 30.
void setValue(SamplingValues& values, Field field, double value) {
    switch (field) {
    case Field::temperature: values.temperature = value; break;
    case Field::topP: values.topP = value; break;
    case Field::topK: values.topK = int(std::lround(value)); break;
    case Field::minP: values.minP = value; break;
    case Field::repeatPenalty: values.repeatPenalty = value; break;
    case Field::tokenLimit: values.tokenLimit = int(std::lround(value)); break;
    }
}

// Rounds rather than truncates: 0.7 / 0.01 comes out as 69.99999… in floating point, which lround
// turns into step 70 where a plain cast would give 69.
int stepOf(double value, const FieldLook& s) { return int(std::lround(value / s.unit)); }

// Fixed notation with the field's decimals: 0.7 with 2 decimals shows as 0.70, and an answer limit
// with 0 decimals shows with no fraction.
QString shown(double value, const FieldLook& s) { return QString::number(value, 'f', s.decimals); }

// A wrapped label in the secondary colour, used for the page's explanation, each field's hint and
// the environment notice.
QLabel* wrapping(const QString& text, double pixels, QWidget* parent) {
    auto* label = fixedLabel(text, pixels, QFont::Normal, parent);
    label->setWordWrap(true);
    ViewPaint::setForeground(label, ViewPaint::secondary(parent));
    return label;
}

} // namespace

SamplerSettingsView::SamplerSettingsView(ProviderRouter& router, QWidget* parent) : QWidget(parent), router_(router) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    auto* header = new SectionHeader(QStringLiteral("Sampler & Parameters"), QStringLiteral("slider.horizontal.3"),
                                     std::nullopt, this);
    column->addWidget(header);
    column->addWidget(wrapping(
        QStringLiteral("Temperature goes to every model server, at most %1 to Vivirov Vizivurad's own. "
                       "Top P, Top K, Min P, the repeat penalty and the answer limit go to local "
                       "servers: llama-server, the OpenAI-Compatible slot and your own endpoints. OpenAI and Grok "
                       "get the answer limit too. Changes are saved at once and apply from the next turn.")
            .arg(OpenAIProvider::kRizeruTemperatureCap),
        12, this));

    // Each field takes two grid rows: title, slider and value on the first, the hint across all
    // three columns on the second; column 1 stretches so the sliders take the spare width.
    auto* card = new CardFrame(this);
    auto* grid = new QGridLayout(card);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);
    int line = 0;
    for (size_t i = 0; i < kFieldCount; ++i) {
        const Field field = Field(i);
        const FieldLook& s = fieldLook(field);
        auto* title = fixedLabel(QString::fromLatin1(s.title), 13, QFont::Medium, card);
        auto* slider = new QSlider(Qt::Horizontal, card);
        // The range is in steps, not values: both ends are divided by the field's unit, so the
        // slider never holds a fraction.
        slider->setRange(stepOf(s.low, s), stepOf(s.high, s));
        slider->setSingleStep(1);
        // A page step is a tenth of the range in steps, but at least 1: a range of 0 to 200 steps
        // pages by 20, one of 0 to 5 by 1.
        slider->setPageStep(std::max(1, (slider->maximum() - slider->minimum()) / 10));
        slider->setAccessibleName(QString::fromLatin1(s.title));
        slider->setToolTip(QStringLiteral("%1 to %2").arg(shown(s.low, s), shown(s.high, s)));
        auto* value = fixedLabel({}, 13, QFont::DemiBold, card, true);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // As wide as the widest value, so the sliders line up and never move.
        value->setMinimumWidth(value->fontMetrics().horizontalAdvance(QStringLiteral("8192")));
        title->setBuddy(slider);
        grid->addWidget(title, line, 0);
        grid->addWidget(slider, line, 1);
        grid->addWidget(value, line, 2);
        QLabel* hint = wrapping(QString::fromLatin1(s.hint), 11, card);
        // Room below each value's hint keeps it with its own slider.
        hint->setContentsMargins(0, 0, 0, 8);
        grid->addWidget(hint, line + 1, 0, 1, 3);
        line += 2;
        // Stored before the connection so that slider(), valueLabel() and sync() find the row.
        rows_[i] = {slider, value};
        // The field is captured by value; every step the slider moves is stored at once through
        // the router.
        connect(slider, &QSlider::valueChanged, this, [this, field](int step) { store(field, step); });
    }
    automatic_ = new QCheckBox(QStringLiteral("Automatic (%1 with tools, %2 without)")
                                   .arg(V::kToolsTokenLimit)
                                   .arg(V::kPlainTokenLimit),
                               card);
    automatic_->setFont(systemFont(12, QFont::Normal));
    // After six field pairs on rows 0 to 11 the box lands on row 12, spanning all three columns.
    grid->addWidget(automatic_, line++, 0, 1, 3);
    connect(automatic_, &QCheckBox::toggled, this, [this](bool on) {
        SamplingValues values = router_.sampling();
        if (on) values.tokenLimit.reset();
        else values.tokenLimit = slider(Field::tokenLimit)->value() * int(fieldLook(Field::tokenLimit).unit);
        router_.setSampling(values);
    });
    column->addWidget(card);

    // A limit in the environment wins over the page's; the page says so
    // rather than show a value no request uses.
    override_ = wrapping({}, 12, this);
    // Only a whole number of at least 1 counts; an unset or smaller value leaves the notice empty,
    // and the empty text keeps it hidden.
    if (const auto n = env::integer("VIVIROV_VM_NPREDICT"); n && *n >= 1)
        override_->setText(QStringLiteral("VIVIROV_VM_NPREDICT is set: answers are limited to %1 tokens whatever "
                                          "the answer limit here says.")
                               .arg(SamplingValues{}.tokenLimitFor(false)));
    override_->setVisible(!override_->text().isEmpty());
    column->addWidget(override_);

    // Beside the title, where it shows without scrolling.
    auto* reset = new QToolButton(header);
    reset->setAutoRaise(true);
    reset->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    reset->setText(QStringLiteral("Reset to defaults"));
    reset->setFont(ThemeSnapshot::ui(12, QFont::Medium, FontDesign::rounded));
    reset->setIcon(Symbols::icon(QStringLiteral("arrow.counterclockwise"), ViewPaint::secondary(this), 12));
    reset->setToolTip(QStringLiteral("Temperature 0.70, Top P 0.90, Top K 30, Min P 0.05, repeat penalty 1.08, "
                                     "automatic answer limit"));
    // Reset goes straight to the router; the sliders and box change through samplingChanged and
    // sync(), not here.
    connect(reset, &QToolButton::clicked, &router_, &ProviderRouter::resetSampling);
    reset_ = reset;
    header->layout()->addWidget(reset);

    // sync() runs last because it touches every row and the Automatic box, all of which must exist
    // by now.
    connect(&router_, &ProviderRouter::samplingChanged, this, &SamplerSettingsView::sync);
    sync();
}

// Read-modify-write on the router's current values, so the other fields keep what they had; the
// step times the unit gives the value, e.g. step 70 of Temperature stores 0.70.
void SamplerSettingsView::store(Field field, int step) {
    SamplingValues values = router_.sampling();
    setValue(values, field, step * fieldLook(field).unit);
    router_.setSampling(values);
}

void SamplerSettingsView::sync() {
    const SamplingValues& values = router_.sampling();
    for (size_t i = 0; i < kFieldCount; ++i) {
        const Field field = Field(i);
        const FieldLook& s = fieldLook(field);
        const double value = valueOf(values, field);
        // Without the blocker, showing a value would fire valueChanged, call store() and write it
        // back to the router.
        const QSignalBlocker quiet(rows_[i].slider);
        rows_[i].slider->setValue(stepOf(value, s));
        rows_[i].value->setText(shown(value, s));
    }
    const bool automatic = !values.tokenLimit.has_value();
    // Likewise keeps setChecked from firing toggled, which would write the limit back through the
    // router.
    const QSignalBlocker quiet(automatic_);
    automatic_->setChecked(automatic);
    // While automatic the limit's slider is disabled, and its label reads Auto in place of the
    // number valueOf supplied above.
    rows_[size_t(Field::tokenLimit)].slider->setEnabled(!automatic);
    if (automatic) rows_[size_t(Field::tokenLimit)].value->setText(QStringLiteral("Auto"));
}

} // namespace vivirov
