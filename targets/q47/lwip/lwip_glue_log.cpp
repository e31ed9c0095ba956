/*
 * Turns a printf-style call into one debug log line without line breaks around it.
 */
#include "lwip_port.h"
#include "lwip_port_private.h"

#include <core/log.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string_view>

extern "C" void lwip_glue_log(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if(length < 0) return;
    // vsnprintf returns the full length even when it cuts the text: 300 becomes the 255 characters
    // stored.
    std::string_view line(text, std::min(static_cast<size_t>(length), sizeof(text) - 1));
    const size_t first = line.find_first_not_of("\r\n");
    if(first == std::string_view::npos) return;
    line = line.substr(first, line.find_last_not_of("\r\n") - first + 1);
    VEXO_LOG_D(lwip_port::kTag, "%.*s", static_cast<int>(line.size()), line.data());
}
