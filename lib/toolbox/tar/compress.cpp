/*
 * Puts two decoders behind one set of calls: alloc picks an initialiser by type, that initialiser
 * sets the record's table of operations, and later calls go through the table. The record comes
 * uninitialised from malloc, so those calls rely on the initialiser having set the fields they
 * use. finish does more than forward, because only the gzip format carries a trailer to check.
 */
#include "compress.h"

#include "compress_private.h"

#include <core/check.h>

#include <cstdlib>

CompressStreamDecoder* compress_stream_decoder_alloc(
    CompressType type, const void* config, CompressIoCallback read_cb, void* read_context) {
    vexo_check(type == CompressTypeHeatshrink || type == CompressTypeGzip);
    vexo_check(read_cb != nullptr);
    auto* decoder = static_cast<CompressStreamDecoder*>(std::malloc(sizeof(CompressStreamDecoder)));
    decoder->read_cb = read_cb;
    decoder->read_context = read_context;
    const bool ready = type == CompressTypeGzip
                           ? compress_gz_init(decoder)
                           : compress_heatshrink_init(decoder, static_cast<const CompressConfigHeatshrink*>(config));
    // The table's free is not called here, so an initialiser that returns false must leave nothing
    // allocated.
    if(!ready) {
        std::free(decoder);
        return nullptr;
    }
    return decoder;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    vexo_check(decoder != nullptr);
    // The operation reaches its buffers through the record, so the record itself is released last.
    decoder->ops->free(decoder);
    std::free(decoder);
}

ssize_t compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    vexo_check(decoder != nullptr);
    vexo_check(out != nullptr || size == 0);
    return decoder->ops->read(decoder, out, size);
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    vexo_check(decoder != nullptr);
    return decoder->ops->seek(decoder, position);
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder) {
    vexo_check(decoder != nullptr);
    return decoder->ops->tell(decoder);
}

bool compress_stream_decoder_reset(CompressStreamDecoder* decoder) {
    vexo_check(decoder != nullptr);
    return decoder->ops->reset(decoder);
}

bool compress_stream_decoder_finish(CompressStreamDecoder* decoder) {
    vexo_check(decoder != nullptr);
    if(decoder->ops != &compress_gz_ops) {
        return true;
    }
    uint8_t scratch[256];
    while(!decoder->gz.stream_end) {
        const int32_t produced = decoder->ops->read(decoder, scratch, sizeof(scratch));
        if(produced < 0) {
            return false;
        }
        // A count of 0 can mean that the stream has just ended or that the input ran out early, so
        // the answer comes from stream_end.
        if(produced == 0) {
            break;
        }
    }
    return decoder->gz.stream_end;
}
