// The log outlet of the network libraries' own diagnostics: straight to the log output, filtered
// only by mg_log_level.

#include "mongoose_glue.h"

#include <core/kernel.h>
#include <core/log.h>

#include <cstdio>

// Errors alone pass until mg_init_early raises the level.
int mg_log_level = MG_LL_ERROR;

namespace {

struct LevelStyle {
    const char* colour;
    const char* letter;
};

LevelStyle level_style(int level) {
    switch(level) {
    case MG_LL_ERROR: return {"\033[0;31m", "E"};
    case MG_LL_INFO: return {"\033[0;32m", "I"};
    case MG_LL_DEBUG: return {"\033[0;34m", "D"};
    case MG_LL_VERBOSE: return {"\033[0;35m", "T"};
    // Any level outside 1 to 4, MG_LL_NONE included, keeps the prefix's shape with a blank letter
    // and no colour.
    default: return {"\033[0m", " "};
    }
}

} // namespace

extern "C" void mg_log_prefix(int level, const char*, int line, const char* fname) {
    const LevelStyle style = level_style(level);
    char text[160];
    int length = snprintf(text, sizeof(text), "%lu %s[%s][%s] \033[0m%s:%u ", static_cast<unsigned long>(vexo_get_tick()),
                          style.colour, style.letter, "Mongoose", fname, static_cast<unsigned>(line));
    if(length < 0) return;
    // snprintf returns the length the whole text would have had, so a long function name can give
    // more than the buffer holds; at most 159 bytes are sent.
    if(static_cast<size_t>(length) >= sizeof(text)) length = sizeof(text) - 1;
    vexo_log_tx(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(length));
}

extern "C" void mg_log(const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    // Two bytes stay reserved for the line end: at most 509 characters are kept, then "\r\n" makes
    // 511. The line end overwrites the terminator, which is not needed because the length is
    // passed along.
    int length = vsnprintf(text, sizeof(text) - 2, fmt, args);
    va_end(args);
    if(length < 0) return;
    if(static_cast<size_t>(length) > sizeof(text) - 3) length = sizeof(text) - 3;
    text[length++] = '\r';
    text[length++] = '\n';
    vexo_log_tx(reinterpret_cast<const uint8_t*>(text), static_cast<size_t>(length));
}

extern "C" void mg_init_early(void) {
    mg_log_level = MG_LL_INFO;
}
