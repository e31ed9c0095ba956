#pragma once

/*
 * The update check: downloads the update server's directory file to the card, finds in it the
 * update that fits this device (its hardware target and the bundle type its co-processor takes)
 * in one channel, and hands version, address, SHA-256 and changelog to a done callback.
 *
 * A check runs in its own thread "UpdateChecker"; one at a time. The done callback runs in that
 * thread at its end, after the checker is free to run again. Log tag "UpdateChecker".
 *
 * A directory file above UPDATE_PARSER_DIRECTORY_MAX bytes is refused unread: it is outside
 * input, and reading it whole would exhaust the heap.
 *
 * Threads: the owner allocates, configures and frees the checker; run from any thread. Setting
 * the callback or freeing while a check runs stops the system.
 */

#include <core/string.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define UPDATE_CHECKER_DIRECTORY_PATH "/ext/update/directory.json"
#define UPDATE_PARSER_DIRECTORY_MAX (256u * 1024u)

/** A found update; a NULL member is not wanted. */
typedef struct {
    VexoString* id;
    VexoString* version;
    VexoString* url;
    VexoString* sha256;
    VexoString* changelog;
} UpdateMetadata;

typedef struct UpdateChecker UpdateChecker;

/** `metadata` is valid during the call only. */
typedef void (*UpdateCheckerDoneCallback)(bool success, const UpdateMetadata* metadata, void* context);

UpdateChecker* update_checker_alloc(void);
void update_checker_free(UpdateChecker* checker);
void update_checker_set_done_callback(UpdateChecker* checker, UpdateCheckerDoneCallback callback, void* context);
/** Starts a check of `url` in `channel_id` (both copied); false while one runs. */
bool update_checker_run(UpdateChecker* checker, const char* url, const char* channel_id);
/** True while no check runs. */
bool update_checker_is_idle(UpdateChecker* checker);

/** Fills `metadata` from the directory file at `file_path` with the last version of channel
 * `channel_id` that has a file for this device; false when none fits or the file is unreadable,
 * malformed or too large. */
bool update_parser_metadata_parse(const char* file_path, const char* channel_id, UpdateMetadata* metadata);
/** "update_signed_tgz" when the co-processor reports "sl_m4_signature" "true", else "update_tgz". */
const char* update_parser_get_file_type(void);

/** The co-processor's information value of `key` once its list is complete; false otherwise. */
bool update_checker_sl_info(const char* key, VexoString* value);

#ifdef __cplusplus
}
#endif
