/*
 * Drives the SPI bus of the back display and sends its bytes as envelopes over the board wire. Bus
 * and handle each have an event callback: the bus one deals with the mutex and clock, the handle
 * one with pins and settings. Early init must come first, as it creates the mutex. A transfer then
 * goes acquire, one or more sends, release, and the bus's current handle shows who may send.
 * Breaking that order stops the system.
 */
#include "vexo_hal_spi.h"

#include "internal/wire.h"
#include "vexo_hal_bus.h"

#include <core/check.h>
#include <core/log.h>
#include <core/mutex.h>

#include <algorithm>

// The peripheral as the host keeps it.
struct VexoHalSpiPeripheral {
    // The bus number written into each data envelope.
    uint8_t wire_bus;
    VexoHalBus clock;
    // Null until the bus's init event and again after deinit, so the bus can be locked only in
    // between.
    VexoMutex* lock;
    bool enabled;
    VexoHalSpiBusCfg cfg;
};

namespace {

VexoHalSpiPeripheral spi1{0, VexoHalBusSPI1, nullptr, false, {}};

void bus_event(VexoHalSpiBus* bus, VexoHalSpiBusEvent event) {
    VexoHalSpiPeripheral& peripheral = *bus->spi;
    switch (event) {
    case VexoHalSpiBusEventInit:
        peripheral.lock = vexo_mutex_alloc(VexoMutexTypeNormal);
        break;
    case VexoHalSpiBusEventDeinit:
        vexo_mutex_free(peripheral.lock);
        peripheral.lock = nullptr;
        break;
    case VexoHalSpiBusEventLock:
        vexo_check(vexo_mutex_acquire(peripheral.lock, VexoWaitForever) == VexoStatusOk);
        break;
    case VexoHalSpiBusEventUnlock:
        vexo_check(vexo_mutex_release(peripheral.lock) == VexoStatusOk);
        break;
    case VexoHalSpiBusEventActivate:
        vexo_hal_bus_enable(peripheral.clock);
        break;
    case VexoHalSpiBusEventDeactivate:
        vexo_hal_bus_disable(peripheral.clock);
        break;
    }
}

void back_display_event(VexoHalSpiBusHandle* handle, VexoHalSpiBusHandleEvent event) {
    VexoHalSpiPeripheral& peripheral = *handle->bus->spi;
    switch (event) {
    case VexoHalSpiBusHandleEventInit:
        // The level is set before the pin becomes an output, so chip select does not dip low and
        // select the display during set-up.
        vexo_hal_gpio_write(handle->cs, true);
        vexo_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
        vexo_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn5SPI1);
        vexo_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, GpioAltFn5SPI1);
        break;
    case VexoHalSpiBusHandleEventDeinit:
        vexo_hal_gpio_init_simple(handle->cs, GpioModeAnalog);
        vexo_hal_gpio_init_simple(handle->mosi, GpioModeAnalog);
        vexo_hal_gpio_init_simple(handle->sck, GpioModeAnalog);
        break;
    case VexoHalSpiBusHandleEventActivate:
        // The settings register is writable only while the peripheral is off.
        vexo_check(!peripheral.enabled);
        peripheral.cfg = vexo_hal_spi_preset_back_display;
        peripheral.enabled = true;
        // Selected last, once the settings are in place and the peripheral is on.
        vexo_hal_gpio_write(handle->cs, false);
        break;
    case VexoHalSpiBusHandleEventDeactivate:
        // The display is deselected before the peripheral goes off, the reverse of activation.
        vexo_hal_gpio_write(handle->cs, true);
        peripheral.enabled = false;
        break;
    }
}

} // namespace

extern "C" {

// The values follow the field order of VexoHalSpiBusCfg, so a change of that order must be made
// here too.
const VexoHalSpiBusCfg vexo_hal_spi_preset_back_display = {
    VexoHalSpiModeMaster,
    VexoHalSpiTransferDirSimplexTx,
    8,
    VexoHalSpiClkPolarityHigh,
    VexoHalSpiClkPhaseSecondEdge,
    VexoHalSpiNssSoft,
    2,
    VexoHalSpiBitOrderMsbFirst,
    VexoHalSpiCrcDisable,
    7,
};

VexoHalSpiBus vexo_hal_spi_bus_1 = {&spi1, bus_event, nullptr};
// The null entry is the MISO pin, which a transmit-only handle lacks.
VexoHalSpiBusHandle vexo_hal_spi_bus_handle_back_display = {
    &vexo_hal_spi_bus_1, back_display_event, nullptr, &gpio_back_display_spi_sdin, &gpio_back_display_spi_sclk,
    &gpio_back_display_cs};

void vexo_hal_spi_config_init_early(void) {
    vexo_hal_spi_bus_1.callback(&vexo_hal_spi_bus_1, VexoHalSpiBusEventInit);
    vexo_hal_spi_bus_handle_back_display.callback(&vexo_hal_spi_bus_handle_back_display, VexoHalSpiBusHandleEventInit);
}

void vexo_hal_spi_config_init(void) {
    VEXO_LOG_I("VexoHalSpiConfig", "Init OK");
}

void vexo_hal_spi_acquire(VexoHalSpiBusHandle* handle) {
    vexo_check(handle != nullptr);
    VexoHalSpiBus* bus = handle->bus;
    // The lock comes first, since the clock and current_handle belong to whoever holds the mutex.
    // The mutex is not recursive, so a thread must not acquire the bus twice.
    bus->callback(bus, VexoHalSpiBusEventLock);
    bus->callback(bus, VexoHalSpiBusEventActivate);
    vexo_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    handle->callback(handle, VexoHalSpiBusHandleEventActivate);
}

void vexo_hal_spi_release(VexoHalSpiBusHandle* handle) {
    vexo_check(handle != nullptr);
    VexoHalSpiBus* bus = handle->bus;
    // Checked before anything is undone, so a handle that is not current cannot switch off
    // another's transfer.
    vexo_check(bus->current_handle == handle);
    handle->callback(handle, VexoHalSpiBusHandleEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, VexoHalSpiBusEventDeactivate);
    // Unlocking comes last; earlier, a waiting thread could enter while the clock was still being
    // switched off.
    bus->callback(bus, VexoHalSpiBusEventUnlock);
}

bool vexo_hal_spi_bus_tx(VexoHalSpiBusHandle* handle, const uint8_t* buffer, size_t size, uint32_t timeout) {
    (void)timeout;
    vexo_check(handle != nullptr && handle->bus->current_handle == handle);
    vexo_check(buffer != nullptr && size != 0);
    const VexoHalSpiPeripheral& peripheral = *handle->bus->spi;
    vexo_check(peripheral.enabled);
    // Static storage keeps the envelope off the thread's stack, and each thread has its own copy.
    static thread_local uint8_t out[BOARD_WIRE_MAX_ENVELOPE];
    for (size_t done = 0; done < size;) {
        // Long buffers go out in order, in pieces. If the payload limit were 1000, 2500 bytes
        // would leave as 1000, 1000 and 500, all under one chip select.
        const size_t piece = std::min<size_t>(BOARD_WIRE_MAX_PAYLOAD, size - done);
        vexo_hal::wire::send(out, board_wire_encode_spi_data(out, sizeof out, peripheral.wire_bus, buffer + done, piece));
        done += piece;
    }
    return true;
}

} // extern "C"
