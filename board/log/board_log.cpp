#include "board_log.h"

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

extern "C" void board_log(const char* format, ...) {
    char line[1024];
    int used = std::snprintf(line, sizeof line, "board: ");
    va_list args;
    va_start(args, format);
    const int text = std::vsnprintf(line + used, sizeof line - used - 1, format, args);
    va_end(args);
    used += text < 0 ? 0 : text;
    if (used > static_cast<int>(sizeof line) - 2) {
        used = sizeof line - 2;
    }
    line[used++] = '\n';
    // One write per line keeps lines whole when the firmware logs to the same terminal.
    ssize_t ignored = write(STDERR_FILENO, line, used);
    (void)ignored;
}
