// The routed standard-output and standard-input functions. This file is never routed itself: the
// calls of putc, fflush and fgetc for other streams reach the C library.

#include "print.h"

#include <core/base.h>
#include <core/thread.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Formats and hands the text to the thread's output in one write, so a sink sees whole lines.
int stdout_vprintf(const char* format, va_list args) {
    // Short texts are formatted on the stack and need no heap allocation.
    std::array<char, 256> small;
    va_list copy;
    // Formatting uses up a va_list. The first pass works on a copy, so that args is still unread
    // if a second pass is needed.
    va_copy(copy, args);
    const int length = vexo_vsnprintf(small.data(), small.size(), format, copy);
    va_end(copy);
    // An empty text or a format error writes nothing; the caller gets the 0 or the negative value.
    if(length <= 0) {
        return length;
    }
    // length leaves out the NUL, so 255 characters still fit and 256 take the path below.
    if(static_cast<size_t>(length) < small.size()) {
        vexo_thread_stdout_write(small.data(), static_cast<size_t>(length));
        return length;
    }
    // One byte more for the NUL that the formatter adds; the write passes length, so the NUL is
    // never sent.
    std::string large(static_cast<size_t>(length) + 1, '\0');
    vexo_vsnprintf(large.data(), large.size(), format, args);
    vexo_thread_stdout_write(large.data(), static_cast<size_t>(length));
    return length;
}

// Returns the byte as an unsigned value, so that 0xFF comes back as 255 and not as EOF.
int stdout_putchar(int character) {
    const char byte = static_cast<char>(character);
    vexo_thread_stdout_write(&byte, 1);
    return static_cast<unsigned char>(byte);
}

// Waits without limit for one byte. Any result other than one byte read counts as end of input,
// and the unsigned cast keeps a 0xFF byte distinct from EOF.
int stdin_getchar() {
    char byte = 0;
    if(vexo_thread_stdin_read(&byte, 1, VexoWaitForever) != 1) {
        return EOF;
    }
    return static_cast<unsigned char>(byte);
}

} // namespace

extern "C" {

int __wrap_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = stdout_vprintf(format, args);
    va_end(args);
    return length;
}

int __wrap_puts(const char* text) {
    const size_t length = std::strlen(text);
    std::array<char, 256> line;
    // Up to 255 characters and their newline go out in one write. No NUL is added, because the
    // write takes a length.
    if(length < line.size()) {
        std::memcpy(line.data(), text, length);
        line[length] = '\n';
        return static_cast<int>(vexo_thread_stdout_write(line.data(), length + 1));
    }
    // A longer text is written from where it lies, without a copy, and the newline follows as a
    // second write. The result is the sum of both.
    const size_t written = vexo_thread_stdout_write(text, length);
    return static_cast<int>(written + vexo_thread_stdout_write("\n", 1));
}

int __wrap_putchar(int character) {
    return stdout_putchar(character);
}

int __wrap_putc(int character, FILE* stream) {
    if(stream != stdout) {
        return std::putc(character, stream);
    }
    return stdout_putchar(character);
}

// No size is known here, so the caller's buffer must have room for the whole text and its NUL.
int __wrap_sprintf(char* buffer, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = std::vsprintf(buffer, format, args);
    va_end(args);
    return length;
}

int __wrap_snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = vexo_vsnprintf(buffer, size, format, args);
    va_end(args);
    return length;
}

int __wrap_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return vexo_vsnprintf(buffer, size, format, args);
}

// For standard output the result is always 0; other streams report what the C library returns.
int __wrap_fflush(FILE* stream) {
    if(stream == stdout) {
        vexo_thread_stdout_flush();
        return 0;
    }
    return std::fflush(stream);
}

int __wrap_fgetc(FILE* stream) {
    if(stream != stdin) {
        return std::fgetc(stream);
    }
    return stdin_getchar();
}

// Goes through __wrap_fgetc, so the test for stdin stands in one place.
int __wrap_getc(FILE* stream) {
    return __wrap_fgetc(stream);
}

int __wrap_getchar(void) {
    return stdin_getchar();
}

} // extern "C"
