#pragma once

/*
 * The interrupt table: handlers that drivers install at run time on the chip's interrupt lines,
 * their priorities, the names of the exceptions for the crash report, and the fault handlers.
 *
 * On the host an interrupt is raised by the part of the hardware layer that plays the
 * peripheral (a DMA channel finishing, the board wire bringing a byte) and runs on the kernel's
 * interrupt dispatcher thread, in interrupt context, like every other interrupt handler.
 * Faults are the process's fault signals: they print the fault description and end in the
 * crash report.
 */

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalInterruptIdSdMmc1 = 0,
    VexoHalInterruptIdGPDMA1Channel0 = 1,
    VexoHalInterruptIdGPDMA1Channel1,
    VexoHalInterruptIdGPDMA1Channel2,
    VexoHalInterruptIdGPDMA1Channel3,
    VexoHalInterruptIdGPDMA1Channel4,
    VexoHalInterruptIdGPDMA1Channel5,
    VexoHalInterruptIdGPDMA1Channel6,
    VexoHalInterruptIdGPDMA1Channel7,
    VexoHalInterruptIdGPDMA1Channel8,
    VexoHalInterruptIdGPDMA1Channel9,
    VexoHalInterruptIdGPDMA1Channel10,
    VexoHalInterruptIdGPDMA1Channel11,
    VexoHalInterruptIdGPDMA1Channel12,
    VexoHalInterruptIdGPDMA1Channel13,
    VexoHalInterruptIdGPDMA1Channel14,
    VexoHalInterruptIdGPDMA1Channel15 = 16,
    VexoHalInterruptIdLPDMA1Channel0 = 17,
    VexoHalInterruptIdLPDMA1Channel1,
    VexoHalInterruptIdLPDMA1Channel2,
    VexoHalInterruptIdLPDMA1Channel3 = 20,
    VexoHalInterruptIdDMA2D = 21,
    VexoHalInterruptIdGPU2D = 22,
    VexoHalInterruptIdGPU2DError = 23,
    VexoHalInterruptIdUsart1 = 24,
    VexoHalInterruptIdUsart2 = 25,
    VexoHalInterruptIdUsart3 = 26,
    VexoHalInterruptIdUsart6 = 27,
    VexoHalInterruptIdUart4 = 28,
    VexoHalInterruptIdUart5 = 29,
    VexoHalInterruptIdRcc = 30,
    VexoHalInterruptIdLPUART1 = 31,
    VexoHalInterruptIdLPTIM1 = 32,
    VexoHalInterruptIdLPTIM2 = 33,
    VexoHalInterruptIdLPTIM3 = 34,
    VexoHalInterruptIdLPTIM4 = 35,
    VexoHalInterruptIdUCPD1 = 36,
    VexoHalInterruptIdUSBHS = 37,
    VexoHalInterruptIdMax = 38,
} VexoHalInterruptId;

/** Preemption level on the controller = 10 - priority. */
typedef enum {
    VexoHalInterruptPriorityLowest = -3,
    VexoHalInterruptPriorityLower = -2,
    VexoHalInterruptPriorityLow = -1,
    VexoHalInterruptPriorityNormal = 0,
    VexoHalInterruptPriorityHigh = 1,
    VexoHalInterruptPriorityHigher = 2,
    VexoHalInterruptPriorityHighest = 3,
    VexoHalInterruptPriorityKamiSama = 6,
} VexoHalInterruptPriority;

typedef void (*VexoHalInterruptISR)(void* context);

/** Late init in "Init": fault handlers on, then "Init OK" (tag "VexoHalInterrupt"). */
void vexo_hal_interrupt_init(void);

/** Installs `isr` on a slot at a priority and enables its line; NULL disables the line, clears
 * its pending flag and empties the slot. A slot above 37, an invalid priority, or installing on
 * a slot that has a handler stops the system. Any thread. */
void vexo_hal_interrupt_set_isr_ex(
    VexoHalInterruptId index, VexoHalInterruptPriority priority, VexoHalInterruptISR isr, void* context);
/** As above at priority Normal once the kernel runs, KamiSama before. */
void vexo_hal_interrupt_set_isr(VexoHalInterruptId index, VexoHalInterruptISR isr, void* context);

/** The crash report's name of an exception number: "NMI", "HardFault", "MemMgmt", "BusFault",
 * "UsageFault", "SVC", "DebugMon", "PendSV", "SysTick", and from 16 on the interrupt line's name
 * in the chip's vector table ("EXTI0", "USART1", "GPDMA1_Channel3"); NULL without a name.
 * Static storage; any context. */
const char* vexo_hal_interrupt_get_name(uint8_t exception_number);
/** 0: not measured. */
uint32_t vexo_hal_interrupt_get_time_in_isr_total(void);

/** Controller level: enables a line (IRQ number of the chip's vector table) with a preemption
 * and sub-priority, encoded with the controller's grouping. */
void vexo_hal_nvic_enable(uint32_t irq, uint32_t preemption, uint32_t sub);
void vexo_hal_nvic_disable(uint32_t irq);

#ifdef __cplusplus
}
#endif
