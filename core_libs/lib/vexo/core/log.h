#pragma once

/*
 * The system log: levelled, tagged, coloured lines assembled under one recursive lock and handed
 * to every registered handler (the log port, command-line connections that follow the log).
 *
 * A line is the tick, a blank, the level's colour, "[", the level letter, "][", the tag, "] ",
 * the colour reset, the text and "\r\n"; header, text and line end reach each handler as three
 * separate calls, so lines from different threads never interleave. Messages above the level in
 * force (Info, or Debug when the boot record's debug flag is set) are dropped.
 *
 * In interrupt context, inside a critical section or before the kernel runs nothing waits for
 * the lock: the output goes out only if the lock can be taken at once, else it is dropped.
 * Handlers run on the logging thread with the lock held; they may log again from that thread but
 * must not block for long. The crash report does not come through here (core/check.h).
 */

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoLogLevelDefault = 0,
    VexoLogLevelNone = 1,
    VexoLogLevelError = 2,
    VexoLogLevelWarn = 3,
    VexoLogLevelInfo = 4,
    VexoLogLevelDebug = 5,
    VexoLogLevelTrace = 6,
} VexoLogLevel;

typedef struct {
    const char* str;
    VexoLogLevel level;
} VexoLogLevelDescription;

#define VEXO_LOG_LEVEL_COUNT 7u
/** "default", "none", "error", "warn", "info", "debug", "trace", in level order. */
extern const VexoLogLevelDescription VEXO_LOG_LEVEL_DESCRIPTIONS[VEXO_LOG_LEVEL_COUNT];

typedef void (*VexoLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

/** Two handlers are the same when both fields are equal. */
typedef struct {
    VexoLogHandlerCallback callback;
    void* context;
} VexoLogHandler;

/** Level Info, no handlers; installs the crash routine's fault handlers (vexo_crash_init). Called
 * once by the runtime's initialisation, before the kernel starts. */
void vexo_log_init(void);

/** Registers a handler in front of the others. False when the same handler is already there;
 * crash for a NULL callback. Thread context. */
bool vexo_log_add_handler(VexoLogHandler handler);
/** True when the same handler was registered and is removed. Thread context. */
bool vexo_log_remove_handler(VexoLogHandler handler);

/** Writes one log line (see above). `tag` must not be NULL. Any context; blocks only for the log
 * lock, and only in a thread with the kernel running. */
void vexo_log_print_format(VexoLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
/** As vexo_log_print_format with a va_list. */
void vexo_log_print_vformat(VexoLogLevel level, const char* tag, const char* format, va_list args);

/** Sends `text` to the handlers unchanged: no level check, header or line end. Crash for NULL.
 * Any context (dropped in interrupt context when the lock is busy). */
void vexo_log_puts(const char* text);
/** Sends `size` raw bytes to the handlers, like vexo_log_puts (a thread's output without a sink
 * of its own goes here). */
void vexo_log_tx(const uint8_t* data, size_t size);
/** Decimal. */
void vexo_log_putu32(uint32_t value);
/** Lowercase hexadecimal without prefix or leading zeros. */
void vexo_log_puthex32(uint32_t value);

/** Sets the level in force; Default stores Info; crash above Trace. Any context. */
void vexo_log_set_level(VexoLogLevel level);
VexoLogLevel vexo_log_get_level(void);

/** The level's name from VEXO_LOG_LEVEL_DESCRIPTIONS; false for an unknown level. */
bool vexo_log_level_to_string(VexoLogLevel level, const char** str);
/** Exact, case-sensitive match of a name; false when there is none. */
bool vexo_log_level_from_string(const char* str, VexoLogLevel* level);

/** A handler that writes to the process's standard error with write(2); the firmware's start-up
 * registers it until the log port exists. `context` is unused. */
void vexo_log_stderr_handler(const uint8_t* data, size_t size, void* context);

#define VEXO_LOG_E(tag, format, ...) \
    vexo_log_print_format(VexoLogLevelError, tag, format, ##__VA_ARGS__)
#define VEXO_LOG_W(tag, format, ...) \
    vexo_log_print_format(VexoLogLevelWarn, tag, format, ##__VA_ARGS__)
#define VEXO_LOG_I(tag, format, ...) \
    vexo_log_print_format(VexoLogLevelInfo, tag, format, ##__VA_ARGS__)
#define VEXO_LOG_D(tag, format, ...) \
    vexo_log_print_format(VexoLogLevelDebug, tag, format, ##__VA_ARGS__)
#define VEXO_LOG_T(tag, format, ...) \
    vexo_log_print_format(VexoLogLevelTrace, tag, format, ##__VA_ARGS__)

#ifdef __cplusplus
}
#endif
