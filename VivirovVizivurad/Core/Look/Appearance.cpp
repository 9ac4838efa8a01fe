#include "VivirovVizivurad/Core/Look/Appearance.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <mutex>

#include <QCoreApplication>

#include "VivirovKit/Support/SerialQueue.h"

#include "VivirovVizivurad/Core/Look/ThemeSnapshot.h"

namespace vivirov {

namespace {
bool inRange(double value) { return value >= Appearance::minScale && value <= Appearance::maxScale; }

// One writer for the process: saves reach the disk in the order they were made.
SerialQueue& writer() {
    static SerialQueue queue("vivirov.appearance.persist");
    return queue;
}
} // namespace

// The choice waiting for the writer. A save made while one waits replaces it,
// so a burst of changes costs one write of the last.
struct Appearance::PendingWrite {
    PendingWrite(QString path, QSettings::Format format) : path(std::move(path)), format(format) {}

    QString path;
    QSettings::Format format;
    std::mutex mutex;
    std::optional<std::array<QVariant, 3>> values; // theme, family, scale

    // Runs on the writer: QSettings puts the whole file in place by rename
    // and syncs it to disk.
    void write() {
        std::optional<std::array<QVariant, 3>> taken;
        {
            std::lock_guard lock(mutex);
            taken.swap(values);
        }
        if (!taken) return;
        QSettings file(path, format);
        file.setValue(kTheme, (*taken)[0]);
        file.setValue(kFamily, (*taken)[1]);
        file.setValue(kScale, (*taken)[2]);
        file.sync();
        if (file.status() != QSettings::NoError) qWarning("appearance: could not save the look to %s", qPrintable(path));
    }
};

Appearance& Appearance::shared() {
    static Appearance* instance =
        new Appearance(std::make_unique<QSettings>(), QProcessEnvironment::systemEnvironment());
    return *instance;
}

Appearance::Appearance(std::unique_ptr<QSettings> settings, const QProcessEnvironment& environment,
                       QObject* parent)
    : QObject(parent), settings_(std::move(settings)),
      pending_(std::make_shared<PendingWrite>(settings_->fileName(), settings_->format())) {
    // A choice still on its way to the file must be read, not the one before it.
    flushWrites();
    settings_->sync();
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &Appearance::flushWrites);
    theme_ = themeKindFromRaw(settings_->value(kTheme).toString()).value_or(ThemeKind::midnight);
    family_ = fontKindFromRaw(settings_->value(kFamily).toString()).value_or(FontKind::sf);
    const double stored = settings_->value(kScale, 0.0).toDouble();
    fontScale_ = inRange(stored) ? stored : 1.0;

    if (!environment.isEmpty()) {
        if (auto kind = themeKindFromRaw(environment.value(QStringLiteral("VIVIROV_THEME"))))
            setTheme(*kind);
        if (auto kind = fontKindFromRaw(environment.value(QStringLiteral("VIVIROV_FONT"))))
            setFamily(*kind);
        if (environment.contains(QStringLiteral("VIVIROV_FONTSCALE"))) {
            auto scale = parseScale(environment.value(QStringLiteral("VIVIROV_FONTSCALE")));
            if (scale && inRange(*scale)) setFontScale(*scale);
        }
    }
    copyIntoSnapshot();
}

Appearance::~Appearance() { flushWrites(); }

void Appearance::flushWrites() {
    writer().sync([] {});
}

std::optional<double> Appearance::parseScale(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || std::isspace(static_cast<unsigned char>(bytes.front()))) return std::nullopt;
    static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
    char* end = nullptr;
    const double value = strtod_l(bytes.constData(), &end, cLocale);
    if (end != bytes.constData() + bytes.size()) return std::nullopt;
    return value;
}

void Appearance::setTheme(ThemeKind theme) {
    theme_ = theme;
    emit themeChanged();
    persist();
    apply();
}

void Appearance::setFamily(FontKind family) {
    family_ = family;
    emit familyChanged();
    persist();
    apply();
}

void Appearance::setFontScale(double scale) {
    // NaN falls to the default rather than into the snapshot.
    fontScale_ = std::isnan(scale) ? 1.0 : std::clamp(scale, minScale, maxScale);
    emit fontScaleChanged();
    persist();
    apply();
}

void Appearance::reset() {
    setTheme(ThemeKind::midnight);
    setFamily(FontKind::sf);
    setFontScale(1.0);
}

void Appearance::persist() {
    bool waiting;
    {
        std::lock_guard lock(pending_->mutex);
        waiting = pending_->values.has_value();
        pending_->values = {{rawValue(theme_), rawValue(family_), fontScale_}};
    }
    if (!waiting) writer().async([pending = pending_] { pending->write(); });
}

void Appearance::apply() {
    copyIntoSnapshot();
    revision_ = int(unsigned(revision_) + 1u);
    emit revisionChanged();
}

void Appearance::copyIntoSnapshot() const {
    ThemeSnapshot::palette = ThemePalette::of(theme_);
    ThemeSnapshot::family = family_;
    ThemeSnapshot::scale = fontScale_;
}

} // namespace vivirov
