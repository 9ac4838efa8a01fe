// GLib's headers come before anything of Qt's, whose keywords clash with them.
#include <gio/gio.h>

#include "VivirovVizivurad/Core/Motion/ReduceMotion.h"

#include <atomic>

#include "VivirovKit/Support/Env.h"

namespace vivirov {
namespace {

// -1 means nothing is forced. A 0 or 1 stored by force is returned before the cached answer from
// the environment and the desktop.
std::atomic<int> forced{-1};

bool fromEnvironmentAndDesktop() {
    // An unset variable, or any value other than "1" or "0", falls through to the desktop setting.
    if (auto value = env::string("VIVIROV_REDUCE_MOTION")) {
        if (*value == "1") return true;
        if (*value == "0") return false;
    }
    auto animations = ReduceMotion::desktopSetting();
    // If the schema or the key is missing, the answer is that motion is allowed.
    return animations.value_or(false);
}

} // namespace

std::optional<bool> ReduceMotion::desktopSetting() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return std::nullopt;
    // Looking the schema up first lets a desktop without it answer none, instead of building
    // settings on a schema that is not there.
    GSettingsSchema* schema = g_settings_schema_source_lookup(source, "org.gnome.desktop.interface", TRUE);
    if (!schema) return std::nullopt;
    std::optional<bool> reduce;
    if (g_settings_schema_has_key(schema, "enable-animations")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        reduce = !g_settings_get_boolean(settings, "enable-animations");
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return reduce;
}

bool ReduceMotion::enabled() {
    const int value = forced.load();
    if (value >= 0) return value == 1;
    // Worked out on the first call that is not forced and kept after that, so later changes to the
    // desktop or the environment are not seen. force still takes effect at any time.
    static const bool cached = fromEnvironmentAndDesktop();
    return cached;
}

void ReduceMotion::force(std::optional<bool> value) { forced.store(value ? int(*value) : -1); }

} // namespace vivirov
