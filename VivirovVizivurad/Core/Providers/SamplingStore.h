#pragma once
// The user's sampling values in the user settings. A value never set, or one
// that does not read as a number, is its default; a stored value outside its
// range is brought inside. Reset removes them all, so the defaults apply.
#include <QSettings>

#include "VivirovKit/Providers/SamplingValues.h"

namespace vivirov {

class SamplingStore {
public:
    static constexpr const char* kGroup = "vivirov.vizivurad.sampling.v1";

    explicit SamplingStore(QSettings& settings);

    const SamplingValues& values() const { return values_; }
    // Stores the values, clamped, at once.
    void setValues(const SamplingValues& values);
    void reset();

private:
    SamplingValues read() const;
    void write();

    QSettings& settings_;
    SamplingValues values_;
};

} // namespace vivirov
