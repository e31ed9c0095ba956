#include "vexo_hal.h"

#include <core/kernel.h>

#include "internal/gpio.h"
#include "internal/wire.h"
#include "vexo_hal_bus.h"
#include "vexo_hal_clock.h"
#include "vexo_hal_cortex.h"
#include "vexo_hal_dma.h"
#include "vexo_hal_flash.h"
#include "vexo_hal_i2c.h"
#include "vexo_hal_interrupt.h"
#include "vexo_hal_mpu.h"
#include "vexo_hal_nvm.h"
#include "vexo_hal_os.h"
#include "vexo_hal_random.h"
#include "vexo_hal_resources.h"
#include "vexo_hal_rtc.h"
#include "vexo_hal_sai.h"
#include "vexo_hal_sdmmc.h"
#include "vexo_hal_serial_control.h"
#include "vexo_hal_spi.h"
#include "vexo_hal_ucpd.h"
#include "vexo_hal_usb.h"
#include "vexo_hal_version.h"

extern "C" {

void vexo_hal_init_early(void) {
    vexo_hal_cortex_init_early();
    vexo_hal_mpu_init_early();
    vexo_hal_clock_init_early();
    vexo_hal_bus_init_early();
    vexo_hal_dma_init_early();
    vexo_hal_resources_init_early();
    // The pins are the board's from here on: levels it drives reach the GPIO module.
    vexo_hal::gpio::attach_to_wire();
    vexo_hal_ucpd_init_early();
    vexo_hal::wire::init();
    vexo_hal_os_init();
    vexo_hal_spi_config_init_early();
    vexo_hal_rtc_init_early();
    vexo_hal_i2c_init_early();
    vexo_hal_nvm_init_early();
    vexo_hal_version_init();
}

void vexo_hal_init(void) {
    vexo_hal_clock_init();
    // The control answers from its own thread: a bring-up without the kernel (a probe that runs
    // the hardware layer alone) has no serial ports and keeps its log on standard error.
    if (vexo_kernel_is_running()) {
        vexo_hal_serial_control_init();
    }
    vexo_hal_nvm_init();
    vexo_hal_random_init();
    vexo_hal_rtc_init();
    vexo_hal_interrupt_init();
    vexo_hal_spi_config_init();
    vexo_hal_flash_init();
    vexo_hal_i2c_init();
    vexo_hal_sdmmc_init(false);
    vexo_hal_usb_init();
    vexo_hal_sai_init();
}

void vexo_hal_deinit_early(void) {
    vexo_hal_rtc_deinit_early();
    vexo_hal_i2c_deinit_early();
    vexo_hal_resources_deinit_early();
    vexo_hal_dma_deinit_early();
    vexo_hal_bus_deinit_early();
    vexo_hal_clock_deinit_early();
}

} // extern "C"
