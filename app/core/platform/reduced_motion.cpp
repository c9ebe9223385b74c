/*
 * Answers whether animations should be off, from a replaceable process-wide source or, while none
 * is set, from GNOME's setting, read afresh at each call.
 */
#include "core/platform/reduced_motion.hpp"

#include <gio/gio.h>

namespace zelvik::app {

namespace {
ReducedMotion::Source& source() {
    static ReducedMotion::Source current;
    return current;
}
}  // namespace

bool ReducedMotion::disableAnimations() const {
    return source() ? source()() : readGnomeSetting();
}

void ReducedMotion::setSource(Source next) { source() = std::move(next); }

bool ReducedMotion::readGnomeSetting() {
    // Looked up first: g_settings_new aborts the process on a schema that is not installed.
    GSettingsSchemaSource* schemas = g_settings_schema_source_get_default();
    if (!schemas) return false;
    GSettingsSchema* schema =
        g_settings_schema_source_lookup(schemas, "org.gnome.desktop.interface", TRUE);
    if (!schema) return false;
    bool reduce = false;
    // Reading a key the schema lacks aborts the process as well, hence the check.
    if (g_settings_schema_has_key(schema, "enable-animations")) {
        GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
        // The key means the opposite of the answer: false there gives true here.
        reduce = !g_settings_get_boolean(settings, "enable-animations");
        g_object_unref(settings);
    }
    g_settings_schema_unref(schema);
    return reduce;
}

}  // namespace zelvik::app
