// Port set-up: clocks, pins, frame format, baud rate and flow control.

#include "vexo_hal_serial.h"

#include "internal/serial.h"
#include "vexo_hal_bus.h"
#include "vexo_hal_clock.h"
#include "vexo_hal_dma.h"
#include "vexo_hal_gpio.h"

#include <core/check.h>

#include <array>
#include <mutex>

namespace {

using vexo_hal::serial::Line;

// One port's fixed hardware. A null pin means the port does not have it: direction changes skip
// it, pin reads give high, and flow control needs both rts and cts to be present.
struct Resources {
    VexoHalBus bus;
    GpioAltFn alt_fn;
    const GpioPin* tx;
    const GpioPin* rx;
    const GpioPin* rts;
    const GpioPin* cts;
};

// Indexed directly by VexoHalSerialId, so the rows must keep the order of that enumeration. The
// three rows without pins can still be initialised; setting their direction then configures no
// pin.
const std::array<Resources, VexoHalSerialIdMax> vexo_hal_serial_resources = {{
    {VexoHalBusUSART1, GpioAltFn7USART1, &gpio_usart1_tx, &gpio_usart1_rx, &gpio_usart1_rts, &gpio_usart1_cts},
    {VexoHalBusUSART2, GpioAltFn7USART1, &gpio_usart2_tx, &gpio_usart2_rx, nullptr, nullptr},
    {VexoHalBusUSART3, GpioAltFn7USART1, nullptr, nullptr, nullptr, nullptr},
    {VexoHalBusUART4, GpioAltFn8UART4, nullptr, nullptr, nullptr, nullptr},
    {VexoHalBusUART5, GpioAltFn8UART4, nullptr, nullptr, nullptr, nullptr},
    {VexoHalBusUSART6, GpioAltFn7USART1, &gpio_log_usart_tx, &gpio_log_usart_rx, nullptr, nullptr},
}};

// The kernel clock prescaler's steps.
constexpr std::array<uint32_t, 12> kPrescalers = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
// Bounds of a usable divisor. set_baud_rate tries the next prescaler when the divisor falls
// outside them, and stops the system when no prescaler fits.
constexpr uint32_t kBrrMin = 16;
constexpr uint32_t kBrrMax = 0xFFFF;

// Checks only the pointer and the id, not whether the port is initialised, so it also serves calls
// that are valid before init, such as is_baud_rate_supported. The cast to unsigned makes a
// negative id fail the same comparison as one that is too large.
VexoHalSerialId checked(const VexoHalSerialHandle* handle) {
    if (handle == nullptr) {
        vexo_crash("Serial: handle is NULL");
    }
    if (static_cast<unsigned>(handle->id) >= VexoHalSerialIdMax) {
        vexo_crash("Invalid serial id");
    }
    return handle->id;
}

// Takes the line's lock for the check and releases it before returning, so callers lock again to
// touch the fields and must not already hold the lock when they call this.
Line& initialised(const VexoHalSerialHandle* handle) {
    Line& line = vexo_hal::serial::line(checked(handle));
    std::lock_guard lock(line.mutex);
    if (!line.initialised) {
        vexo_crash("Serial: handle is not initialized");
    }
    return line;
}

// An unused pin goes to analog mode rather than staying on its alternate function, which is how a
// port lets go of its pins when the direction becomes None.
void pin_mode(const GpioPin* pin, bool used, GpioPull pull, GpioAltFn alt_fn) {
    if (pin == nullptr) {
        return;
    }
    if (used) {
        vexo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, pull, GpioSpeedHigh, alt_fn);
    } else {
        vexo_hal_gpio_init_simple(pin, GpioModeAnalog);
    }
}

// Changes the flag and reports it under one lock, so the report matches the state. Credit is
// granted only on enabling; a port being disabled invites no further input.
void set_enabled(VexoHalSerialId id, Line& line, bool enabled) {
    std::lock_guard lock(line.mutex);
    line.enabled = enabled;
    vexo_hal::serial::report_config_locked(id, line);
    if (enabled) {
        vexo_hal::serial::grant_locked(id, line);
    }
}

} // namespace

extern "C" {

void vexo_hal_serial_init(VexoHalSerialHandle* handle, uint32_t baud_rate) {
    const VexoHalSerialId id = checked(handle);
    Line& line = vexo_hal::serial::line(id);
    vexo_hal::serial::attach_to_wire();
    {
        std::lock_guard lock(line.mutex);
        vexo_check(!line.initialised);
        // Set before the rest of the set-up, because the direction and baud-rate calls below go
        // through initialised(), which stops the system on a port without this flag.
        line.initialised = true;
        line.handle = handle;
        line.enabled = false;
        line.data_bits = VexoHalSerialConfigDataBits8;
        line.parity = VexoHalSerialConfigParityNone;
        line.stop_bits = VexoHalSerialConfigStopBits1;
        line.flow = VexoHalSerialHwFlowControlNone;
        line.tx_fifo.clear();
        line.rx.clear();
        line.rx_errors = 0;
        line.dma_tx_active = false;
        line.dma_rx_active = false;
    }
    vexo_hal_bus_enable(vexo_hal_serial_resources[id].bus);
    vexo_hal_serial_set_transfer_direction(handle, VexoHalSerialDirectionTxRx);
    vexo_hal_serial_set_baud_rate(handle, baud_rate);
    // Enabling comes last: by now the buffers are empty and the pins and divisor are set, so the
    // credit this grants is for a port that is ready to receive.
    set_enabled(id, line, true);
}

void vexo_hal_serial_deinit(VexoHalSerialHandle* handle) {
    const VexoHalSerialId id = checked(handle);
    Line& line = vexo_hal::serial::line(id);
    bool async = false;
    {
        std::lock_guard lock(line.mutex);
        if (!line.initialised) {
            // Makes a second deinit harmless. The serial control relies on this when it releases a
            // port whose owner has already shut it down or never initialised it.
            return;
        }
        async = line.async_rx;
    }
    // The flag was copied under the lock, and the stop call is made after the lock is released.
    if (async) {
        vexo_hal_serial_async_rx_stop(handle);
    }
    // The exchange clears the flag as it reads it, so the two channels are freed once and only if
    // they were taken.
    if (line.dma_ready.exchange(false)) {
        vexo_hal_dma_free_gpdma_channel(line.dma_tx_channel);
        vexo_hal_dma_free_gpdma_channel(line.dma_rx_channel);
    }
    // The port is disabled before its pins are released. The calls down to the flow-control one
    // still need the initialised flag, which is why it is cleared only at the end. With the port
    // already disabled, the flow-control call does not suspend and resume it.
    set_enabled(id, line, false);
    vexo_hal_serial_set_transfer_direction(handle, VexoHalSerialDirectionNone);
    vexo_hal_serial_set_hw_flow_control(handle, VexoHalSerialHwFlowControlNone);
    vexo_hal_bus_disable(vexo_hal_serial_resources[id].bus);
    std::lock_guard lock(line.mutex);
    line.initialised = false;
    line.rx_callback = nullptr;
    line.tx_callback = nullptr;
    line.cts_callback = nullptr;
    line.tx_fifo.clear();
    line.rx.clear();
    line.dma_tx_active = false;
    line.dma_rx_active = false;
    line.abr_armed = false;
    // Wakes threads blocked on this line so that they look at its state again instead of sleeping
    // on a port that has closed.
    line.changed.notify_all();
}

bool vexo_hal_serial_is_initialized(const VexoHalSerialHandle* handle) {
    Line& line = vexo_hal::serial::line(checked(handle));
    std::lock_guard lock(line.mutex);
    return line.initialised;
}

void vexo_hal_serial_set_transfer_direction(VexoHalSerialHandle* handle, VexoHalSerialDirection direction) {
    const VexoHalSerialId id = checked(handle);
    if (static_cast<unsigned>(direction) > VexoHalSerialDirectionTxRx) {
        vexo_crash("Serial: Invalid transfer direction");
    }
    Line& line = initialised(handle);
    const Resources& resources = vexo_hal_serial_resources[id];
    // The direction is tested as bits: Tx is 1, Rx is 2 and TxRx is 3. The receive pin gets a
    // pull-up so that an unconnected input rests at the idle high level.
    pin_mode(resources.tx, direction & VexoHalSerialDirectionTx, GpioPullNo, resources.alt_fn);
    pin_mode(resources.rx, direction & VexoHalSerialDirectionRx, GpioPullUp, resources.alt_fn);
    std::lock_guard lock(line.mutex);
    line.direction = direction;
}

void vexo_hal_serial_set_config(
    VexoHalSerialHandle* handle,
    VexoHalSerialConfigDataBits data_bits,
    VexoHalSerialConfigParity parity,
    VexoHalSerialConfigStopBits stop_bits) {
    const VexoHalSerialId id = checked(handle);
    if (static_cast<unsigned>(data_bits) > VexoHalSerialConfigDataBits9) {
        vexo_crash("Serial: Invalid data bits");
    }
    if (static_cast<unsigned>(parity) > VexoHalSerialConfigParityOdd) {
        vexo_crash("Serial: Invalid parity");
    }
    if (static_cast<unsigned>(stop_bits) > VexoHalSerialConfigStopBits2) {
        vexo_crash("Serial: Invalid stop bits");
    }
    Line& line = initialised(handle);
    // The three settings change and are reported under one lock, so a report made under that lock
    // cannot show a half-changed frame format.
    std::lock_guard lock(line.mutex);
    line.data_bits = data_bits;
    line.parity = parity;
    line.stop_bits = stop_bits;
    vexo_hal::serial::report_config_locked(id, line);
}

bool vexo_hal_serial_is_baud_rate_supported(VexoHalSerialHandle* handle, uint32_t baud) {
    checked(handle);
    return baud >= VEXO_HAL_SERIAL_BAUD_MIN && baud <= VEXO_HAL_SERIAL_BAUD_MAX;
}

void vexo_hal_serial_set_baud_rate(VexoHalSerialHandle* handle, uint32_t baud) {
    const VexoHalSerialId id = checked(handle);
    vexo_check(vexo_hal_serial_is_baud_rate_supported(handle, baud));
    Line& line = initialised(handle);
    const uint64_t clock = vexo_hal_clock_get_system_hz();
    const bool over8 = baud > VEXO_HAL_SERIAL_OVERSAMPLING_16_MAX;
    // Takes the first, and so smallest, prescaler whose divisor fits. With a 160 MHz clock, 1200
    // baud gives 133333 and then 66667, both too large, and settles on prescaler 4 with 33333.
    // Larger prescalers only shrink the divisor, so a rate too high for prescaler 1 fails them
    // all.
    for (const uint32_t prescaler : kPrescalers) {
        // With 8-times oversampling the divisor counts half bits.
        const uint64_t scaled = (over8 ? 2 : 1) * (clock / prescaler);
        // Adding half the baud rate rounds to the nearest divisor. At 160 MHz, 115200 baud gives
        // 1389, which get_baud_rate reads back as 115190.
        const uint64_t divisor = (scaled + baud / 2) / baud;
        if (divisor < kBrrMin || divisor > kBrrMax) {
            continue;
        }
        std::lock_guard lock(line.mutex);
        line.prescaler = prescaler;
        line.over8 = over8;
        // With 8-times oversampling the low four bits are stored shifted right by one, which drops
        // the lowest bit. At 160 MHz, 16,000,000 baud gives divisor 20 (0x14), stored as 0x12; a
        // divisor of 21 would be stored the same way.
        line.brr = over8 ? static_cast<uint32_t>((divisor & 0xFFF0u) | ((divisor & 0xFu) >> 1))
                         : static_cast<uint32_t>(divisor);
        vexo_hal::serial::report_config_locked(id, line);
        return;
    }
    vexo_crash("Serial: baud rate out of the clock's reach");
}

uint32_t vexo_hal_serial_get_baud_rate(VexoHalSerialHandle* handle) {
    Line& line = vexo_hal::serial::line(checked(handle));
    // Called with and without the line's lock (the board's config report holds it): the fields
    // are only written by the owner's thread.
    const uint32_t brr = line.brr;
    // No rate has been set yet; returning here also keeps the divisions below from dividing by
    // zero.
    if (brr == 0) {
        return 0;
    }
    const uint64_t kernel = vexo_hal_clock_get_system_hz() / line.prescaler;
    if (line.over8) {
        // Undoes the packing of set_baud_rate: 0x12 becomes 0x14, so twice a 160 MHz clock divided
        // by 20 gives 16,000,000 again.
        const uint32_t divisor = (brr & 0xFFF0u) | ((brr & 0x7u) << 1);
        return static_cast<uint32_t>(2 * kernel / divisor);
    }
    return static_cast<uint32_t>(kernel / brr);
}

bool vexo_hal_serial_is_oversampling_8(VexoHalSerialHandle* handle) {
    Line& line = initialised(handle);
    std::lock_guard lock(line.mutex);
    return line.over8;
}

void vexo_hal_serial_set_hw_flow_control(VexoHalSerialHandle* handle, VexoHalSerialHwFlowControl mode) {
    const VexoHalSerialId id = checked(handle);
    vexo_check(static_cast<unsigned>(mode) <= VexoHalSerialHwFlowControlRtsCts);
    const Resources& resources = vexo_hal_serial_resources[id];
    if (resources.rts == nullptr || resources.cts == nullptr) {
        return;
    }
    Line& line = initialised(handle);
    // Remembered so that a port which was already suspended stays suspended after the change.
    const bool enabled = vexo_hal_serial_is_enabled(handle);
    if (enabled) {
        vexo_hal_serial_suspend(handle);
    }
    const bool rts = mode & VexoHalSerialHwFlowControlRts;
    const bool cts = mode & VexoHalSerialHwFlowControlCts;
    pin_mode(resources.rts, rts, GpioPullNo, resources.alt_fn);
    // With CTS alone the pin becomes a plain pulled-up input. With both signals it goes to its
    // alternate function, and without CTS it goes to analog.
    if (cts && !rts) {
        vexo_hal_gpio_init(resources.cts, GpioModeInput, GpioPullUp, GpioSpeedLow);
    } else {
        pin_mode(resources.cts, cts, GpioPullUp, resources.alt_fn);
    }
    {
        std::lock_guard lock(line.mutex);
        line.flow = mode;
    }
    if (enabled) {
        vexo_hal_serial_resume(handle);
    }
}

bool vexo_hal_serial_get_pin_state(VexoHalSerialHandle* handle, VexoHalSerialPin pin) {
    const VexoHalSerialId id = checked(handle);
    vexo_check(static_cast<unsigned>(pin) <= VexoHalSerialPinCts);
    const Resources& resources = vexo_hal_serial_resources[id];
    // Listed in the order of VexoHalSerialPin, since the pin value is the index.
    const GpioPin* const pins[] = {resources.tx, resources.rx, resources.rts, resources.cts};
    return pins[pin] == nullptr || vexo_hal_gpio_read(pins[pin]);
}

void vexo_hal_serial_suspend(VexoHalSerialHandle* handle) {
    const VexoHalSerialId id = checked(handle);
    set_enabled(id, initialised(handle), false);
}

void vexo_hal_serial_resume(VexoHalSerialHandle* handle) {
    const VexoHalSerialId id = checked(handle);
    Line& line = initialised(handle);
    set_enabled(id, line, true);
    bool done = false;
    {
        std::lock_guard lock(line.mutex);
        done = vexo_hal::serial::pump_locked(id, line);
    }
    // The result is carried out of the locked block so that the transfer-complete signal is raised
    // with the line's lock released.
    if (done) {
        vexo_hal::serial::raise_dma_tx(line);
    }
}

bool vexo_hal_serial_is_enabled(VexoHalSerialHandle* handle) {
    Line& line = initialised(handle);
    std::lock_guard lock(line.mutex);
    return line.enabled;
}

void vexo_hal_serial_clear(VexoHalSerialHandle* handle, VexoHalSerialDirection direction) {
    const VexoHalSerialId id = checked(handle);
    Line& line = initialised(handle);
    std::lock_guard lock(line.mutex);
    if (direction & VexoHalSerialDirectionTx) {
        line.tx_fifo.clear();
    }
    if (direction & VexoHalSerialDirectionRx) {
        line.rx.clear();
        line.rx_errors = 0;
        // Dropping the received bytes frees room in the buffer, so the sender is given new credit;
        // without it, a sender held back by a full buffer could stay blocked.
        vexo_hal::serial::grant_locked(id, line);
    }
    line.changed.notify_all();
}

} // extern "C"
