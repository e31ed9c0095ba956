#pragma once

/*
 * Stream buffers: a byte FIFO for one writer and one reader at a time.
 *
 * A blocked reader wakes when the trigger level is reached (0 counts as 1) or its timeout ends.
 * In interrupt context nothing waits. An event loop can watch one (In: bytes available; Out:
 * free space). The creator owns it; buffer and storage are one allocation.
 */

#include <core/base.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VexoStreamBuffer VexoStreamBuffer;

/** `size` usable bytes, above 0 (crash otherwise). Thread context. */
VexoStreamBuffer* vexo_stream_buffer_alloc(size_t size, size_t trigger_level);
/** Waits until calls still finishing inside it have left, then frees it. Crash on NULL or while
 * an event loop is subscribed to it. */
void vexo_stream_buffer_free(VexoStreamBuffer* buffer);
/** Writes as much as fits, waiting up to `timeout` for room (never in an interrupt). Returns
 * the bytes written. */
size_t vexo_stream_buffer_send(
    VexoStreamBuffer* buffer, const void* data, size_t length, VexoWait timeout);
/** Reads up to `length` bytes, waiting up to `timeout` for the trigger level (never in an
 * interrupt). Returns the bytes read, 0 on timeout. */
size_t vexo_stream_buffer_receive(
    VexoStreamBuffer* buffer, void* data, size_t length, VexoWait timeout);
size_t vexo_stream_buffer_bytes_available(VexoStreamBuffer* buffer);
size_t vexo_stream_buffer_spaces_available(VexoStreamBuffer* buffer);
/** Empties it: `VexoStatusOk`, or `VexoStatusError` while a task is blocked on it. */
VexoStatus vexo_stream_buffer_reset(VexoStreamBuffer* buffer);

#ifdef __cplusplus
}
#endif
