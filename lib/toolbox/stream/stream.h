#pragma once

/*
 * Stream: a byte stream behind a table of operations, so that code which copies or edits data
 * does not depend on where the bytes live. The one implementation is the file stream
 * (file_stream.h); stream_i.h is for implementations.
 *
 * Besides reading and writing, a stream can replace a range of bytes at its position with new
 * content of any length (delete and insert). It has no buffering of its own and no locking.
 *
 * A stream belongs to one thread; calls block for as long as the implementation's storage does.
 * A NULL stream stops the system.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

/** Writes inserted content into `stream` (a scratch stream); false cancels the operation. */
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

/** Closes whatever the stream holds and frees it. */
void stream_free(Stream* stream);

/** True at the end of the stream. */
bool stream_eof(Stream* stream);

/** Empties the stream. */
void stream_clean(Stream* stream);

/** Moves to `offset` from the start, the end or the current position. A target before the
 * start lands at 0 and a target past the end lands at the end; both return false. */
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);

/** Position in bytes. */
size_t stream_tell(Stream* stream);

/** Size in bytes. */
size_t stream_size(Stream* stream);

/** Returns the bytes written; fewer than `size` on an error. */
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);

/** Returns the bytes read; fewer than `size` at the end or on an error. */
size_t stream_read(Stream* stream, uint8_t* data, size_t size);

/**
 * Replaces `delete_size` bytes at the position (fewer when the stream ends sooner) with what
 * `write_callback` writes (nothing when it is NULL); the position ends behind the inserted
 * bytes. False when the callback returns false (the content is then unchanged) or on a storage
 * error (the content may then be partly rewritten).
 */
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);

/** Seeks to 0 from the start. */
bool stream_rewind(Stream* stream);

/** Copies `size` bytes from the position of `from` to the position of `to` in chunks of at most
 * 512 bytes through one heap buffer; stops at the first chunk read or written short. Returns the
 * bytes of the complete chunks copied. Thread context. */
size_t stream_copy(Stream* from, Stream* to, size_t size);

/** Rewinds both streams (0 when either rewind fails) and copies the whole of `from`. */
size_t stream_copy_full(Stream* from, Stream* to);

#ifdef __cplusplus
}
#endif
