/*
 * Loads the sampling values once, at construction. Each key is read under the group prefix, and a
 * key that is absent or does not convert keeps its SamplingValues default; the result is then
 * clamped. setValues clamps, caches and writes every key with an immediate sync. reset drops the
 * whole group, so the next read yields defaults. values_ and the settings are changed only through
 * these two writers.
 */
#include "VivirovVizivurad/Core/Providers/SamplingStore.h"

#include <QString>

namespace vivirov {

namespace {

// Keys have the form group/name, e.g. kGroup + "/topK". Because every key shares the group prefix,
// reset can remove them all with one call.
QString key(const char* name) { return QString::fromLatin1(SamplingStore::kGroup) + u'/' + QLatin1String(name); }

double number(const QSettings& settings, const char* name, double fallback) {
    bool ok = false;
    const double value = settings.value(key(name)).toDouble(&ok);
    return ok ? value : fallback;
}

// Returns no value instead of a default so that tokenLimit can stay unset. topK supplies its own
// default through value_or.
std::optional<int> whole(const QSettings& settings, const char* name) {
    bool ok = false;
    const int value = settings.value(key(name)).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

SamplingStore::SamplingStore(QSettings& settings) : settings_(settings), values_(read()) {}

SamplingValues SamplingStore::read() const {
    SamplingValues out;
    out.temperature = number(settings_, "temperature", out.temperature);
    out.topP = number(settings_, "topP", out.topP);
    out.topK = whole(settings_, "topK").value_or(out.topK);
    out.minP = number(settings_, "minP", out.minP);
    out.repeatPenalty = number(settings_, "repeatPenalty", out.repeatPenalty);
    out.tokenLimit = whole(settings_, "tokenLimit");
    return out.clamped();
}

void SamplingStore::setValues(const SamplingValues& values) {
    values_ = values.clamped();
    write();
}

void SamplingStore::reset() {
    values_ = SamplingValues{};
    settings_.remove(QString::fromLatin1(kGroup));
    settings_.sync();
}

void SamplingStore::write() {
    settings_.setValue(key("temperature"), values_.temperature);
    settings_.setValue(key("topP"), values_.topP);
    settings_.setValue(key("topK"), values_.topK);
    settings_.setValue(key("minP"), values_.minP);
    settings_.setValue(key("repeatPenalty"), values_.repeatPenalty);
    // An unset limit removes the key, so a later read finds it absent and tokenLimit stays none.
    if (values_.tokenLimit) settings_.setValue(key("tokenLimit"), *values_.tokenLimit);
    else settings_.remove(key("tokenLimit"));
    settings_.sync();
}

} // namespace vivirov
