#pragma once

// A library routed like our own code (stdio group): what the C library's output and input calls
// do once they are bound to the calling thread's standard output and input.

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Their results unused, so that the compiler turns them into puts("hello") and putchar(c). */
void stdio_probe_printf_line(void); /* printf("hello\n") */
void stdio_probe_printf_char(char c); /* printf("%c", c) */
int stdio_probe_printf_number(int n);    /* printf("n=%d;", n) */
int stdio_probe_puts(const char* text);
int stdio_probe_putchar(int c);
int stdio_probe_putc(int c, FILE* stream);
int stdio_probe_fflush(FILE* stream);
int stdio_probe_fgetc(FILE* stream);
int stdio_probe_getc(FILE* stream);
int stdio_probe_getchar(void);
int stdio_probe_snprintf(char* buffer, size_t size, int n);
int stdio_probe_sprintf(char* buffer, int n);

#ifdef __cplusplus
}
#endif
