#pragma once

// The decoder record shared by the dispatch and the two decoders.

#include "compress.h"

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace heatshrink_bits {
class Decoder;
}

typedef struct {
    void (*free)(CompressStreamDecoder* decoder);
    int32_t (*read)(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
    bool (*seek)(CompressStreamDecoder* decoder, size_t position);
    size_t (*tell)(CompressStreamDecoder* decoder);
    bool (*reset)(CompressStreamDecoder* decoder);
} CompressStreamDecoderOps;

struct CompressStreamDecoder {
    const CompressStreamDecoderOps* ops;
    union {
        struct {
            heatshrink_bits::Decoder* decoder;
            uint8_t* window;
            size_t stream_position;
        } heatshrink;
        struct {
            z_stream zs;
            // The read callback reported the end of the input.
            bool is_eof;
            // inflate reached the end of the gzip stream, its trailer checked.
            bool stream_end;
        } gz;
    };
    size_t decode_buffer_size;
    size_t decode_buffer_position;
    uint8_t* decode_buffer;
    CompressIoCallback read_cb;
    void* read_context;
};

extern const CompressStreamDecoderOps compress_gz_ops;
extern const CompressStreamDecoderOps compress_heatshrink_ops;

// Set up the record's own arm, or log and return false.
bool compress_gz_init(CompressStreamDecoder* decoder);
bool compress_heatshrink_init(CompressStreamDecoder* decoder, const CompressConfigHeatshrink* config);

// Reads a gzip decoder to the end of its stream, so that inflate checks the trailer's CRC and
// length. True when the stream ended whole; true at once for heatshrink, which has no check.
bool compress_stream_decoder_finish(CompressStreamDecoder* decoder);
