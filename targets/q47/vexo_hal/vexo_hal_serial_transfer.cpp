// Moving bytes: polled output and input, the port's receive interrupt, DMA in both directions
// and automatic baud-rate detection.

#include "vexo_hal_serial.h"

#include "internal/serial.h"
#include "vexo_hal_dma.h"

#include <core/base.h>
#include <core/check.h>

#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

using vexo_hal::serial::Line;
using Clock = std::chrono::steady_clock;

// Turns a handle into its line and stops the system on a null, out-of-range or uninitialised one.
// The mutex is free again on return, so callers lock it themselves; calling this with the line
// already locked would deadlock.
Line& line_of(VexoHalSerialHandle* handle) {
    if (handle == nullptr) {
        vexo_crash("Serial: handle is NULL");
    }
    vexo_check(static_cast<unsigned>(handle->id) < VexoHalSerialIdMax);
    Line& line = vexo_hal::serial::line(handle->id);
    std::lock_guard lock(line.mutex);
    if (!line.initialised) {
        vexo_crash("Serial: handle is not initialized");
    }
    return line;
}

// Waits on the line's condition until `done` holds; false at the deadline. VexoWaitForever waits
// without one, 0 does not wait.
template <typename Done>
bool wait_for(Line& line, std::unique_lock<std::mutex>& lock, uint32_t timeout_ms, Done done) {
    if (timeout_ms == VexoWaitForever) {
        line.changed.wait(lock, done);
        return true;
    }
    // The result is the condition's value at the end, so a condition that becomes true right at
    // the deadline still counts as success.
    return line.changed.wait_until(lock, Clock::now() + std::chrono::milliseconds(timeout_ms), done);
}

// Runs for the port's receive interrupt. It only announces waiting data and leaves the bytes
// queued; the callback fetches them with vexo_hal_serial_rx.
void usart_isr(void* context) {
    Line& line = *static_cast<Line*>(context);
    uint32_t events = 0;
    VexoHalSerialRxCallback callback = nullptr;
    void* callback_context = nullptr;
    VexoHalSerialHandle* handle = nullptr;
    {
        std::lock_guard lock(line.mutex);
        // An interrupt raised just before reception was stopped can still arrive here, and is
        // ignored.
        if (!line.async_rx) {
            return;
        }
        events |= line.rx.empty() ? 0 : VexoHalSerialRxEventData;
        if (line.async_errors) {
            events |= line.rx_errors;
            // Reported errors are cleared under the same lock that read them, so an error arriving
            // later is kept for the next interrupt.
            line.rx_errors = 0;
        }
        callback = line.rx_callback;
        callback_context = line.rx_callback_context;
        handle = line.handle;
    }
    // The bytes may have been read between the raise and this handler. With no events left the
    // callback is not bothered.
    if (events != 0 && callback != nullptr) {
        callback(handle, events, callback_context);
    }
}

// The owner's callbacks as they stand when the interrupt comes.
struct Callbacks {
    VexoHalSerialHandle* handle;
    VexoHalSerialRxCallback rx;
    void* rx_context;
    VexoHalSerialTxCallback tx;
    void* tx_context;
};

// Copies each callback together with its context under one lock, so a handler never pairs a new
// function with an old context.
Callbacks callbacks_of(Line& line) {
    std::lock_guard lock(line.mutex);
    return {line.handle, line.rx_callback, line.rx_callback_context, line.tx_callback, line.tx_callback_context};
}

void dma_tx_isr(void* context) {
    const Callbacks callbacks = callbacks_of(*static_cast<Line*>(context));
    if (callbacks.tx != nullptr) {
        callbacks.tx(callbacks.handle, VexoHalSerialTxEventComplete, callbacks.tx_context);
    }
}

// A full DMA buffer is reported through the same receive callback, with the same data event, as
// the port's receive interrupt.
void dma_rx_isr(void* context) {
    const Callbacks callbacks = callbacks_of(*static_cast<Line*>(context));
    if (callbacks.rx != nullptr) {
        callbacks.rx(callbacks.handle, VexoHalSerialRxEventData, callbacks.rx_context);
    }
}

} // namespace

extern "C" {

// Returns how many bytes the FIFO accepted, which may still be waiting for credit. With room for 2
// bytes and a timeout of 0, a write of 5 returns 2 even if the pump then empties the FIFO.
size_t vexo_hal_serial_tx(VexoHalSerialHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout_ms) {
    Line& line = line_of(handle);
    vexo_check(buffer != nullptr && size > 0);
    size_t written = 0;
    std::unique_lock lock(line.mutex);
    // Fixed once before the loop, so the timeout covers the whole write and not each wait. Waiting
    // forever adds 0 here, as the deadline is then unused.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms == VexoWaitForever ? 0 : timeout_ms);
    for (;;) {
        // The minimum keeps the subtraction from wrapping if the FIFO ever holds more than its
        // nominal size.
        const size_t room = vexo_hal::serial::kTxFifo - std::min(line.tx_fifo.size(), vexo_hal::serial::kTxFifo);
        const size_t n = std::min(room, size - written);
        line.tx_fifo.insert(line.tx_fifo.end(), buffer + written, buffer + written + n);
        written += n;
        const bool done = vexo_hal::serial::pump_locked(handle->id, line);
        // Emptying the FIFO can also let a pending DMA transfer finish. The mutex is dropped for
        // the raise, so the room is worked out afresh on the next pass.
        if (done) {
            lock.unlock();
            vexo_hal::serial::raise_dma_tx(line);
            lock.lock();
        }
        if (written == size || timeout_ms == 0 || !line.initialised) {
            break;
        }
        const auto has_room = [&] { return line.tx_fifo.size() < vexo_hal::serial::kTxFifo || !line.initialised; };
        if (timeout_ms == VexoWaitForever) {
            line.changed.wait(lock, has_room);
        } else if (!line.changed.wait_until(lock, deadline, has_room)) {
            break;
        }
    }
    return written;
}

// Watches only the FIFO; a DMA transfer may still be under way when this returns true.
bool vexo_hal_serial_tx_wait_complete(VexoHalSerialHandle* handle, uint32_t timeout_ms) {
    Line& line = line_of(handle);
    std::unique_lock lock(line.mutex);
    return wait_for(line, lock, timeout_ms, [&] { return line.tx_fifo.empty(); });
}

bool vexo_hal_serial_rx_available(VexoHalSerialHandle* handle) {
    Line& line = line_of(handle);
    std::lock_guard lock(line.mutex);
    return !line.rx.empty();
}

uint8_t vexo_hal_serial_rx(VexoHalSerialHandle* handle) {
    Line& line = line_of(handle);
    std::lock_guard lock(line.mutex);
    // An empty queue gives 0, which looks the same as a received zero byte, so ask
    // vexo_hal_serial_rx_available first.
    if (line.rx.empty()) {
        return 0;
    }
    const uint8_t byte = line.rx.front();
    line.rx.pop_front();
    // Taking a byte frees space, which may be enough to grant the sender more credit.
    vexo_hal::serial::grant_locked(handle->id, line);
    return byte;
}

void vexo_hal_serial_set_rx_callback(VexoHalSerialHandle* handle, VexoHalSerialRxCallback callback, void* context) {
    Line& line = line_of(handle);
    std::lock_guard lock(line.mutex);
    line.rx_callback = callback;
    line.rx_callback_context = context;
}

void vexo_hal_serial_set_tx_callback(VexoHalSerialHandle* handle, VexoHalSerialTxCallback callback, void* context) {
    Line& line = line_of(handle);
    std::lock_guard lock(line.mutex);
    line.tx_callback = callback;
    line.tx_callback_context = context;
}

// While the callback is null, changes of the CTS pin post no interrupt.
void vexo_hal_serial_set_cts_callback(VexoHalSerialHandle* handle, VexoHalSerialCtsCallback callback, void* context) {
    Line& line = line_of(handle);
    std::lock_guard lock(line.mutex);
    line.cts_callback = callback;
    line.cts_callback_context = context;
}

void vexo_hal_serial_async_rx_start(VexoHalSerialHandle* handle, bool report_errors) {
    Line& line = line_of(handle);
    // The handler is installed before async_rx is set, so data arriving from then on finds it in
    // place.
    vexo_hal_interrupt_set_isr(vexo_hal::serial::usart_interrupt(handle->id), usart_isr, &line);
    bool pending = false;
    {
        std::lock_guard lock(line.mutex);
        line.async_rx = true;
        line.async_errors = report_errors;
        // Bytes and errors that came before the start raised no interrupt, so one is raised now;
        // otherwise they would sit unnoticed until more data arrived.
        pending = !line.rx.empty() || (report_errors && line.rx_errors != 0);
    }
    if (pending) {
        vexo_hal::serial::raise_async(handle->id);
    }
}

void vexo_hal_serial_async_rx_stop(VexoHalSerialHandle* handle) {
    Line& line = line_of(handle);
    {
        std::lock_guard lock(line.mutex);
        // The flags go first, so no new receive interrupt is raised while the handler is being
        // removed.
        line.async_rx = false;
        line.async_errors = false;
    }
    vexo_hal_interrupt_set_isr(vexo_hal::serial::usart_interrupt(handle->id), nullptr, nullptr);
}

void vexo_hal_serial_dma_init(VexoHalSerialHandle* handle) {
    Line& line = line_of(handle);
    // Setting DMA up twice stops the system, as does running out of channels.
    vexo_check(!line.dma_ready.load());
    uint32_t tx = 0;
    uint32_t rx = 0;
    vexo_check(vexo_hal_dma_allocate_gpdma_channel(&tx));
    vexo_check(vexo_hal_dma_allocate_gpdma_channel(&rx));
    vexo_hal_interrupt_set_isr_ex(
        vexo_hal_dma_get_gpdma_interrupt_id(tx), VexoHalInterruptPriorityHigh, dma_tx_isr, &line);
    vexo_hal_interrupt_set_isr_ex(
        vexo_hal_dma_get_gpdma_interrupt_id(rx), VexoHalInterruptPriorityHigh, dma_rx_isr, &line);
    {
        std::lock_guard lock(line.mutex);
        line.dma_tx_channel = tx;
        line.dma_rx_channel = rx;
    }
    // Set last, because the raise functions test this flag without the mutex and then use the
    // channel numbers.
    line.dma_ready.store(true);
}

// Returns without waiting. The buffer is read in place as credit arrives, so it must stay valid
// and unchanged until the complete event.
void vexo_hal_serial_dma_tx(VexoHalSerialHandle* handle, const uint8_t* buffer, size_t size) {
    Line& line = line_of(handle);
    vexo_check(buffer != nullptr && size > 0);
    vexo_check(line.dma_ready.load());
    bool done = false;
    {
        std::lock_guard lock(line.mutex);
        line.dma_tx = buffer;
        line.dma_tx_size = size;
        line.dma_tx_done = 0;
        line.dma_tx_active = true;
        done = vexo_hal::serial::pump_locked(handle->id, line);
    }
    if (done) {
        vexo_hal::serial::raise_dma_tx(line);
    }
}

void vexo_hal_serial_dma_rx_start(VexoHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    Line& line = line_of(handle);
    vexo_check(buffer != nullptr && size > 0);
    vexo_check(line.dma_ready.load());
    bool full = false;
    {
        std::lock_guard lock(line.mutex);
        line.dma_rx = buffer;
        line.dma_rx_size = size;
        line.dma_rx_done = 0;
        line.dma_rx_active = true;
        // Bytes already queued go into the buffer first, so a small transfer can be full before
        // this returns. Draining the queue may also free room for the credit granted next.
        full = vexo_hal::serial::fill_dma_locked(line);
        vexo_hal::serial::grant_locked(handle->id, line);
    }
    if (full) {
        vexo_hal::serial::raise_dma_rx(line);
    }
}

bool vexo_hal_serial_set_auto_baud_rate(
    VexoHalSerialHandle* handle, VexoHalSerialAutoBaudRateMode mode, uint32_t timeout_ms) {
    Line& line = line_of(handle);
    vexo_check(static_cast<unsigned>(mode) <= VexoHalSerialAutoBaudRateMode0x55Frame);
    std::unique_lock lock(line.mutex);
    line.abr_mode = mode;
    line.abr_done = false;
    // Only bytes arriving from now on are compared; those already queued are not looked at again.
    // This function reports the detection but leaves the baud rate alone.
    line.abr_armed = true;
    const bool detected = wait_for(line, lock, timeout_ms, [&] { return line.abr_done || !line.initialised; });
    line.abr_armed = false;
    // The wait also ends when the port is de-initialised, so abr_done has to confirm a real match.
    return detected && line.abr_done;
}

} // extern "C"
