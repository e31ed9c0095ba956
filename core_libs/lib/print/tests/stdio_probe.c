/*
 * Calls the C library's output, input and formatting functions by their standard names, so that a
 * test sees what the build has bound them to. Apart from the length check in the snprintf probe,
 * each function passes its arguments and result straight through.
 */
#include "stdio_probe.h"

#include <stdarg.h>

void stdio_probe_printf_line(void) {
    printf("hello\n");
}

void stdio_probe_printf_char(char c) {
    printf("%c", c);
}

int stdio_probe_printf_number(int n) {
    return printf("n=%d;", n);
}

int stdio_probe_puts(const char* text) {
    return puts(text);
}

int stdio_probe_putchar(int c) {
    return putchar(c);
}

int stdio_probe_putc(int c, FILE* stream) {
    return putc(c, stream);
}

int stdio_probe_fflush(FILE* stream) {
    return fflush(stream);
}

int stdio_probe_fgetc(FILE* stream) {
    return fgetc(stream);
}

int stdio_probe_getc(FILE* stream) {
    return getc(stream);
}

int stdio_probe_getchar(void) {
    return getchar();
}

/* vsnprintf needs a va_list, which only a variadic function can make. */
static int format_v(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

int stdio_probe_snprintf(char* buffer, size_t size, int n) {
    char check[8];
    /* Both must report the full length, whether the buffer has 8 bytes or none; -1 tells the test
       that they differ. */
    if(format_v(check, sizeof(check), "%d", n) != snprintf(NULL, 0, "%d", n)) {
        return -1;
    }
    return snprintf(buffer, size, "value %d", n);
}

int stdio_probe_sprintf(char* buffer, int n) {
    return sprintf(buffer, "[%05d]", n);
}
