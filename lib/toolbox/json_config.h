#pragma once

/*
 * JSON helper files: a few values of one owner kept as the top-level members of one flat JSON
 * object in a file, without a version or a schema (audio volume, access rules, session files).
 *
 * A handle is allocated, opened once on a file (which reads the whole document), read and changed
 * any number of times in memory, and freed; freeing writes the document back, atomically, only
 * when something changed. A read that finds no usable value and is given a default stores the
 * default, so the file ends up holding every value its users asked for. Keys are top-level names
 * only, compared exactly.
 *
 * What it does not do: no nested paths, no locking. Two handles on one file overwrite each
 * other's write-back (the later free wins); owners keep a file to one thread.
 *
 * A file larger than JSON_FILE_MAX_SIZE (toolbox/json_file.h) is not read: the open reports
 * Missing, reads fall back to their defaults, and the file stays as it is unless a write or a
 * stored default replaces it.
 *
 * Threads: a handle belongs to one thread; never an interrupt. Open and free block on storage;
 * reads and writes touch only memory. A NULL handle, key or value pointer, a second open, or a
 * read, write or delete without an open document stops the system.
 */

#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct JsonConfig JsonConfig;

typedef enum {
    JsonConfigStatusOk = 0,
    /** The key, or the file's content, was absent or of another type; a given default was used
     * and stored. */
    JsonConfigStatusMissing = 1,
    /** The file could not be opened, read or written. */
    JsonConfigStatusError = 2,
} JsonConfigStatus;

/** A new empty handle, owned by the caller until json_config_free. */
JsonConfig* json_config_alloc(void);

/** Opens `file_path` (created empty when missing) and reads its document. Ok; Missing for an
 * empty, unreadable, non-object or too large file (the document is then an empty object; the
 * first two are replaced on free); Error when the file cannot be opened or read short (no
 * document: the handle may only be freed). */
JsonConfigStatus json_config_open(JsonConfig* config, const char* file_path);

/** Ok and the member's value when `key` holds a number: its integer part, saturated at the int32
 * limits. Otherwise Missing: with a default, the default is stored and copied into `val`;
 * without one `val` is unchanged. */
JsonConfigStatus json_config_read_int(JsonConfig* config, const char* key, int32_t* val, const int32_t* val_default);
/** As json_config_read_int, for a number narrowed to float. */
JsonConfigStatus json_config_read_number(JsonConfig* config, const char* key, float* val, const float* val_default);
/** As json_config_read_int, for true or false. */
JsonConfigStatus json_config_read_bool(JsonConfig* config, const char* key, bool* val, const bool* val_default);
/** As json_config_read_int, for a string copied into `val`. */
JsonConfigStatus json_config_read_str(JsonConfig* config, const char* key, VexoString* val, const char* val_default);

/** Each replaces any member named `key` by one with the value, at the end of the object. Ok. */
JsonConfigStatus json_config_write_int(JsonConfig* config, const char* key, int32_t val);
JsonConfigStatus json_config_write_number(JsonConfig* config, const char* key, float val);
JsonConfigStatus json_config_write_bool(JsonConfig* config, const char* key, bool val);
JsonConfigStatus json_config_write_str(JsonConfig* config, const char* key, const char* val);

/** Removes the member named `key` if there is one. Ok either way; the document counts as
 * changed. */
JsonConfigStatus json_config_delete(JsonConfig* config, const char* key);

/** Writes the document back when it changed, then frees the handle. Ok, or Error when the
 * write-back failed (the old file is then unchanged). */
JsonConfigStatus json_config_free(JsonConfig* config);

/** One-call reads: allocate, open, read, free. When the file cannot be opened the default (if
 * given) goes to `val` and the result is Error; otherwise the read's status. A stored default is
 * written back; the result of that write is not reported. */
JsonConfigStatus json_config_read_single_int(const char* file_path, const char* key, int32_t* val, const int32_t* val_default);
JsonConfigStatus json_config_read_single_number(const char* file_path, const char* key, float* val, const float* val_default);
JsonConfigStatus json_config_read_single_bool(const char* file_path, const char* key, bool* val, const bool* val_default);
JsonConfigStatus json_config_read_single_str(const char* file_path, const char* key, VexoString* val, const char* val_default);

/** One-call writes: allocate, open, write, free. Error when the file cannot be opened or the
 * write-back fails, else Ok. */
JsonConfigStatus json_config_write_single_int(const char* file_path, const char* key, int32_t val);
JsonConfigStatus json_config_write_single_number(const char* file_path, const char* key, float val);
JsonConfigStatus json_config_write_single_bool(const char* file_path, const char* key, bool val);
JsonConfigStatus json_config_write_single_str(const char* file_path, const char* key, const char* val);

#ifdef __cplusplus
}
#endif
