/*
 * Forwards the basic operations to the table of the stream's implementation, after checking that
 * stream and table exist. Rewinding and copying are built on these forwarded calls alone, so they
 * work between streams of different kinds. Both copy functions move the positions of the two
 * streams.
 */
#include "stream.h"

#include "stream_i.h"

#include <core/check.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr size_t kCopyChunk = 512;

const StreamVTable& table(Stream* stream) {
    vexo_check(stream != nullptr);
    vexo_check(stream->vtable != nullptr);
    return *stream->vtable;
}

} // namespace

void stream_free(Stream* stream) {
    table(stream).free(stream);
}

bool stream_eof(Stream* stream) {
    return table(stream).eof(stream);
}

void stream_clean(Stream* stream) {
    table(stream).clean(stream);
}

bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    return table(stream).seek(stream, offset, offset_type);
}

size_t stream_tell(Stream* stream) {
    return table(stream).tell(stream);
}

size_t stream_size(Stream* stream) {
    return table(stream).size(stream);
}

size_t stream_write(Stream* stream, const uint8_t* data, size_t size) {
    return table(stream).write(stream, data, size);
}

size_t stream_read(Stream* stream, uint8_t* data, size_t size) {
    return table(stream).read(stream, data, size);
}

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    return table(stream).delete_and_insert(stream, delete_size, write_callback, context);
}

bool stream_rewind(Stream* stream) {
    return stream_seek(stream, 0, StreamOffsetFromStart);
}

// A size of 1200 goes in chunks of 512, 512 and 176. If the second chunk comes up short the result
// is 512, although the streams may have moved further, so callers compare the result with the size
// they asked for instead of relying on the positions.
size_t stream_copy(Stream* from, Stream* to, size_t size) {
    vexo_check(from != nullptr);
    vexo_check(to != nullptr);
    auto* buffer = static_cast<uint8_t*>(std::malloc(kCopyChunk));
    size_t copied = 0;
    while(copied < size) {
        const size_t chunk = std::min(kCopyChunk, size - copied);
        if(stream_read(from, buffer, chunk) != chunk || stream_write(to, buffer, chunk) != chunk) {
            break;
        }
        copied += chunk;
    }
    std::free(buffer);
    return copied;
}

size_t stream_copy_full(Stream* from, Stream* to) {
    if(!stream_rewind(from) || !stream_rewind(to)) {
        return 0;
    }
    // The size is that of the source alone; a longer destination keeps its old bytes behind the
    // copy.
    return stream_copy(from, to, stream_size(from));
}
