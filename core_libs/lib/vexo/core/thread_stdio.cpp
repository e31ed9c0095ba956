// Standard output and input of a thread. Output is assembled into whole lines so that a sink
// (the log, a command-line connection) receives each line in one write.

#include <core/thread.h>

#include <core/check.h>
#include <core/log.h>
#include <core/string.h>
#include <core/thread_private.h>

#include <algorithm>
#include <cstring>

namespace {

// The public functions below all get their record here, so a thread reaches only its own buffers
// and callbacks; a caller without a record crashes.
VexoThread* current_with_stdio() {
    VexoThread* thread = vexo_thread_get_current();
    vexo_check(thread != nullptr);
    return thread;
}

// Without a write callback the text goes to the log. The callback's result is ignored, so a short
// write is not retried.
void sink_write(VexoThread* thread, const char* data, size_t size) {
    if (thread->output.write_callback != nullptr) {
        thread->output.write_callback(data, size, thread->output.context);
    } else {
        vexo_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

void append(VexoThread* thread, const char* data, size_t size) {
    for (size_t i = 0; i < size; ++i) vexo_string_push_back(thread->output.buffer, data[i]);
}

// An empty buffer returns early, so the sink gets no zero-length write from here. The buffer is
// reset only after the sink returns, because the sink reads straight from its storage.
void flush(VexoThread* thread) {
    VexoString* buffer = thread->output.buffer;
    if (vexo_string_empty(buffer)) return;
    sink_write(thread, vexo_string_get_cstr(buffer), vexo_string_size(buffer));
    vexo_string_reset(buffer);
}

const char* last_newline(const char* data, size_t size) {
    return static_cast<const char*>(memrchr(data, '\n', size));
}

} // namespace

extern "C" {

size_t vexo_thread_stdout_write(const char* data, size_t size) {
    VexoThread* thread = current_with_stdio();
    // A null pointer or zero size acts as a flush: it sends out the unfinished line and reports 0
    // bytes.
    if (data == nullptr || size == 0) {
        flush(thread);
        return 0;
    }
    const char* rest = data;
    size_t rest_size = size;
    // A line begun by earlier writes is completed in the buffer and leaves as one write.
    if (!vexo_string_empty(thread->output.buffer)) {
        const char* newline = static_cast<const char*>(std::memchr(data, '\n', size));
        if (newline == nullptr) {
            append(thread, data, size);
            return size;
        }
        // The + 1 takes in the newline itself. With "ab" buffered, writing "c\nde\nfg" (7 bytes)
        // gives head 2 and sends "abc\n"; of the 5 bytes left, "de\n" goes directly to the sink
        // and "fg" stays buffered.
        const size_t head = static_cast<size_t>(newline - data) + 1;
        append(thread, data, head);
        flush(thread);
        rest += head;
        rest_size -= head;
    }
    // Whole lines go straight through; an unfinished tail waits for its line end.
    if (const char* newline = rest_size > 0 ? last_newline(rest, rest_size) : nullptr) {
        const size_t lines = static_cast<size_t>(newline - rest) + 1;
        sink_write(thread, rest, lines);
        rest += lines;
        rest_size -= lines;
    }
    append(thread, rest, rest_size);
    return size;
}

// The thread body calls this after the thread's callback returns, so a last line without a newline
// still reaches the sink.
int32_t vexo_thread_stdout_flush(void) {
    flush(current_with_stdio());
    return 0;
}

void vexo_thread_set_stdout_callback(VexoThreadStdoutWriteCallback callback, void* context) {
    VexoThread* thread = current_with_stdio();
    // Text buffered so far belongs to the old sink, so it must leave before the callback and
    // context change.
    flush(thread);
    thread->output.write_callback = callback;
    thread->output.context = context;
}

void vexo_thread_set_stdin_callback(VexoThreadStdinReadCallback callback, void* context) {
    VexoThread* thread = current_with_stdio();
    thread->input.read_callback = callback;
    thread->input.context = context;
}

// Unread bytes take the front of the buffer and the callback fills what remains: with 3 unread and
// size 8, it gets buffer + 3 and room for 5. Without a callback only unread bytes are returned,
// possibly 0.
size_t vexo_thread_stdin_read(char* buffer, size_t size, VexoWait timeout) {
    VexoThread* thread = current_with_stdio();
    VexoString* unread = thread->input.unread_buffer;
    const size_t from_unread = std::min(size, vexo_string_size(unread));
    size_t from_callback = 0;
    if (thread->input.read_callback != nullptr) {
        from_callback = thread->input.read_callback(
            buffer + from_unread, size - from_unread, timeout, thread->input.context);
    }
    if (from_unread > 0) {
        std::memcpy(buffer, vexo_string_get_cstr(unread), from_unread);
        vexo_string_right(unread, from_unread);
    }
    return from_unread + from_callback;
}

} // extern "C"
