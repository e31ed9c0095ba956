#include "vexo_hal_interrupt.h"

#include "internal/critical.h"
#include "internal/interrupt.h"

#include <core/check.h>
#include <core/log.h>

#include <array>
#include <atomic>

namespace vexo_hal::interrupt {

namespace {

// The chip's line of every slot.
constexpr std::array<uint8_t, VexoHalInterruptIdMax> kSlotIrq = {
    78,                                     // SDMMC1
    29, 30, 31, 32, 33, 34, 35, 36,         // GPDMA1 channels 0..7
    80, 81, 82, 83, 84, 85, 86, 87,         // GPDMA1 channels 8..15
    114, 115, 116, 117,                     // LPDMA1 channels 0..3
    118, 132, 133,                          // DMA2D, GPU2D, GPU2D error
    61, 62, 63, 126, 64, 65,                // USART1, USART2, USART3, USART6, UART4, UART5
    9,                                      // RCC
    66,                                     // LPUART1
    67, 68, 98, 110,                        // LPTIM1..4
    106,                                    // UCPD1
    73,                                     // OTG_HS
};

struct Slot {
    std::atomic<VexoHalInterruptISR> isr{nullptr};
    std::atomic<void*> context{nullptr};
};

std::array<Slot, VexoHalInterruptIdMax> vexo_hal_interrupt_isr;

// The controller: enabled and pending lines, preemption levels. Atomic, because the host's
// peripherals raise lines from their own threads without a critical section (a critical section
// there would wait for the very handlers it is about to raise).
std::array<std::atomic<bool>, kIrqLineCount> nvic_enabled{};
std::array<std::atomic<bool>, kIrqLineCount> nvic_pending{};
std::array<std::atomic<uint8_t>, kIrqLineCount> nvic_preemption{};

bool valid_priority(VexoHalInterruptPriority priority) {
    return (priority >= VexoHalInterruptPriorityLowest && priority <= VexoHalInterruptPriorityHighest)
        || priority == VexoHalInterruptPriorityKamiSama;
}

// The slot handlers (SDMMC1_IRQHandler, USART1_IRQHandler, ...): call what is installed.
void slot_handler(void* slot_pointer) {
    Slot& slot = *static_cast<Slot*>(slot_pointer);
    const VexoHalInterruptISR isr = slot.isr.load();
    const auto index = static_cast<size_t>(&slot - vexo_hal_interrupt_isr.data());
    // Raised, then removed with its line before its turn came: on the device that cleared the
    // pending flag, so nothing runs.
    if (isr == nullptr && !nvic_enabled[kSlotIrq[index]].load()) {
        return;
    }
    vexo_check(isr != nullptr);
    isr(slot.context.load());
}

} // namespace

uint32_t irq_of(VexoHalInterruptId slot) {
    vexo_check(static_cast<unsigned>(slot) < VexoHalInterruptIdMax);
    return kSlotIrq[slot];
}

bool line_enabled(uint32_t irq) {
    return irq < kIrqLineCount && nvic_enabled[irq].load();
}

void raise_line(uint32_t irq, KernelIsrHandler handler, void* context) {
    vexo_check(irq < kIrqLineCount);
    if (!nvic_enabled[irq].load()) {
        nvic_pending[irq].store(true);
        return;
    }
    kernel_isr_post(static_cast<int>(kExternalBase + irq), handler, context);
}

void raise(VexoHalInterruptId slot) {
    raise_line(irq_of(slot), slot_handler, &vexo_hal_interrupt_isr[slot]);
}

void run_slot(VexoHalInterruptId slot) {
    vexo_check(static_cast<unsigned>(slot) < VexoHalInterruptIdMax);
    slot_handler(&vexo_hal_interrupt_isr[slot]);
}

} // namespace vexo_hal::interrupt

using namespace vexo_hal::interrupt;

extern "C" {

void vexo_hal_interrupt_init(void) {
    // The clock-security detector of the 32 kHz crystal reports through the tamper line.
    vexo_hal_nvic_enable(kIrqTamp, kPreemptionHighest, 0);
    vexo_hal_nvic_enable(kIrqFpu, kPreemptionLowest, 0);
    install_fault_handlers();
    attach_clock_security();
    // From here a crash in a handler names its vector rather than its number.
    vexo_crash_set_interrupt_name(
        [](uint32_t exception_number, void*) {
            return exception_number <= UINT8_MAX ? vexo_hal_interrupt_get_name(static_cast<uint8_t>(exception_number))
                                                 : nullptr;
        },
        nullptr);
    VEXO_LOG_I("VexoHalInterrupt", "Init OK");
}

void vexo_hal_interrupt_set_isr_ex(
    VexoHalInterruptId index, VexoHalInterruptPriority priority, VexoHalInterruptISR isr, void* context) {
    vexo_check(static_cast<unsigned>(index) < VexoHalInterruptIdMax);
    vexo_check(valid_priority(priority));
    Slot& slot = vexo_hal_interrupt_isr[index];
    const uint32_t irq = kSlotIrq[index];
    if (isr == nullptr) {
        vexo_hal_nvic_disable(irq);
        vexo_hal::Critical critical;
        nvic_pending[irq].store(false);
        slot.isr.store(nullptr);
        slot.context.store(nullptr);
        return;
    }
    {
        vexo_hal::Critical critical;
        // A second handler would silently take the line from the driver that owns it.
        vexo_check(slot.isr.load() == nullptr);
        slot.context.store(context);
        slot.isr.store(isr);
    }
    vexo_hal_nvic_enable(irq, static_cast<uint32_t>(10 - priority), 0);
}

void vexo_hal_interrupt_set_isr(VexoHalInterruptId index, VexoHalInterruptISR isr, void* context) {
    const bool kernel_runs = kernel_scheduler_state() != KernelSchedulerNotStarted;
    vexo_hal_interrupt_set_isr_ex(
        index, kernel_runs ? VexoHalInterruptPriorityNormal : VexoHalInterruptPriorityKamiSama, isr, context);
}

uint32_t vexo_hal_interrupt_get_time_in_isr_total(void) {
    return 0;
}

void vexo_hal_nvic_enable(uint32_t irq, uint32_t preemption, uint32_t sub) {
    vexo_check(irq < kIrqLineCount && preemption < 16 && sub == 0);
    nvic_preemption[irq].store(static_cast<uint8_t>(preemption));
    nvic_enabled[irq].store(true);
}

void vexo_hal_nvic_disable(uint32_t irq) {
    vexo_check(irq < kIrqLineCount);
    nvic_enabled[irq].store(false);
}

} // extern "C"
