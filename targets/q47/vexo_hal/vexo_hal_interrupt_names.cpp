// Exception names for the crash report: the system exceptions, then the chip's vector table.

#include "vexo_hal_interrupt.h"

#include "internal/interrupt.h"

#include <array>

namespace {

// Indexed by exception number, so position carries the meaning: HardFault has to stay at 3 and
// SysTick at 15. A null entry, such as 0, 1 or 13, goes back to the caller as it is.
constexpr std::array<const char*, 16> kSystem = {
    nullptr, nullptr, "NMI", "HardFault", "MemMgmt", "BusFault", "UsageFault", nullptr,
    nullptr, nullptr, nullptr, "SVC", "DebugMon", nullptr, "PendSV", "SysTick",
};

// Indexed by the chip's interrupt number, the numbering the slot table in the interrupt code uses
// too: RCC sits at 9, USART6 at 126. An entry added or removed in the middle shifts the later
// names; one missing at the end leaves a null, one too many fails to compile.
constexpr std::array<const char*, vexo_hal::interrupt::kIrqLineCount> kLines = {
    "WWDG", "PVD_PVM", "RTC", "RTC_S", "TAMP", "RAMCFG", "FLASH", "FLASH_S", "GTZC", "RCC",
    "RCC_S", "EXTI0", "EXTI1", "EXTI2", "EXTI3", "EXTI4", "EXTI5", "EXTI6", "EXTI7", "EXTI8",
    "EXTI9", "EXTI10", "EXTI11", "EXTI12", "EXTI13", "EXTI14", "EXTI15", "IWDG", "SAES",
    "GPDMA1_Channel0", "GPDMA1_Channel1", "GPDMA1_Channel2", "GPDMA1_Channel3", "GPDMA1_Channel4",
    "GPDMA1_Channel5", "GPDMA1_Channel6", "GPDMA1_Channel7", "ADC1_2", "DAC1", "FDCAN1_IT0",
    "FDCAN1_IT1", "TIM1_BRK", "TIM1_UP", "TIM1_TRG_COM", "TIM1_CC", "TIM2", "TIM3", "TIM4", "TIM5",
    "TIM6", "TIM7", "TIM8_BRK", "TIM8_UP", "TIM8_TRG_COM", "TIM8_CC", "I2C1_EV", "I2C1_ER",
    "I2C2_EV", "I2C2_ER", "SPI1", "SPI2", "USART1", "USART2", "USART3", "UART4", "UART5",
    "LPUART1", "LPTIM1", "LPTIM2", "TIM15", "TIM16", "TIM17", "COMP", "OTG_HS", "CRS", "FMC",
    "OCTOSPI1", "PWR_S3WU", "SDMMC1", "SDMMC2", "GPDMA1_Channel8", "GPDMA1_Channel9",
    "GPDMA1_Channel10", "GPDMA1_Channel11", "GPDMA1_Channel12", "GPDMA1_Channel13",
    "GPDMA1_Channel14", "GPDMA1_Channel15", "I2C3_EV", "I2C3_ER", "SAI1", "SAI2", "TSC", "AES",
    "RNG", "FPU", "HASH", "PKA", "LPTIM3", "SPI3", "I2C4_ER", "I2C4_EV", "MDF1_FLT0", "MDF1_FLT1",
    "MDF1_FLT2", "MDF1_FLT3", "UCPD1", "ICACHE", "OTFDEC1", "OTFDEC2", "LPTIM4", "DCACHE1", "ADF1",
    "ADC4", "LPDMA1_Channel0", "LPDMA1_Channel1", "LPDMA1_Channel2", "LPDMA1_Channel3", "DMA2D",
    "DCMI_PSSI", "OCTOSPI2", "MDF1_FLT4", "MDF1_FLT5", "CORDIC", "FMAC", "LSECSSD", "USART6",
    "I2C5_ER", "I2C5_EV", "I2C6_ER", "I2C6_EV", "HSPI1", "GPU2D", "GPU2D_ER", "GFXMMU", "LTDC",
    "LTDC_ER", "DSI", "DCACHE2",
};

} // namespace

extern "C" const char* vexo_hal_interrupt_get_name(uint8_t exception_number) {
    if (exception_number < kSystem.size()) {
        return kSystem[exception_number];
    }
    const unsigned line = exception_number - vexo_hal::interrupt::kExternalBase;
    return line < kLines.size() ? kLines[line] : nullptr;
}
