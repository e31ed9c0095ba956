#pragma once

/*
 * Bus clocks and resets of the peripherals, with the device's discipline: an APB peripheral is
 * switched on only from off-and-in-reset (a second enable stops the system, because on the
 * device it means two drivers think they own the peripheral), while an AHB peripheral may be
 * enabled again harmlessly. The host keeps the gate and reset bits as bookkeeping.
 *
 * Any thread or interrupt; changes run in critical sections.
 */

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** One enumerator per peripheral clock; the group enumerators carry no clock bit. */
typedef enum {
    VexoHalBusAHB1_GRP1 = 0,
    VexoHalBusGPDMA1 = 1,
    VexoHalBusCORDIC = 2,
    VexoHalBusFMAC = 3,
    VexoHalBusMDF1 = 4,
    VexoHalBusFLASH = 5,
    VexoHalBusCRC = 6,
    VexoHalBusTSC = 7,
    VexoHalBusRAMCFG = 8,
    VexoHalBusDMA2D = 9,
    VexoHalBusGPU2D = 10,
    VexoHalBusGTZC1 = 11,
    VexoHalBusBKPSRAM = 12,
    VexoHalBusDCACHE1 = 13,
    VexoHalBusSRAM1 = 14,

    VexoHalBusAHB2_GRP1 = 15,
    VexoHalBusGPIOA = 16,
    VexoHalBusGPIOB = 17,
    VexoHalBusGPIOC = 18,
    VexoHalBusGPIOD = 19,
    VexoHalBusGPIOE = 20,
    VexoHalBusGPIOF = 21,
    VexoHalBusGPIOG = 22,
    VexoHalBusGPIOH = 23,
    VexoHalBusGPIOI = 24,
    VexoHalBusGPIOJ = 25,
    VexoHalBusLPGPIO1 = 26,
    VexoHalBusADC12 = 27,
    VexoHalBusDCMI_PSSI = 28,
    VexoHalBusOTG_HS = 29,
    VexoHalBusUSBPHY = 30,
    VexoHalBusAES = 31,
    VexoHalBusHASH = 32,
    VexoHalBusRNG = 33,
    VexoHalBusPKA = 34,
    VexoHalBusSAES = 35,
    VexoHalBusOCTOSPIM = 36,
    VexoHalBusOTFDEC1 = 37,
    VexoHalBusOTFDEC2 = 38,
    VexoHalBusSDMMC1 = 39,
    VexoHalBusSDMMC2 = 40,
    VexoHalBusSRAM2 = 41,
    VexoHalBusSRAM3 = 42,
    VexoHalBusFMC = 43,
    VexoHalBusOCTOSPI1 = 44,
    VexoHalBusSRAM6 = 45,
    VexoHalBusPWR = 46,
    VexoHalBusADC4 = 47,
    VexoHalBusDAC1 = 48,
    VexoHalBusLPDMA1 = 49,
    VexoHalBusADF1 = 50,
    VexoHalBusGTZC2 = 51,
    VexoHalBusSRAM4 = 52,
    VexoHalBusSRAM5 = 53,

    VexoHalBusAPB1_GRP1 = 54,
    VexoHalBusTIM2 = 55,
    VexoHalBusTIM3 = 56,
    VexoHalBusTIM4 = 57,
    VexoHalBusTIM5 = 58,
    VexoHalBusTIM6 = 59,
    VexoHalBusTIM7 = 60,
    VexoHalBusWWDG = 61,
    VexoHalBusSPI2 = 62,
    VexoHalBusUSART2 = 63,
    VexoHalBusUSART3 = 64,
    VexoHalBusUART4 = 65,
    VexoHalBusUART5 = 66,
    VexoHalBusI2C1 = 67,
    VexoHalBusI2C2 = 68,
    VexoHalBusCRS = 69,
    VexoHalBusUSART6 = 70,
    VexoHalBusI2C4 = 71,
    VexoHalBusLPTIM2 = 72,
    VexoHalBusFDCAN1 = 73,
    VexoHalBusUCPD1 = 74,
    VexoHalBusI2C5 = 76,
    VexoHalBusI2C6 = 77,

    VexoHalBusAPB2_GRP1 = 78,
    VexoHalBusTIM1 = 79,
    VexoHalBusSPI1 = 80,
    VexoHalBusTIM8 = 81,
    VexoHalBusUSART1 = 82,
    VexoHalBusTIM15 = 83,
    VexoHalBusTIM16 = 84,
    VexoHalBusTIM17 = 85,
    VexoHalBusSAI1 = 86,
    VexoHalBusSAI2 = 87,

    VexoHalBusAPB3_GRP1 = 88,
    VexoHalBusSYSCFG = 89,
    VexoHalBusSPI3 = 90,
    VexoHalBusLPUART1 = 91,
    VexoHalBusI2C3 = 92,
    VexoHalBusLPTIM1 = 93,
    VexoHalBusLPTIM3 = 94,
    VexoHalBusLPTIM4 = 95,
    VexoHalBusOPAMP = 96,
    VexoHalBusCOMP = 97,
    VexoHalBusVREF = 98,
    VexoHalBusRTCAPB = 99,

    VexoHalBusMAX = 100,
} VexoHalBus;

/** Holds every APB peripheral in reset and switches all APB clocks off. Before the kernel. */
void vexo_hal_bus_init_early(void);
/** Switches all APB clocks on and releases every reset: the state another image expects. */
void vexo_hal_bus_deinit_early(void);

/** Switches a peripheral's clock on and releases its reset. Above 99 stops the system; an
 * enumerator without a clock bit is ignored; an APB peripheral that is not off and in reset
 * stops the system. */
void vexo_hal_bus_enable(VexoHalBus bus);
/** Puts the peripheral in reset and switches its clock off. */
void vexo_hal_bus_disable(VexoHalBus bus);
/** Pulses the peripheral's reset. */
void vexo_hal_bus_reset(VexoHalBus bus);
/** True when the peripheral's clock is on. */
bool vexo_hal_bus_is_enabled(VexoHalBus bus);

#ifdef __cplusplus
}
#endif
