#pragma once

/*
 * Streaming decompressors behind one table of operations: gzip (zlib's inflate, gzip wrapper
 * required) and heatshrink (LZSS with a window and look-ahead chosen by the compressor). A
 * decoder pulls its compressed input through a read callback and hands out the decompressed
 * bytes in order; it can skip forward and start over, never go back.
 *
 * What it does not do: compress, or read containers (the heatshrink file header is the tar
 * archive's business).
 *
 * A decoder belongs to one thread at a time; its calls block only for as long as its read
 * callback does. Its state, buffers and window come from the system heap. Log tag "Compress".
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CompressTypeHeatshrink = 0,
    CompressTypeGzip = 1,
} CompressType;

/** A heatshrink stream's parameters: base-2 logarithms of the window (4..15) and of the
 * look-ahead (3..window - 1), and the size of the decoder's input buffer in bytes (1 or more). */
typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    uint16_t input_buffer_sz;
} CompressConfigHeatshrink;

/** Fills `buffer` with up to `size` compressed bytes: returns the count, 0 at the end of the
 * input, negative on an error. */
typedef ssize_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

/**
 * A decoder of `type` reading through `read_cb` with `read_context`. `config` is a
 * CompressConfigHeatshrink for heatshrink (NULL, or parameters out of range, give NULL with an
 * error logged) and unused for gzip (NULL when inflate cannot start). Another type stops the
 * system. The caller frees it with compress_stream_decoder_free.
 */
CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const void* config, CompressIoCallback read_cb, void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);

/**
 * Decompresses into `out`. gzip returns the bytes produced (fewer than `size`, down to 0, once
 * its stream or its input has ended); heatshrink fills exactly `size` bytes or fails. Negative
 * when the input is damaged or the read callback failed.
 */
ssize_t compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
/** Moves forward to `position` of the decompressed stream, discarding what lies before it.
 * False for a position behind the current one or when the stream ends or fails first. */
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);
/** Decompressed bytes handed out so far. */
size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder);
/** Starts over as a new decoder; the caller rewinds what the read callback reads. */
bool compress_stream_decoder_reset(CompressStreamDecoder* decoder);

#ifdef __cplusplus
}
#endif
