#pragma once

/*
 * File stream: a Stream over one storage File. Delete-and-insert goes through a scratch file
 * "/ext/.scratch<N>.pad" on the card, which is removed again whatever the outcome; it rewrites
 * the whole file twice, so it suits small files.
 *
 * It adds no buffering: every call is one or more storage requests and blocks until the
 * storage service answers. A stream belongs to one thread, never an interrupt.
 *
 * Passing a stream that is not a file stream to a file_stream_ call, or NULL, stops the system.
 */

#include "stream.h"

#include <storage.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A file stream with a new, unopened File on `storage`; free it with stream_free, which also
 * closes the file. */
Stream* file_stream_alloc(Storage* storage);

/** Opens `path` (see storage_file_open: it waits while the path is open elsewhere in a
 * conflicting mode). False on failure; file_stream_get_error tells why. */
bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode);

/** The error of the file's last operation. */
FS_Error file_stream_get_error(Stream* stream);

#ifdef __cplusplus
}
#endif
