#pragma once

/*
 * JSON files on the card: the bounded read and the atomic rewrite that the settings provider and
 * the JSON helper files share.
 *
 * A file is read into memory only when it holds at most JSON_FILE_MAX_SIZE bytes, so a file that
 * grew by mistake (or was put on the card by hand) cannot exhaust the heap, where running out is
 * a crash. A file is rewritten by writing a temporary file "<path>.tmp" beside it and replacing
 * the old file with it in one storage step: a power cut or a full card during the write leaves
 * the old file whole, and a stale temporary file is simply overwritten by the next write.
 *
 * Linking this file also points cJSON's allocations at the system heap (a constructor that runs
 * before main, while the process has one thread), so documents of every cJSON user in the
 * firmware come from the same heap as the rest of our objects.
 *
 * What it does not do: no parsing policy (callers decide what an invalid document means), no
 * locking: two writers of one path in different threads are not coordinated.
 *
 * Threads: any thread, never an interrupt; every call blocks on storage requests.
 */

#include <storage.h>

#include <cjson/cJSON.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Largest file, in bytes, that json_file_read takes into memory. */
#define JSON_FILE_MAX_SIZE (64u * 1024u)

typedef enum {
    JsonFileReadOk = 0,
    /** The file holds 0 bytes. */
    JsonFileReadEmpty = 1,
    /** The file is larger than JSON_FILE_MAX_SIZE; nothing was read. */
    JsonFileReadTooLarge = 2,
    /** Fewer bytes came back than the file's size. */
    JsonFileReadShort = 3,
} JsonFileRead;

typedef enum {
    JsonFileWriteOk = 0,
    /** The temporary file could not be created. */
    JsonFileWriteOpenFailed = 1,
    /** Writing, closing or replacing failed (a full card, a card gone, the target open
     * elsewhere); the old file is unchanged. */
    JsonFileWriteFailed = 2,
} JsonFileWrite;

/** The integer value of a JSON number: truncated toward zero, saturated at the int32 limits. */
int32_t json_file_number_to_int32(double number);

/** Reads the whole of `file` (open for reading, positioned at its start). On JsonFileReadOk,
 * `*text` is a terminated heap copy of the content that the caller frees with free(); otherwise
 * it is NULL. */
JsonFileRead json_file_read(File* file, char** text);

/** Prints `document` with cJSON's formatted printer and replaces `path` with it atomically. The
 * document stays the caller's. */
JsonFileWrite json_file_write(Storage* storage, const char* path, const cJSON* document);

#ifdef __cplusplus
}
#endif
