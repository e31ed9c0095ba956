// The toolkit's log lines in the system log.

#include "gui_private.h"

#include <core/log.h>

#include <cstring>

namespace {

constexpr size_t kLineMax = 256;

VexoLogLevel level_of(lv_log_level_t level) {
    switch (level) {
    case LV_LOG_LEVEL_INFO:
        return VexoLogLevelInfo;
    case LV_LOG_LEVEL_WARN:
        return VexoLogLevelWarn;
    case LV_LOG_LEVEL_ERROR:
        return VexoLogLevelError;
    default:
        return VexoLogLevelDebug;
    }
}

} // namespace

// The system log ends lines itself. Only a trailing line feed goes: a line without one (or an
// empty one) keeps all its characters.
void gui_log_bridge(lv_log_level_t level, const char* line) {
    char copy[kLineMax];
    std::strncpy(copy, line, sizeof(copy) - 1);
    copy[sizeof(copy) - 1] = '\0';
    const size_t length = std::strlen(copy);
    if (length > 0 && copy[length - 1] == '\n') {
        copy[length - 1] = '\0';
    }
    vexo_log_print_format(level_of(level), "Gui", "%s", copy);
}
