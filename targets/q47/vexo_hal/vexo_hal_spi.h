#pragma once

/*
 * SPI: the transmit-only bus of the OLED back display, with its one handle.
 *
 * The same bus-and-handle model as I2C (vexo_hal_i2c.h): a bus admits one handle at a time
 * through its non-recursive mutex; acquiring switches the bus clock on, applies the handle's
 * settings and drives its software chip select low, releasing undoes it. Transfers only send:
 * nothing is read back, so there is nothing to fail.
 *
 * On the host the bytes travel over the board wire in order with the pin levels (chip select,
 * data/command), so the board's controller model sees them as the panel would.
 *
 * Threads only; misuse (no current handle, empty transfers, a settings change while the
 * peripheral runs) stops the system.
 */

#include "vexo_hal_gpio.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalSpiBusEventInit = 0,
    VexoHalSpiBusEventDeinit = 1,
    VexoHalSpiBusEventLock = 2,
    VexoHalSpiBusEventUnlock = 3,
    VexoHalSpiBusEventActivate = 4,
    VexoHalSpiBusEventDeactivate = 5,
} VexoHalSpiBusEvent;

typedef enum {
    VexoHalSpiBusHandleEventInit = 0,
    VexoHalSpiBusHandleEventDeinit = 1,
    VexoHalSpiBusHandleEventActivate = 2,
    VexoHalSpiBusHandleEventDeactivate = 3,
} VexoHalSpiBusHandleEvent;

typedef enum {
    VexoHalSpiModeSlave = 0,
    VexoHalSpiModeMaster = 1,
} VexoHalSpiMode;

typedef enum {
    VexoHalSpiTransferDirFullDuplex = 0,
    VexoHalSpiTransferDirSimplexTx = 1,
    VexoHalSpiTransferDirSimplexRx = 2,
    VexoHalSpiTransferDirHalfDuplex = 3,
} VexoHalSpiTransferDir;

typedef enum {
    VexoHalSpiClkPolarityLow = 0,
    VexoHalSpiClkPolarityHigh = 1,
} VexoHalSpiClkPolarity;

typedef enum {
    VexoHalSpiClkPhaseFirstEdge = 0,
    VexoHalSpiClkPhaseSecondEdge = 1,
} VexoHalSpiClkPhase;

typedef enum {
    VexoHalSpiNssSoft = 0,
    VexoHalSpiNssHardInput = 1,
    VexoHalSpiNssHardOutput = 2,
} VexoHalSpiNssMode;

typedef enum {
    VexoHalSpiBitOrderMsbFirst = 0,
    VexoHalSpiBitOrderLsbFirst = 1,
} VexoHalSpiBitOrder;

typedef enum {
    VexoHalSpiCrcDisable = 0,
    VexoHalSpiCrcEnable = 1,
} VexoHalSpiCrcMode;

typedef struct {
    VexoHalSpiMode mode;
    VexoHalSpiTransferDir transfer_dir;
    uint8_t data_width; /* bits per frame, 4..32 */
    VexoHalSpiClkPolarity clk_polarity;
    VexoHalSpiClkPhase clk_phase;
    VexoHalSpiNssMode nss_mode;
    uint16_t baud_prescaller; /* 2, 4, ... 256 */
    VexoHalSpiBitOrder bit_order;
    VexoHalSpiCrcMode crc_mode;
    uint32_t crc_poly;
} VexoHalSpiBusCfg;

/** The peripheral's registers (opaque on the host). */
typedef struct VexoHalSpiPeripheral VexoHalSpiPeripheral;

typedef struct VexoHalSpiBus VexoHalSpiBus;
typedef struct VexoHalSpiBusHandle VexoHalSpiBusHandle;

typedef void (*VexoHalSpiBusEventCallback)(VexoHalSpiBus* bus, VexoHalSpiBusEvent event);
typedef void (*VexoHalSpiBusHandleEventCallback)(VexoHalSpiBusHandle* handle, VexoHalSpiBusHandleEvent event);

struct VexoHalSpiBus {
    VexoHalSpiPeripheral* spi;
    VexoHalSpiBusEventCallback callback;
    VexoHalSpiBusHandle* current_handle;
};

struct VexoHalSpiBusHandle {
    VexoHalSpiBus* bus;
    VexoHalSpiBusHandleEventCallback callback;
    const GpioPin* miso; /* NULL on a transmit-only handle */
    const GpioPin* mosi;
    const GpioPin* sck;
    const GpioPin* cs;
};

/** Master, transmit only, 8-bit, mode 3, software chip select, prescaler 2, MSB first, no CRC. */
extern const VexoHalSpiBusCfg vexo_hal_spi_preset_back_display;
/** SPI1 and the back display's handle (MOSI PA7, SCK PA5, CS PA6). */
extern VexoHalSpiBus vexo_hal_spi_bus_1;
extern VexoHalSpiBusHandle vexo_hal_spi_bus_handle_back_display;

/** Before the kernel: the bus's mutex, the back display's pins (chip select high). */
void vexo_hal_spi_config_init_early(void);
/** In "Init": logs "Init OK" (tag "VexoHalSpiConfig"). */
void vexo_hal_spi_config_init(void);

/** Takes the bus (blocks without limit while another handle holds it), applies the handle's
 * settings and selects its device. */
void vexo_hal_spi_acquire(VexoHalSpiBusHandle* handle);
/** Deselects the device and gives the bus back; the handle must be the current one. */
void vexo_hal_spi_release(VexoHalSpiBusHandle* handle);

/** Sends `size` bytes (not 0) from `buffer` (not NULL) and waits until the last has left. Always
 * true; `timeout` is not used, as the transmit-only peripheral cannot stall. */
bool vexo_hal_spi_bus_tx(VexoHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout);

#ifdef __cplusplus
}
#endif
