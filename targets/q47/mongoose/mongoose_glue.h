#pragma once

/*
 * What the network libraries ask of the platform: one file-system table over storage, a
 * millisecond clock, random bytes and a log outlet for their own diagnostics.
 *
 * The file-system table (`mg_fs_korvane`, also from http_fs_get) is the network code's one way
 * to the card: the web server serves, lists and stores uploads through it, the asset and storage
 * routes of the HTTP API as well. A handle is a storage `File*`. Paths go through unchanged:
 * absolute storage paths ("/ext/...", "/bkp/...", or "/data/..." and "/assets/...", which
 * storage resolves with the calling thread's application id). Every operation opens the record
 * "storage" for its own duration, so each may block as long as storage does (no time limit);
 * any thread, never an interrupt. Writing always appends: a caller that replaces a file removes
 * it first.
 *
 * The log outlet writes straight to the log output, past the system's log level: a message is
 * kept or dropped only by `mg_log_level` (MG_LOG), which mg_init_early sets to errors and
 * information.
 */

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of the table's stat and open. */
#define MG_FS_READ 1
#define MG_FS_WRITE 2
#define MG_FS_DIR 4

/** The file-system table, in its slot order. */
struct mg_fs {
    /** 0 when the path does not exist; else MG_FS_READ | MG_FS_WRITE, plus MG_FS_DIR for a
     * directory. `size` (may be NULL) gets the whole size in bytes, `mtime` (may be NULL) the
     * modification time in seconds, 0 when storage keeps none. */
    int (*st)(const char* path, size_t* size, time_t* mtime);
    /** Calls `fn(name, userdata)` for each entry of the directory, in storage's order; nothing
     * when it does not open. */
    void (*ls)(const char* path, void (*fn)(const char* name, void* userdata), void* userdata);
    /** A handle, or NULL: MG_FS_DIR (a warning), a missing file for reading, a refused open.
     * MG_FS_WRITE opens for reading and appending, creating the file when missing. */
    void* (*op)(const char* path, int flags);
    /** Closes and frees the handle. */
    void (*cl)(void* fd);
    /** Bytes read, 0 at the end or on error. */
    size_t (*rd)(void* fd, void* buf, size_t len);
    /** Bytes written; fewer than `len` when the card is full or the write fails. */
    size_t (*wr)(void* fd, const void* buf, size_t len);
    /** To `offset` from the start; true on success. */
    bool (*sk)(void* fd, size_t offset);
    /** True when storage renamed it. */
    bool (*mv)(const char* from, const char* to);
    /** True when storage removed it (a directory must be empty). */
    bool (*rm)(const char* path);
    /** True when storage made the directory. */
    bool (*mkd)(const char* path);
};

extern struct mg_fs mg_fs_korvane;

/** The table above. */
struct mg_fs* http_fs_get(void);

/** Milliseconds since start: the kernel's tick count, carried into 64 bits across the 32-bit
 * count's wrap (never falls back). Any thread. */
uint64_t mg_millis(void);

/** Fills `len` bytes of `buf` from the hardware generator; always true (a length of 0 touches
 * nothing). Thread context. */
bool mg_random(void* buf, size_t len);

/** Levels of MG_LOG. */
enum { MG_LL_NONE = 0, MG_LL_ERROR = 1, MG_LL_INFO = 2, MG_LL_DEBUG = 3, MG_LL_VERBOSE = 4 };

/** Messages above this level are dropped before they are formatted. */
extern int mg_log_level;

/** "<tick> <colour>[<letter>][Mongoose] \033[0m<function>:<line> " to the log output. */
void mg_log_prefix(int level, const char* file, int line, const char* fname);
/** The formatted message and "\r\n" to the log output. */
void mg_log(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

/** Sets mg_log_level to MG_LL_INFO. Once, from the network start-up hook. */
void mg_init_early(void);

#define MG_LOG(level, args)                                            \
    do {                                                               \
        if((level) <= mg_log_level) {                                  \
            mg_log_prefix((level), __FILE__, __LINE__, __func__);      \
            mg_log args;                                               \
        }                                                              \
    } while(0)
#define MG_ERROR(args) MG_LOG(MG_LL_ERROR, args)
#define MG_INFO(args) MG_LOG(MG_LL_INFO, args)
#define MG_DEBUG(args) MG_LOG(MG_LL_DEBUG, args)
#define MG_VERBOSE(args) MG_LOG(MG_LL_VERBOSE, args)

#ifdef __cplusplus
}
#endif
