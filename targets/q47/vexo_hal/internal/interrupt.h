#pragma once

// How the host's peripherals raise interrupts. A handler runs on the kernel's interrupt
// dispatcher in interrupt context, tagged with its exception number (16 + the line's number in
// the chip's vector table), as the device's IPSR would report it.

#include "vexo_hal_interrupt.h"

#include <kernel/kernel.h>

#include <cstdint>

namespace vexo_hal::interrupt {

constexpr uint32_t kExternalBase = 16;
// Lines of the chip's vector table used outside the slot table.
constexpr uint32_t kIrqTamp = 4;
constexpr uint32_t kIrqExti0 = 11;
constexpr uint32_t kIrqFpu = 95;
constexpr uint32_t kPreemptionHighest = 0;
constexpr uint32_t kPreemptionLowest = 15;
constexpr uint32_t kIrqLineCount = 139;

// The line behind a slot.
uint32_t irq_of(VexoHalInterruptId slot);
// True when the controller has the line enabled.
bool line_enabled(uint32_t irq);
// Marks the line pending and, when it is enabled, posts `handler` to run in interrupt context.
// Any context.
void raise_line(uint32_t irq, KernelIsrHandler handler, void* context);
// Raises a slot's line; its handler (installed with vexo_hal_interrupt_set_isr*) runs then. An
// interrupt without a handler stops the system there, as on the device.
void raise(VexoHalInterruptId slot);
// Runs a slot's handler as `raise` would, from a handler posted with raise_line (for a model that
// looks at what the handler left behind).
void run_slot(VexoHalInterruptId slot);

// Fault signals: print the fault description, then hand over to the crash report.
void install_fault_handlers();
// The clock-security detectors' handlers (non-maskable and tamper), fired by the board.
void attach_clock_security();

} // namespace vexo_hal::interrupt
