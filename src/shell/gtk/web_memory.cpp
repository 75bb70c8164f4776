// What the web process's memory-pressure handler is told.
#include <cstdlib>
#include <string_view>

#include "shell/gtk/gtk_internal.hpp"

namespace qlr::shell::gtk {

namespace {
// Every song shown leaves text caches behind in the web process (about 27 KB a track, mostly
// its lyrics) that WebKit lets go only under memory pressure: a conservative threshold below
// the page's normal use releases that non-critical memory at every poll, while the strict one,
// far above it, keeps decoded images and compiled code. The kill threshold stays off.
constexpr guint kWebMemoryLimitMb = 2048;
constexpr double kConservativeThreshold = 0.025;  // 51 MB: the page alone uses more
constexpr double kStrictThreshold = 0.5;          // 1 GB
// WebKit's own interval: a song lasts minutes, so this releases several times a song, and a
// steady play costs no more CPU than without the settings (a 5 s poll cost 17% more).
constexpr double kPollSeconds = 30.0;
}  // namespace

WebKitMemoryPressureSettings* web_memory_pressure_settings() {
    guint limit = kWebMemoryLimitMb;
    double conservative = kConservativeThreshold, strict = kStrictThreshold, poll = kPollSeconds;
#ifdef QUILLORA_TEST_HOOKS
    // Memory benches measure other settings, and WebKit's own ("webkit"), against these.
    if (const char* v = std::getenv("QUILLORA_MEMORY_PRESSURE"); v && std::string_view(v) == "webkit") return nullptr;
    if (const char* v = std::getenv("QUILLORA_MEMORY_LIMIT_MB")) limit = static_cast<guint>(std::atoi(v));
    if (const char* v = std::getenv("QUILLORA_MEMORY_CONSERVATIVE")) conservative = std::atof(v);
    if (const char* v = std::getenv("QUILLORA_MEMORY_STRICT")) strict = std::atof(v);
    if (const char* v = std::getenv("QUILLORA_MEMORY_POLL_S")) poll = std::atof(v);
#endif
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, limit);
    // Each threshold's setter refuses a value on the wrong side of the other's current one.
    if (strict > webkit_memory_pressure_settings_get_conservative_threshold(settings)) {
        webkit_memory_pressure_settings_set_strict_threshold(settings, strict);
        webkit_memory_pressure_settings_set_conservative_threshold(settings, conservative);
    } else {
        webkit_memory_pressure_settings_set_conservative_threshold(settings, conservative);
        webkit_memory_pressure_settings_set_strict_threshold(settings, strict);
    }
    webkit_memory_pressure_settings_set_kill_threshold(settings, 0);
    webkit_memory_pressure_settings_set_poll_interval(settings, poll);
    return settings;
}

}  // namespace qlr::shell::gtk
