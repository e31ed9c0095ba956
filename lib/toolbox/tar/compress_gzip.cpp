// The gzip decoder: zlib's inflate with a gzip wrapper, its memory from the system heap.

#include "compress_private.h"

#include <core/log.h>

#include <cstdlib>

namespace {

constexpr const char* kTag = "Compress";
constexpr size_t kInputBufferSize = 8192;
constexpr size_t kSeekChunk = 1024;
// 32 KiB window, gzip header and trailer required.
constexpr int kWindowBits = 31;

// zlib's own allocations go to the system heap like the rest of ours.
voidpf heap_alloc(voidpf, uInt items, uInt size) {
    // Converting first makes the product a size_t, which is wider than uInt on 64-bit systems. A
    // null result goes back to zlib, which reports it as an error code.
    return std::malloc(static_cast<size_t>(items) * size);
}

void heap_free(voidpf, voidpf address) {
    std::free(address);
}

void gz_free(CompressStreamDecoder* decoder) {
    inflateEnd(&decoder->gz.zs);
    std::free(decoder->decode_buffer);
}

// Compressed bytes not yet used stay in decode_buffer between calls, marked by next_in and
// avail_in, so a call may finish without asking the callback for more.
int32_t gz_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    z_stream& zs = decoder->gz.zs;
    zs.next_out = out;
    zs.avail_out = static_cast<uInt>(size);
    while(zs.avail_out > 0 && !decoder->gz.stream_end) {
        if(zs.avail_in == 0 && !decoder->gz.is_eof) {
            const ssize_t got = decoder->read_cb(decoder->read_context, decoder->decode_buffer, decoder->decode_buffer_size);
            if(got < 0) {
                VEXO_LOG_E(kTag, "gz_read: read_cb failed with %ld", static_cast<long>(got));
                return -1;
            }
            if(got == 0) {
                // The loop goes on, since inflate may still hold output that an earlier call had
                // no room for.
                decoder->gz.is_eof = true;
            }
            zs.next_in = decoder->decode_buffer;
            zs.avail_in = static_cast<uInt>(got);
        }
        decoder->decode_buffer_position = zs.avail_in;
        const int result = inflate(&zs, Z_NO_FLUSH);
        decoder->decode_buffer_position = zs.avail_in;
        if(result == Z_STREAM_END) {
            decoder->gz.stream_end = true;
        } else if(result == Z_BUF_ERROR) {
            // No progress was possible, which here means that the input ran out before the stream
            // did. The bytes produced so far are returned as a short count.
            break;
        } else if(result != Z_OK) {
            VEXO_LOG_E(kTag, "gz_read: inflate returned %d (%s)", result, zs.msg != nullptr ? zs.msg : "no message");
            return -1;
        } else if(zs.avail_in == 0 && decoder->gz.is_eof) {
            break;
        }
    }
    return static_cast<int32_t>(size - zs.avail_out);
}

size_t gz_tell(CompressStreamDecoder* decoder) {
    // zlib counts the output itself, including what gz_seek throws away, and inflateReset sets the
    // count back to 0.
    return decoder->gz.zs.total_out;
}

bool gz_seek(CompressStreamDecoder* decoder, size_t position) {
    if(position < gz_tell(decoder)) {
        return false;
    }
    uint8_t* scratch = nullptr;
    bool ok = true;
    while(gz_tell(decoder) < position) {
        if(scratch == nullptr) {
            scratch = static_cast<uint8_t*>(std::malloc(kSeekChunk));
        }
        // Going from 500 to 2000 leaves 1500 bytes, read as 1024 and then 476, so the last read
        // lands exactly on the position.
        const size_t left = position - gz_tell(decoder);
        const int32_t produced = gz_read(decoder, scratch, left < kSeekChunk ? left : kSeekChunk);
        // A count of 0 is a failure too: the stream ended before the position, and trying again
        // would loop forever.
        if(produced <= 0) {
            VEXO_LOG_E(kTag, "gz_read error");
            ok = false;
            break;
        }
    }
    std::free(scratch);
    return ok;
}

bool gz_reset(CompressStreamDecoder* decoder) {
    decoder->gz.is_eof = false;
    decoder->gz.stream_end = false;
    decoder->decode_buffer_position = 0;
    z_stream& zs = decoder->gz.zs;
    zs.next_in = decoder->decode_buffer;
    // Compressed bytes left from the old position are dropped; otherwise inflate would see them
    // ahead of the rewound input.
    zs.avail_in = 0;
    return inflateReset(&zs) == Z_OK;
}

} // namespace

const CompressStreamDecoderOps compress_gz_ops = {gz_free, gz_read, gz_seek, gz_tell, gz_reset};

bool compress_gz_init(CompressStreamDecoder* decoder) {
    decoder->ops = &compress_gz_ops;
    decoder->gz.zs = z_stream{};
    // The allocator pair must be in place before inflateInit2, which already allocates through it.
    decoder->gz.zs.zalloc = heap_alloc;
    decoder->gz.zs.zfree = heap_free;
    decoder->gz.is_eof = false;
    decoder->gz.stream_end = false;
    // 31 is 15 for the window's logarithm plus 16, zlib's way of asking for the gzip wrapper.
    const int result = inflateInit2(&decoder->gz.zs, kWindowBits);
    if(result != Z_OK) {
        VEXO_LOG_E(kTag, "inflateInit2 returned %d", result);
        return false;
    }
    decoder->decode_buffer_size = kInputBufferSize;
    decoder->decode_buffer_position = 0;
    decoder->decode_buffer = static_cast<uint8_t*>(std::malloc(kInputBufferSize));
    return true;
}
