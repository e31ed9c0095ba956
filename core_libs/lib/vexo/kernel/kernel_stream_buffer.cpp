// Stream buffers: a byte ring for one writer and one reader. A blocked reader is woken once the
// trigger level is buffered; a blocked writer once there is room for all it wants to write.

#include "kernel_object.h"
#include "kernel_wait.h"

#include <algorithm>
#include <cstring>

namespace kernel {
namespace {

// Copies bytes through a ring in caller memory, with head marking the oldest byte and count the
// number stored. Unlike a direct handover, a wake here moves no data: the woken side checks its
// own condition again under the lock and then does its own copy. Both sides transfer what is
// possible and return that number, so callers must expect short results.
struct StreamBuffer {
    static constexpr uint32_t kMagic = 0x5354524Du;
    uint32_t magic = kMagic;
    Mutex lock;
    WaitList reader;
    WaitList writer;
    uint8_t* buffer;
    size_t size;
    size_t head = 0;
    size_t count = 0;
    size_t trigger;

    size_t write(const uint8_t* data, size_t length) {
        size_t n = std::min(length, size - count);
        size_t tail = (head + count) % size;
        // The copy is split where the ring ends. With size 8, head 5, count 2 and length 4, tail
        // is 7, so one byte goes to index 7 and three go to the start.
        size_t first = std::min(n, size - tail);
        std::memcpy(buffer + tail, data, first);
        std::memcpy(buffer, data + first, n - first);
        count += n;
        if (count >= trigger) reader.wake_one();
        return n;
    }

    size_t read(uint8_t* data, size_t length) {
        size_t n = std::min(length, count);
        size_t first = std::min(n, size - head);
        std::memcpy(data, buffer + head, first);
        std::memcpy(data + first, buffer, n - first);
        head = (head + n) % size;
        count -= n;
        // Any freed space wakes the writer, whose own condition decides whether there is enough
        // room yet.
        if (n > 0) writer.wake_one();
        return n;
    }
};

StreamBuffer* stream_from(const KernelStreamBuffer* handle) {
    return object_from<StreamBuffer>(handle);
}

size_t effective_trigger(size_t size, size_t trigger_level) {
    KERNEL_ASSERT(trigger_level <= size);
    // A level of 0 would be met by an empty buffer and release a blocked reader with nothing to
    // read, so it counts as 1. A level above the size could not be reached and is refused.
    return trigger_level == 0 ? 1 : trigger_level;
}

} // namespace
} // namespace kernel

using namespace kernel;

extern "C" {

KernelStreamBuffer* kernel_stream_buffer_create_static(KernelStreamBufferStatic* storage, size_t size,
                                                       size_t trigger_level, uint8_t* buffer) {
    KERNEL_ASSERT(buffer != nullptr && size > 0);
    auto* stream = object_construct<StreamBuffer>(storage);
    stream->buffer = buffer;
    stream->size = size;
    stream->trigger = effective_trigger(size, trigger_level);
    return reinterpret_cast<KernelStreamBuffer*>(stream);
}

void kernel_stream_buffer_delete(KernelStreamBuffer* handle) {
    StreamBuffer* stream = stream_from(handle);
    object_destroy(stream, [stream] { return stream->reader.empty() && stream->writer.empty(); });
}

size_t kernel_stream_buffer_send(KernelStreamBuffer* handle, const void* data, size_t length,
                                 uint32_t timeout) {
    StreamBuffer* stream = stream_from(handle);
    KERNEL_ASSERT(data != nullptr || length == 0);
    ObjectLock lock(stream->lock);
    // Capped at the size, as more room than that can never appear. Sending 20 bytes into a buffer
    // of 8 waits until it is empty, then writes 8 and returns 8.
    size_t required = std::min(length, stream->size);
    if (timeout != 0 && stream->size - stream->count < required) {
        KERNEL_ASSERT(stream->writer.empty());
        block_until(lock, stream->writer, deadline_after(timeout),
                    [&] { return stream->size - stream->count >= required; });
    }
    // Runs after a timeout too, writing whatever fits by then, possibly nothing.
    return stream->write(static_cast<const uint8_t*>(data), length);
}

size_t kernel_stream_buffer_receive(KernelStreamBuffer* handle, void* data, size_t length,
                                    uint32_t timeout) {
    StreamBuffer* stream = stream_from(handle);
    KERNEL_ASSERT(data != nullptr || length == 0);
    ObjectLock lock(stream->lock);
    // The trigger level matters only to a reader that found the buffer empty. With trigger 4 and 2
    // bytes stored, a receive returns those 2 at once; a blocked one returns them when its time
    // runs out.
    if (timeout != 0 && stream->count == 0) {
        KERNEL_ASSERT(stream->reader.empty());
        block_until(lock, stream->reader, deadline_after(timeout),
                    [&] { return stream->count >= stream->trigger; });
    }
    return stream->read(static_cast<uint8_t*>(data), length);
}

size_t kernel_stream_buffer_bytes_available(const KernelStreamBuffer* handle) {
    StreamBuffer* stream = stream_from(handle);
    LockGuard guard(stream->lock);
    return stream->count;
}

size_t kernel_stream_buffer_spaces_available(const KernelStreamBuffer* handle) {
    StreamBuffer* stream = stream_from(handle);
    LockGuard guard(stream->lock);
    return stream->size - stream->count;
}

bool kernel_stream_buffer_reset(KernelStreamBuffer* handle) {
    StreamBuffer* stream = stream_from(handle);
    LockGuard guard(stream->lock);
    // Refused while either side is blocked, so the ring is not emptied beneath a pending transfer.
    if (!stream->reader.empty() || !stream->writer.empty()) return false;
    stream->head = 0;
    stream->count = 0;
    return true;
}

void kernel_stream_buffer_set_trigger_level(KernelStreamBuffer* handle, size_t trigger_level) {
    StreamBuffer* stream = stream_from(handle);
    LockGuard guard(stream->lock);
    stream->trigger = effective_trigger(stream->size, trigger_level);
    // Lowering the level can satisfy a reader that is already asleep: with 3 bytes stored, going
    // from 5 to 2 must wake it, as no further write may come.
    if (stream->count >= stream->trigger) stream->reader.wake_one();
}

} // extern "C"
