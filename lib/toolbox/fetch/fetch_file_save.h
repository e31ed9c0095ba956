#pragma once

/*
 * Download file save: writes a download's body, piece by piece, to a new file on the card under
 * "/ext" or "/bkp". Creating it makes the directory and its parents and replaces a file of the
 * same name at once; removing it closes and deletes what was written.
 *
 * Each failure is logged under the tag "FetchFileSave" and its text kept for the caller
 * (fetch_file_save_get_error), so a download can end with the reason.
 *
 * Threads: any thread that may call storage, one at a time (a download creates it in one thread
 * and writes from another). Every call blocks on storage requests. Misuse (NULL object, writing
 * 0 bytes) stops the system.
 */

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FetchFileSave FetchFileSave;

/** Creates `path` (copied) for writing, replacing a file of that name. NULL, logged, when the
 * directory does not lie under "/ext" or "/bkp", or the directory cannot be created, an earlier
 * file cannot be removed or the file cannot be opened. */
FetchFileSave* fetch_file_save_alloc(VexoString* path);
/** Appends `size` (above 0) bytes. False, logged, when the file is not open or not every byte
 * could be written (a full partition, a card fault). */
bool fetch_file_save_write(FetchFileSave* file_save, uint8_t* data, size_t size);
/** Closes the file and deletes it. */
void fetch_file_save_remove(FetchFileSave* file_save);
/** Closes the file when still open and frees the object. */
void fetch_file_save_free(FetchFileSave* file_save);
/** The text of the last failure of fetch_file_save_write; "" when none. Valid until the next
 * write or the free. */
const char* fetch_file_save_get_error(FetchFileSave* file_save);

#ifdef __cplusplus
}
#endif
