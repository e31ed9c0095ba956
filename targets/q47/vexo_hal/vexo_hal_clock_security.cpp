// The clock-security detectors: the 16 MHz crystal's reports through the non-maskable interrupt,
// the 32.768 kHz crystal's through the tamper line. On the host the board says when a crystal
// fails (a control command); the handlers are those of the device.

#include "internal/interrupt.h"
#include "internal/wire.h"
#include "vexo_hal_power.h"

#include <core/log.h>
#include <kernel/kernel.h>

#include <atomic>

namespace {

constexpr const char* kTag = "VexoHalInterrupt";
constexpr int kNmiException = 2;

std::atomic<bool> hse_css_flag{false};
std::atomic<bool> lse_css_fired{false};
std::atomic<bool> lse_css_armed{true};
std::atomic<bool> lse_ready{true};

void nmi_handler(void*) {
    if (hse_css_flag.exchange(false)) {
        VEXO_LOG_E(kTag, "HSE CSS fired: resetting system");
        vexo_hal_power_reset();
    }
}

void tamp_handler(void*) {
    if (!lse_css_fired.exchange(false)) {
        return;
    }
    lse_css_armed.store(false);
    if (!lse_ready.load()) {
        VEXO_LOG_E(kTag, "LSE CSS fired: resetting system");
        vexo_hal_power_reset();
    }
    // A glitch the oscillator survived: watch it again.
    VEXO_LOG_W(kTag, "LSE CSS fired: but LSE is alive");
    lse_css_armed.store(true);
}

void on_clock_fault(const BoardWireEnvelope& envelope) {
    uint8_t source = 0;
    bool ready = false;
    if (!board_wire_decode_clock_fault(&envelope, &source, &ready)) {
        return;
    }
    if (source == BoardWireClockHse) {
        hse_css_flag.store(true);
        kernel_isr_post(kNmiException, nmi_handler, nullptr);
    } else if (lse_css_armed.load()) {
        lse_ready.store(ready);
        lse_css_fired.store(true);
        vexo_hal::interrupt::raise_line(vexo_hal::interrupt::kIrqTamp, tamp_handler, nullptr);
    }
}

} // namespace

namespace vexo_hal::interrupt {

void attach_clock_security() {
    wire::set_handler(BoardWireKindClockFault, on_clock_fault);
}

} // namespace vexo_hal::interrupt
