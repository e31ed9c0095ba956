// Bring-up: the co-processor's reset, its presence on the flow-control line and the echo of the
// firmware's commit text, all within one budget.

#include "intercom_private.h"

#include <core/kernel.h>
#include <core/log.h>
#include <version.h>
#include <vexo_hal_power.h>

#include <cstring>

namespace {

// Waits for the co-processor to show itself on the flow-control line, then sends the commit text
// one character at a time and expects each back. Both steps count from the same start tick, so a
// slow presence leaves less time for the echo. Any step that runs out of time fails the whole
// bring-up.
constexpr const char* kTag = "IntercomSync";

uint32_t timeout_left(uint32_t start) {
    // Unsigned subtraction survives a tick wrap: start 0xFFFFFFF0 and now 0x10 give 32 elapsed,
    // 1968 left.
    const uint32_t elapsed = vexo_get_tick() - start;
    return elapsed >= INTERCOM_SYNC_BUDGET_MS ? 0 : INTERCOM_SYNC_BUDGET_MS - elapsed;
}

bool detect_presence(VexoHalSerialHandle* serial, uint32_t start) {
    int counter = 0;
    while (timeout_left(start) > 0) {
        bool detected = false;
        // The earliest success is the tenth sample in a row that reads low.
        counter = intercom_presence_step(counter, !vexo_hal_serial_get_pin_state(serial, VexoHalSerialPinCts), &detected);
        if (detected) {
            return true;
        }
        vexo_delay_ms(1);
    }
    return false;
}

bool echoed(VexoHalSerialHandle* serial, uint8_t expected, uint32_t start) {
    while (timeout_left(start) > 0) {
        if (!vexo_hal_serial_rx_available(serial)) {
            vexo_delay_ms(1);
            continue;
        }
        // Anything else is dropped: the co-processor's boot output, for instance.
        if (vexo_hal_serial_rx(serial) == expected) {
            return true;
        }
    }
    return false;
}

bool handshake(VexoHalSerialHandle* serial, uint32_t start) {
    const char* text = version_get_githash(version_get());
    for (size_t i = 0; text[i] != '\0'; ++i) {
        const auto character = static_cast<uint8_t>(text[i]);
        // Each character must have left the port and come back before the next is sent, so one
        // mismatch stops the text there.
        if (vexo_hal_serial_tx(serial, &character, 1, timeout_left(start)) != 1
            || !vexo_hal_serial_tx_wait_complete(serial, timeout_left(start)) || !echoed(serial, character, start)) {
            return false;
        }
    }
    return true;
}

} // namespace

int intercom_presence_step(int counter, bool cts_low, bool* detected) {
    // A high sample takes one step back instead of starting over: 9 and low gives 10, detected; 0
    // and high gives -1, stored as 0.
    const int sum = counter + (cts_low ? 1 : -1);
    *detected = sum > INTERCOM_PRESENCE_THRESHOLD;
    return sum < 0 ? 0 : sum;
}

bool intercom_sync_serial(VexoHalSerialHandle* serial) {
    const uint32_t start = vexo_get_tick();
    if (!detect_presence(serial, start)) {
        VEXO_LOG_E(kTag, "No presence signal from the other side");
        return false;
    }
    if (!handshake(serial, start)) {
        VEXO_LOG_E(kTag, "Handshake failure, possible version mismatch");
        return false;
    }
    return true;
}

bool intercom_startup_sequence(Intercom* instance) {
    // Raised before the reset and lowered after it, so that the flag covers the whole of the reset
    // call.
    instance->bringing_up.store(true);
    vexo_hal_power_reset_917(false);
    instance->bringing_up.store(false);
    return intercom_sync_serial(instance->serial);
}
