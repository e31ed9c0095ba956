#include "print.h"

#include <cstdio>

// This library is never routed itself: the C library's vsnprintf does the work.

int vexo_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return std::vsnprintf(buffer, size, format, args);
}

int vexo_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = vexo_vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}
