// The heatshrink decoder: our bit-stream decoder behind an input buffer of the configured size.

#include "compress_private.h"

#include "internal/heatshrink_bits.h"

#include <core/log.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr const char* kTag = "Compress";

void hs_free(CompressStreamDecoder* decoder) {
    // The object was built with placement new in malloc memory, so its destructor is called by
    // hand before the memory is freed.
    decoder->heatshrink.decoder->~Decoder();
    std::free(decoder->heatshrink.decoder);
    std::free(decoder->heatshrink.window);
    std::free(decoder->decode_buffer);
}

// Decodes what is waiting, then refills and repeats until the request is met. decode stops short
// of a full output only after taking all of its input, so the buffer is empty at each refill and
// the callback is offered a non-zero size.
int32_t hs_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    uint8_t* buffer = decoder->decode_buffer;
    size_t& waiting = decoder->decode_buffer_position;
    size_t produced = 0;
    bool input_end = false;
    while(true) {
        size_t consumed = 0;
        produced += decoder->heatshrink.decoder->decode(buffer, waiting, &consumed, out + produced, size - produced);
        // When the output fills first, input is left over. With 61 bytes waiting and 20 consumed,
        // 41 move to the front for the next call; the ranges may overlap, hence memmove.
        std::memmove(buffer, buffer + consumed, waiting - consumed);
        waiting -= consumed;
        if(produced == size) {
            break;
        }
        if(input_end) {
            return -1;
        }
        const ssize_t got = decoder->read_cb(decoder->read_context, buffer + waiting, decoder->decode_buffer_size - waiting);
        // Tested before the cast below, which would turn a negative result into a huge count.
        if(got < 0) {
            return -1;
        }
        input_end = got == 0;
        waiting += static_cast<size_t>(got);
    }
    decoder->heatshrink.stream_position += size;
    return static_cast<int32_t>(size);
}

bool hs_seek(CompressStreamDecoder* decoder, size_t position) {
    if(position < decoder->heatshrink.stream_position) {
        return false;
    }
    // Skipped bytes must still be decoded, because later back-references may copy from them. With
    // a 61-byte input buffer, a skip of 100 bytes runs as 61 and then 39.
    uint8_t* scratch = nullptr;
    bool ok = true;
    while(decoder->heatshrink.stream_position < position) {
        if(scratch == nullptr) {
            scratch = static_cast<uint8_t*>(std::malloc(decoder->decode_buffer_size));
        }
        const size_t left = position - decoder->heatshrink.stream_position;
        const size_t chunk = left < decoder->decode_buffer_size ? left : decoder->decode_buffer_size;
        if(hs_read(decoder, scratch, chunk) < 0) {
            ok = false;
            break;
        }
    }
    std::free(scratch);
    return ok;
}

size_t hs_tell(CompressStreamDecoder* decoder) {
    return decoder->heatshrink.stream_position;
}

bool hs_reset(CompressStreamDecoder* decoder) {
    decoder->heatshrink.decoder->reset();
    decoder->heatshrink.stream_position = 0;
    // Input read ahead belongs to the old position and must not precede the rewound stream.
    decoder->decode_buffer_position = 0;
    return true;
}

} // namespace

const CompressStreamDecoderOps compress_heatshrink_ops = {hs_free, hs_read, hs_seek, hs_tell, hs_reset};

bool compress_heatshrink_init(CompressStreamDecoder* decoder, const CompressConfigHeatshrink* config) {
    // The upper bounds are tested before narrowing to 8 bits: a window_sz2 of 260 would become 4
    // and pass config_valid.
    if(config == nullptr || config->input_buffer_sz == 0 || config->window_sz2 > UINT8_MAX
       || config->lookahead_sz2 > UINT8_MAX
       || !heatshrink_bits::config_valid(static_cast<uint8_t>(config->window_sz2),
                                         static_cast<uint8_t>(config->lookahead_sz2))) {
        VEXO_LOG_E(kTag, "Invalid heatshrink parameters");
        return false;
    }
    decoder->ops = &compress_heatshrink_ops;
    // The window comes before the decoder, whose constructor clears it. A window_sz2 of 8 gives
    // 256 bytes.
    decoder->heatshrink.window = static_cast<uint8_t*>(std::malloc(size_t{1} << config->window_sz2));
    void* memory = std::malloc(sizeof(heatshrink_bits::Decoder));
    decoder->heatshrink.decoder = new(memory) heatshrink_bits::Decoder(static_cast<uint8_t>(config->window_sz2),
        static_cast<uint8_t>(config->lookahead_sz2), decoder->heatshrink.window);
    decoder->heatshrink.stream_position = 0;
    decoder->decode_buffer_size = config->input_buffer_sz;
    decoder->decode_buffer_position = 0;
    decoder->decode_buffer = static_cast<uint8_t*>(std::malloc(config->input_buffer_sz));
    return true;
}
