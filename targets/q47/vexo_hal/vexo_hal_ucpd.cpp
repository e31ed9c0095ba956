/*
 * Passes CC levels, Power Delivery messages and hard resets between the board wire and the
 * caller's callbacks. Wire handlers record what arrives in one mutex-guarded port state and raise
 * the UCPD1 interrupt, whose handler drains that state and makes the callbacks. Sending goes
 * straight to the wire, and its completion comes back through the same interrupt. CC levels are
 * followed from early start-up, while messages and hard resets are dropped until the port is
 * started.
 */
#include "vexo_hal_ucpd.h"

#include "internal/interrupt.h"
#include "internal/wire.h"

#include <core/check.h>
#include <core/log.h>

#include <array>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

constexpr const char* kTag = "VexoHalUcpd";
// Messages the port holds for its interrupt; the device holds one, but the host's reader may
// bring several before the interrupt runs. Beyond this they are lost, as on an overrun.
constexpr size_t kRxDepth = 8;

struct RxMessage {
    uint8_t ordered_set;
    bool error;
    uint8_t size;
    std::array<uint8_t, BOARD_WIRE_PD_MESSAGE_MAX> data;
};

struct Port {
    std::mutex mutex;
    bool started = false;
    // Written before `started` is set and not replaced afterwards, so the interrupt handler reads
    // them without the mutex.
    VexoHalUcpdCallbacks callbacks{};
    void* context = nullptr;
    uint8_t cc1 = 0;
    uint8_t cc2 = 0;
    // Works as a one-shot: reporting a change turns it off until the caller enables CC events
    // again.
    bool detectors_on = true;
    // Set even before start or with the detectors off, so the change is held until it can be
    // reported.
    bool cc_changed = false;
    uint8_t line = 0;
    std::deque<RxMessage> rx;
    // Counts rather than flags, so several events before the interrupt runs still get one callback
    // each.
    uint32_t hard_resets = 0;
    uint32_t transmitted = 0;
};

Port port;

void raise() {
    vexo_hal::interrupt::raise(VexoHalInterruptIdUCPD1);
}

// Handles one event per pass until nothing is left, so one run may serve several raises and a
// later one may find nothing. The order is CC change, finished transmissions, hard resets, then
// messages: with one transmission and two messages waiting, `transmitted` comes first, then the
// messages in arrival order.
void isr(void*) {
    for (;;) {
        bool cc = false;
        uint8_t cc1 = 0;
        uint8_t cc2 = 0;
        bool have_rx = false;
        RxMessage message{};
        bool hard_reset = false;
        bool transmitted = false;
        {
            // Held only while picking the event. The callbacks run without it because they may
            // call functions such as vexo_hal_ucpd_transmit, which lock this non-recursive mutex.
            std::lock_guard guard(port.mutex);
            if (port.cc_changed && port.detectors_on) {
                port.cc_changed = false;
                port.detectors_on = false;
                cc = true;
                cc1 = port.cc1;
                cc2 = port.cc2;
            } else if (port.transmitted > 0) {
                port.transmitted--;
                transmitted = true;
            } else if (port.hard_resets > 0) {
                port.hard_resets--;
                hard_reset = true;
            } else if (!port.rx.empty()) {
                message = port.rx.front();
                port.rx.pop_front();
                have_rx = true;
            } else {
                return;
            }
        }
        if (cc) {
            port.callbacks.cc_event(cc1, cc2, port.context);
        } else if (transmitted) {
            port.callbacks.transmitted(port.context);
        } else if (hard_reset) {
            port.callbacks.hard_reset(port.context);
        } else if (have_rx) {
            // The data points into a local copy, so it is valid only during the callback.
            port.callbacks.received(message.ordered_set, message.data.data(), message.size, message.error, port.context);
        }
    }
}

void on_cc(const BoardWireEnvelope& envelope) {
    uint8_t cc1 = 0;
    uint8_t cc2 = 0;
    if (!board_wire_decode_pd_cc(&envelope, &cc1, &cc2)) {
        return;
    }
    bool report = false;
    {
        std::lock_guard guard(port.mutex);
        // Repeated levels are ignored. Levels that change and return before the interrupt runs
        // still count as a change, reported with the latest values.
        if (cc1 != port.cc1 || cc2 != port.cc2) {
            port.cc1 = cc1;
            port.cc2 = cc2;
            port.cc_changed = true;
            report = port.started && port.detectors_on;
        }
    }
    if (report) {
        raise();
    }
}

void on_message(const BoardWireEnvelope& envelope) {
    BoardWirePdMessage message{};
    if (!board_wire_decode_pd_message(&envelope, &message)) {
        return;
    }
    {
        std::lock_guard guard(port.mutex);
        // Nothing is queued before start or with no line armed. With eight messages waiting, the
        // ninth is dropped and the older ones stay.
        if (!port.started || port.line == 0 || port.rx.size() >= kRxDepth) {
            return;
        }
        RxMessage rx{};
        rx.ordered_set = message.ordered_set;
        rx.error = (message.flags & BOARD_WIRE_PD_FLAG_DAMAGED) != 0;
        rx.size = static_cast<uint8_t>(message.size);
        std::memcpy(rx.data.data(), message.data, message.size);
        port.rx.push_back(rx);
    }
    raise();
}

// Unlike a message, a hard reset is accepted with no line armed.
void on_hard_reset(const BoardWireEnvelope&) {
    {
        std::lock_guard guard(port.mutex);
        if (!port.started) {
            return;
        }
        port.hard_resets++;
    }
    raise();
}

void send_receiver(uint8_t line) {
    uint8_t bytes[16];
    const size_t size = board_wire_encode_pd_receiver(bytes, sizeof bytes, line);
    vexo_check(size != 0);
    vexo_hal::wire::send(bytes, size);
}

} // namespace

extern "C" {

// Only the CC handler is set here; the other two wait until start has installed the interrupt
// handler.
void vexo_hal_ucpd_init_early(void) {
    vexo_hal::wire::set_handler(BoardWireKindPdCc, on_cc);
}

void vexo_hal_ucpd_start(const VexoHalUcpdCallbacks* callbacks, void* context) {
    vexo_check(callbacks != nullptr && callbacks->cc_event != nullptr && callbacks->received != nullptr &&
               callbacks->hard_reset != nullptr && callbacks->transmitted != nullptr);
    {
        std::lock_guard guard(port.mutex);
        vexo_check(!port.started);
        port.callbacks = *callbacks;
        port.context = context;
        port.detectors_on = true;
        port.line = 0;
    }
    vexo_hal_interrupt_set_isr_ex(VexoHalInterruptIdUCPD1, VexoHalInterruptPriorityHighest, isr, nullptr);
    vexo_hal::wire::set_handler(BoardWireKindPdMessage, on_message);
    vexo_hal::wire::set_handler(BoardWireKindPdHardReset, on_hard_reset);
    {
        std::lock_guard guard(port.mutex);
        // Set last, once the callbacks, interrupt and wire handlers are in place; until then the
        // wire handlers raise nothing. A CC change noted earlier is delivered with the next
        // interrupt or by vexo_hal_ucpd_enable_cc_events.
        port.started = true;
    }
    send_receiver(0);
    VEXO_LOG_I(kTag, "Init OK");
}

void vexo_hal_ucpd_read_cc(uint8_t* cc1, uint8_t* cc2) {
    vexo_check(cc1 != nullptr && cc2 != nullptr);
    std::lock_guard guard(port.mutex);
    *cc1 = port.cc1;
    *cc2 = port.cc2;
}

void vexo_hal_ucpd_enable_cc_events(void) {
    bool report = false;
    {
        std::lock_guard guard(port.mutex);
        port.detectors_on = true;
        report = port.started && port.cc_changed;
    }
    if (report) {
        raise();
    }
}

void vexo_hal_ucpd_select_line(uint8_t line) {
    vexo_check(line <= 2);
    {
        std::lock_guard guard(port.mutex);
        port.line = line;
        if (line == 0) {
            port.rx.clear();
        }
    }
    send_receiver(line);
}

void vexo_hal_ucpd_transmit(uint8_t ordered_set, const uint8_t* data, size_t size) {
    const BoardWirePdMessage message = {ordered_set, 0, data, size};
    uint8_t bytes[BOARD_WIRE_HEADER_SIZE + 2 + BOARD_WIRE_PD_MESSAGE_MAX];
    const size_t encoded = board_wire_encode_pd_message(bytes, sizeof bytes, &message);
    vexo_check(encoded != 0);
    vexo_hal::wire::send(bytes, encoded);
    {
        std::lock_guard guard(port.mutex);
        // Counted once the bytes were handed to the wire, so `transmitted` says nothing about the
        // other side having received them.
        port.transmitted++;
    }
    raise();
}

} // extern "C"
