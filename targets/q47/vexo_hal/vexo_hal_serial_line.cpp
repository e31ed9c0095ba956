// The serial lines on the board wire: data and credit in both directions, line errors from the
// board, and the CTS pin that holds a port's transmitter back.

#include "internal/serial.h"

#include "internal/gpio.h"
#include "internal/interrupt.h"
#include "internal/wire.h"
#include "vexo_hal_dma.h"
#include "vexo_hal_gpio.h"

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>

namespace vexo_hal::serial {

namespace {

// One entry per port, indexed by its id. The mutex in each entry guards that port's state, and the
// functions ending in _locked expect the caller to hold it already.
std::array<Line, VexoHalSerialIdMax> lines;

constexpr std::array<VexoHalInterruptId, VexoHalSerialIdMax> kUsartInterrupt = {
    VexoHalInterruptIdUsart1, VexoHalInterruptIdUsart2, VexoHalInterruptIdUsart3,
    VexoHalInterruptIdUart4,  VexoHalInterruptIdUart5,  VexoHalInterruptIdUsart6,
};

// Only USART1 has flow-control pins.
constexpr uint8_t kCtsPort = 1; // B
constexpr uint8_t kCtsPin = 4;

// A receiver grants again only once a worthwhile share of its buffer is free, so that a steady
// stream does not turn into one credit envelope per byte.
constexpr size_t kGrantStep = kRxBuffer / 4;

// A high level on the CTS pin means the other side is not ready. Ports other than USART1, and
// USART1 without CTS flow control, are never held back here.
bool cts_holds_back(VexoHalSerialId id, const Line& line) {
    if (id != VexoHalSerialIdUsart1 || (line.flow & VexoHalSerialHwFlowControlCts) == 0) {
        return false;
    }
    return vexo_hal_gpio_read(&gpio_usart1_cts);
}

void send_data(VexoHalSerialId id, const uint8_t* data, size_t size) {
    uint8_t out[BOARD_WIRE_MAX_ENVELOPE];
    wire::send(out, board_wire_encode_serial_data(out, sizeof out, static_cast<uint8_t>(id), data, size));
}

// Each wire bit is translated on its own, so one report can carry several errors at once.
uint8_t rx_events_of(uint8_t wire_errors) {
    uint8_t events = 0;
    events |= (wire_errors & BoardWireSerialErrorFrame) ? VexoHalSerialRxEventFrameError : 0;
    events |= (wire_errors & BoardWireSerialErrorNoise) ? VexoHalSerialRxEventNoiseError : 0;
    events |= (wire_errors & BoardWireSerialErrorParity) ? VexoHalSerialRxEventParityError : 0;
    events |= (wire_errors & BoardWireSerialErrorOverrun) ? VexoHalSerialRxEventOverrunError : 0;
    return events;
}

// Serial lines send the lowest bit first, so the masks look at the first data bits after the start
// bit. Start-bit mode needs a 1 there; falling-edge mode needs a 1 and then a 0. For example 0x55
// & 0x03 is 0x01 and matches, while 0x7F & 0x03 is 0x03 and does not.
bool abr_matches(uint8_t mode, uint8_t byte) {
    switch (mode) {
    case VexoHalSerialAutoBaudRateModeStartBit:
        return (byte & 0x01) != 0;
    case VexoHalSerialAutoBaudRateModeFallingEdge:
        return (byte & 0x03) == 0x01;
    case VexoHalSerialAutoBaudRateMode0x7FFrame:
        return byte == 0x7F;
    default:
        return byte == 0x55;
    }
}

void on_data(const BoardWireEnvelope& envelope) {
    const auto id = static_cast<VexoHalSerialId>(envelope.unit);
    Line& line = lines[id];
    bool dma_full = false;
    bool async = false;
    {
        std::lock_guard lock(line.mutex);
        size_t size = envelope.length;
        // With 100 bytes of credit outstanding, an envelope of 120 keeps its first 100 bytes,
        // loses the last 20 and records an overrun. The clamp also keeps the unsigned subtraction
        // below from wrapping.
        if (size > line.rx_outstanding) {
            // More than the credit allowed: a real receiver would overrun here.
            size = line.rx_outstanding;
            line.rx_errors |= VexoHalSerialRxEventOverrunError;
        }
        line.rx_outstanding -= static_cast<uint32_t>(size);
        // The credit was already deducted above, because the sender has spent it even when the
        // bytes are thrown away. A port that is on but does not receive gets new credit here, so
        // its sender does not stall.
        if (!line.initialised || !line.enabled || (line.direction & VexoHalSerialDirectionRx) == 0) {
            // Nobody listens on a port that is off; the bytes are lost on the line.
            grant_locked(id, line);
            return;
        }
        for (size_t i = 0; i < size; ++i) {
            const uint8_t byte = envelope.payload[i];
            // The matching byte only ends the detection; it is still queued as ordinary data
            // below.
            if (line.abr_armed && abr_matches(line.abr_mode, byte)) {
                line.abr_armed = false;
                line.abr_done = true;
            }
            line.rx.push_back(byte);
        }
        // DMA takes its share first. The receive interrupt is then raised only for bytes left in
        // the queue, and the grant counts the space that DMA has just freed.
        dma_full = fill_dma_locked(line);
        async = line.async_rx && !line.rx.empty();
        grant_locked(id, line);
        line.changed.notify_all();
    }
    // Raised with the mutex released, because the interrupt handlers take it themselves.
    if (dma_full) {
        raise_dma_rx(line);
    }
    if (async) {
        raise_async(id);
    }
}

// What may leave now leaves, after `change` opened the way (more credit, CTS low).
template <typename Change>
void pump_after(VexoHalSerialId id, Change change) {
    Line& line = lines[id];
    bool done = false;
    {
        std::lock_guard lock(line.mutex);
        // The change and the pump share one lock, so no other thread can send between the new
        // credit and its use.
        change(line);
        done = pump_locked(id, line);
        line.changed.notify_all();
    }
    if (done) {
        raise_dma_tx(line);
    }
}

void on_credit(const BoardWireEnvelope& envelope) {
    uint32_t bytes = 0;
    board_wire_decode_serial_credit(&envelope, &bytes);
    pump_after(static_cast<VexoHalSerialId>(envelope.unit), [bytes](Line& line) { line.tx_credit += bytes; });
}

void on_error(const BoardWireEnvelope& envelope) {
    const auto id = static_cast<VexoHalSerialId>(envelope.unit);
    Line& line = lines[id];
    uint8_t errors = 0;
    board_wire_decode_serial_error(&envelope, &errors);
    bool async = false;
    {
        std::lock_guard lock(line.mutex);
        if (!line.initialised) {
            return;
        }
        // Errors add up until the receive interrupt reports them, even while nobody has asked for
        // error events yet.
        line.rx_errors |= rx_events_of(errors);
        async = line.async_rx && line.async_errors;
    }
    if (async) {
        raise_async(id);
    }
}

// The port's CTS interrupt: the owner reads the pin as it stands when the handler runs.
void cts_isr(void* context) {
    Line& line = *static_cast<Line*>(context);
    VexoHalSerialCtsCallback callback = nullptr;
    void* callback_context = nullptr;
    VexoHalSerialHandle* handle = nullptr;
    {
        // The callback and its context are copied under the mutex but called without it, so the
        // callback may use serial functions that lock the same line.
        std::lock_guard lock(line.mutex);
        callback = line.cts_callback;
        callback_context = line.cts_callback_context;
        handle = line.handle;
    }
    if (callback != nullptr) {
        callback(handle, callback_context);
    }
}

void on_pin_level(uint8_t port, uint8_t pin, bool level) {
    if (port != kCtsPort || pin != kCtsPin) {
        return;
    }
    Line& line = lines[VexoHalSerialIdUsart1];
    bool watched = false;
    {
        std::lock_guard lock(line.mutex);
        watched = line.cts_callback != nullptr;
    }
    // Both edges reach the owner, so it learns when the line is held as well as when it is let go.
    if (watched) {
        kernel_isr_post(static_cast<int>(interrupt::kExternalBase + interrupt::irq_of(kUsartInterrupt[VexoHalSerialIdUsart1])),
                        cts_isr, &line);
    }
    // Only a low level opens the way. There is nothing to change in the line's state, since the
    // pump reads the pin itself.
    if (!level) {
        pump_after(VexoHalSerialIdUsart1, [](Line&) {});
    }
}

} // namespace

Line& line(VexoHalSerialId id) {
    return lines[id];
}

VexoHalInterruptId usart_interrupt(VexoHalSerialId id) {
    return kUsartInterrupt[id];
}

// Sends what credit and CTS permit, the FIFO first and then the DMA buffer. True means that a DMA
// transfer has just finished; the caller must then call raise_dma_tx after releasing the mutex.
bool pump_locked(VexoHalSerialId id, Line& line) {
    if (!line.enabled || (line.direction & VexoHalSerialDirectionTx) == 0) {
        return false;
    }
    // Without a board the line goes nowhere, and nothing holds it back.
    const bool board = wire::connected();
    // Asked again before each envelope, as credit shrinks and the pin may change. With 100 bytes
    // of credit, a payload limit above that and 250 bytes queued, 100 leave and 150 wait for the
    // next credit.
    const auto allowed = [&]() -> size_t {
        if (!board) {
            return std::numeric_limits<size_t>::max();
        }
        if (cts_holds_back(id, line)) {
            return 0;
        }
        return static_cast<size_t>(std::min<uint64_t>(line.tx_credit, BOARD_WIRE_MAX_PAYLOAD));
    };
    for (size_t n; !line.tx_fifo.empty() && (n = std::min(line.tx_fifo.size(), allowed())) > 0;) {
        send_data(id, line.tx_fifo.data(), n);
        line.tx_fifo.erase(line.tx_fifo.begin(), line.tx_fifo.begin() + static_cast<long>(n));
        // Without a board the credit stays untouched, since n is then not bounded by it and the
        // subtraction could wrap.
        line.tx_credit -= board ? n : 0;
    }
    // DMA data waits until the FIFO is empty, so polled bytes queued earlier keep their place in
    // front.
    if (!line.tx_fifo.empty() || !line.dma_tx_active) {
        return false;
    }
    for (size_t n; line.dma_tx_done < line.dma_tx_size
         && (n = std::min(line.dma_tx_size - line.dma_tx_done, allowed())) > 0;) {
        send_data(id, line.dma_tx + line.dma_tx_done, n);
        line.dma_tx_done += n;
        line.tx_credit -= board ? n : 0;
    }
    // An unfinished transfer stays active, and dma_tx_done marks where the next pump goes on.
    if (line.dma_tx_done < line.dma_tx_size) {
        return false;
    }
    // Cleared before reporting, so each transfer yields one completion.
    line.dma_tx_active = false;
    return true;
}

// Moves queued bytes into the DMA buffer and returns true once, when it becomes full. Bytes beyond
// its size stay in the queue.
bool fill_dma_locked(Line& line) {
    if (!line.dma_rx_active) {
        return false;
    }
    while (line.dma_rx_done < line.dma_rx_size && !line.rx.empty()) {
        line.dma_rx[line.dma_rx_done++] = line.rx.front();
        line.rx.pop_front();
    }
    if (line.dma_rx_done < line.dma_rx_size) {
        return false;
    }
    line.dma_rx_active = false;
    return true;
}

void grant_locked(VexoHalSerialId id, Line& line) {
    if (!line.initialised || !line.enabled) {
        return;
    }
    // Bytes promised but not yet arrived count as used, so queue and outstanding credit together
    // fit the buffer.
    const size_t used = line.rx.size() + line.rx_outstanding;
    const size_t room = used < kRxBuffer ? kRxBuffer - used : 0;
    // If the buffer were 1024 and the step 256, 700 queued and 200 outstanding would leave 124,
    // too little to grant yet. With nothing outstanding even a small room is granted, or the
    // sender could wait forever.
    if (room == 0 || (room < kGrantStep && line.rx_outstanding > 0)) {
        return;
    }
    line.rx_outstanding += static_cast<uint32_t>(room);
    uint8_t out[BOARD_WIRE_HEADER_SIZE + 4];
    wire::send(out, board_wire_encode_serial_credit(out, sizeof out, static_cast<uint8_t>(id), static_cast<uint32_t>(room)));
}

void report_config_locked(VexoHalSerialId id, const Line& line) {
    // Indexed by the data-bits setting, so 0, 1 and 2 are reported as 7, 8 and 9 bits.
    static constexpr uint8_t kDataBits[] = {7, 8, 9};
    BoardWireSerialConfig config{};
    config.baud_rate = vexo_hal_serial_get_baud_rate(line.handle);
    config.data_bits = kDataBits[line.data_bits];
    config.parity = line.parity;
    config.stop_bits = line.stop_bits;
    config.enabled = line.enabled;
    uint8_t out[BOARD_WIRE_HEADER_SIZE + 8];
    wire::send(out, board_wire_encode_serial_config(out, sizeof out, static_cast<uint8_t>(id), &config));
}

void raise_dma_tx(Line& line) {
    // Until DMA is set up the channel number means nothing, so no interrupt is raised.
    if (line.dma_ready) {
        interrupt::raise(vexo_hal_dma_get_gpdma_interrupt_id(line.dma_tx_channel));
    }
}

void raise_dma_rx(Line& line) {
    if (line.dma_ready) {
        interrupt::raise(vexo_hal_dma_get_gpdma_interrupt_id(line.dma_rx_channel));
    }
}

void raise_async(VexoHalSerialId id) {
    interrupt::raise(kUsartInterrupt[id]);
}

void attach_to_wire() {
    // The handlers serve all ports, so they are registered once however often this is called.
    static std::once_flag once;
    std::call_once(once, [] {
        wire::set_handler(BoardWireKindSerialData, on_data);
        wire::set_handler(BoardWireKindSerialCredit, on_credit);
        wire::set_handler(BoardWireKindSerialError, on_error);
        gpio::set_level_observer(on_pin_level);
    });
}

} // namespace vexo_hal::serial
