#pragma once

/*
 * The system's one printf, and the routing of the C library's standard output and input to the
 * calling thread's own (core/thread.h).
 *
 * vexo_vsnprintf is the formatter behind every formatted text of the system (log lines,
 * VexoString, the routed printf family); the C library's vsnprintf does the work underneath.
 *
 * Routing: objects that opt in (korvane_route_libc, cmake/) have their calls of printf, puts,
 * putchar, putc, sprintf, snprintf, vsnprintf, fflush, fgetc, getc and getchar bound to the
 * __wrap_ functions of this library at build time (the compiler turns printf into puts and
 * putchar, so all of them are routed). Only the standard streams are redirected: putc, fflush and
 * fgetc on any other stream behave as the C library defines. Writing to standard output or
 * reading standard input needs a calling thread with a `VexoThread` (crash otherwise); third-party
 * code and code that does not opt in keeps the process's own streams.
 */

#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Formats into `buffer`, writing at most `size` bytes including the NUL (nothing for size 0).
 * Returns the length the full text has, or a negative value for a format error. Any context;
 * allocates nothing. */
int vexo_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int vexo_snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/* The routed C library functions; call them by their standard names from opted-in code. */
int __wrap_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int __wrap_puts(const char* text);
int __wrap_putchar(int character);
int __wrap_putc(int character, FILE* stream);
int __wrap_sprintf(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
int __wrap_snprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int __wrap_vsnprintf(char* buffer, size_t size, const char* format, va_list args);
int __wrap_fflush(FILE* stream);
int __wrap_fgetc(FILE* stream);
int __wrap_getc(FILE* stream);
int __wrap_getchar(void);

#ifdef __cplusplus
}
#endif
