#include "internal/log_outlet.h"

#include <core/base.h>
#include <core/kernel.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vexo_hal::log_outlet {

namespace {

struct Outlet {
    // Taken by every logging thread and the serial control's; only ever held for a write of
    // timeout 0.
    std::mutex mutex;
    VexoHalSerialHandle* handle = nullptr;
    Wake wake = nullptr;
    void* wake_context = nullptr;
    std::array<uint8_t, kHold> held{};
    size_t held_size = 0;
    uint8_t last_sent = '\n';
    // The next byte begins a line (of the log, not necessarily of what went out: a line that
    // lost its end leaves the port mid-line).
    bool at_line_start = true;
    // The current line lost a part: the rest of it goes too, up to its line end.
    bool dropping = false;
    uint32_t dropped_lines = 0;
    uint32_t progress_tick = 0;
    std::atomic<uint32_t> dropped_bytes{0};
};

Outlet outlet;

uint8_t tail_locked() {
    return outlet.held_size > 0 ? outlet.held[outlet.held_size - 1] : outlet.last_sent;
}

void send_held_locked() {
    if (outlet.held_size == 0) {
        return;
    }
    const size_t sent = vexo_hal_serial_tx(outlet.handle, outlet.held.data(), outlet.held_size, 0);
    if (sent == 0) {
        return;
    }
    outlet.last_sent = outlet.held[sent - 1];
    std::memmove(outlet.held.data(), outlet.held.data() + sent, outlet.held_size - sent);
    outlet.held_size -= sent;
    outlet.progress_tick = vexo_get_tick();
}

// Bytes that were checked to fit: straight onto the port when nothing waits before them.
void take_locked(const uint8_t* data, size_t size) {
    size_t sent = 0;
    const bool was_empty = outlet.held_size == 0;
    if (was_empty) {
        sent = vexo_hal_serial_tx(outlet.handle, data, size, 0);
        if (sent > 0) {
            outlet.last_sent = data[sent - 1];
        }
        outlet.progress_tick = vexo_get_tick();
    }
    std::memcpy(outlet.held.data() + outlet.held_size, data + sent, size - sent);
    outlet.held_size += size - sent;
    if (was_empty && outlet.held_size > 0) {
        outlet.wake(outlet.wake_context);
    }
}

void drop_locked(size_t size, bool ends_line) {
    outlet.dropped_bytes.fetch_add(static_cast<uint32_t>(size));
    outlet.dropping = !ends_line;
    outlet.at_line_start = ends_line;
    if (ends_line) {
        outlet.dropped_lines++;
    }
}

void drop_held_locked() {
    const auto* begin = outlet.held.data();
    const auto* end = begin + outlet.held_size;
    outlet.dropped_lines += static_cast<uint32_t>(std::count(begin, end, '\n'));
    // The line the hold ended in lost its beginning; what follows of it goes as well.
    outlet.dropping = outlet.held[outlet.held_size - 1] != '\n';
    outlet.at_line_start = !outlet.dropping;
    outlet.dropped_bytes.fetch_add(static_cast<uint32_t>(outlet.held_size));
    outlet.held_size = 0;
}

} // namespace

void attach(VexoHalSerialHandle* handle, Wake wake, void* wake_context) {
    std::lock_guard lock(outlet.mutex);
    outlet.handle = handle;
    outlet.wake = wake;
    outlet.wake_context = wake_context;
    outlet.held_size = 0;
    outlet.last_sent = '\n';
    outlet.at_line_start = true;
    outlet.dropping = false;
    outlet.progress_tick = vexo_get_tick();
}

void detach() {
    std::lock_guard lock(outlet.mutex);
    if (outlet.held_size > 0) {
        drop_held_locked();
    }
    outlet.dropping = false;
    outlet.handle = nullptr;
}

void write(const uint8_t* data, size_t size, void* context) {
    if (size == 0) {
        return;
    }
    std::lock_guard lock(outlet.mutex);
    if (outlet.handle == nullptr || outlet.handle != context) {
        return;
    }
    send_held_locked();
    const bool ends_line = data[size - 1] == '\n';
    if (outlet.dropping) {
        drop_locked(size, ends_line);
        return;
    }
    const bool line_start = outlet.at_line_start;
    char note[64];
    size_t note_size = 0;
    if (line_start && outlet.dropped_lines > 0) {
        // A line that lost its end left the port mid-line: the note starts a line of its own.
        const int n = std::snprintf(note, sizeof note, "%s\033[0;33m(%lu log lines dropped)\033[0m\r\n",
                                    tail_locked() == '\n' ? "" : "\r\n",
                                    static_cast<unsigned long>(outlet.dropped_lines));
        note_size = static_cast<size_t>(std::max(n, 0));
    }
    const size_t reserve = line_start ? kLineReserve : 0;
    if (outlet.held_size + note_size + size + reserve > kHold) {
        drop_locked(size, ends_line);
        return;
    }
    if (note_size > 0) {
        take_locked(reinterpret_cast<const uint8_t*>(note), note_size);
        outlet.dropped_lines = 0;
    }
    take_locked(data, size);
    outlet.at_line_start = ends_line;
}

uint32_t pump() {
    std::lock_guard lock(outlet.mutex);
    if (outlet.handle == nullptr || outlet.held_size == 0) {
        return VexoWaitForever;
    }
    send_held_locked();
    if (outlet.held_size == 0) {
        return VexoWaitForever;
    }
    if (vexo_get_tick() - outlet.progress_tick >= kStallMs) {
        drop_held_locked();
        return VexoWaitForever;
    }
    return kPumpMs;
}

void flush(uint32_t timeout_ms) {
    std::lock_guard lock(outlet.mutex);
    if (outlet.handle == nullptr) {
        return;
    }
    const uint32_t start = vexo_get_tick();
    for (;;) {
        send_held_locked();
        const uint32_t elapsed = vexo_get_tick() - start;
        if (elapsed >= timeout_ms) {
            return;
        }
        if (outlet.held_size == 0) {
            vexo_hal_serial_tx_wait_complete(outlet.handle, timeout_ms - elapsed);
            return;
        }
        vexo_hal_serial_tx_wait_complete(outlet.handle, std::min(kPumpMs, timeout_ms - elapsed));
    }
}

uint32_t dropped_bytes() {
    return outlet.dropped_bytes.load();
}

} // namespace vexo_hal::log_outlet
