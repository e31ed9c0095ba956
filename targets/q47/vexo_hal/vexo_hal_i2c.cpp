#include "vexo_hal_i2c.h"

#include "internal/wire.h"
#include "vexo_hal_bus.h"
#include "vexo_hal_gpio.h"

#include <core/check.h>
#include <core/log.h>
#include <core/mutex.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

// One envelope of a transfer that the board answers: what it asked for and what came back.
struct Step {
    uint8_t* read_into; // the caller's buffer of a read, else null
    uint16_t size;      // bytes written or read; 0 for a start
    bool answered;
    uint8_t status;
    uint16_t count;
};

// The peripheral as the host keeps it: its settings, and the board-wire side of its transfers.
struct VexoHalI2cPeripheral {
    uint8_t wire_bus;
    VexoMutex* lock;
    bool enabled;
    uint32_t timing;

    // The replies a transfer waits for (tags first_tag .. first_tag + awaited - 1), filled by the
    // wire's reader thread. Read data goes straight to the caller's buffer of its step.
    std::mutex reply_mutex;
    std::condition_variable reply_arrived;
    uint16_t next_tag;
    uint16_t first_tag;
    uint16_t awaited;
    uint16_t arrived;
    bool awaiting;
    struct Step* steps;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTag = "VexoHalI2c";
// The peripheral moves at most this many bytes per programmed transfer (its NBYTES field).
constexpr size_t kChunk = 255;
// Fast mode, about 400 kHz from the 160 MHz kernel clock.
constexpr uint32_t kTiming = 0x10F02A89;
// A limit counts the device's time on the bus. Here each answer also crosses to the board's
// process and back through two schedulers, which on a loaded machine can take longer than a
// device ever would, so no limit is shorter than this. Refusals still end a transfer at once.
constexpr uint32_t kHostMinimumLimitMs = 1000;

VexoHalI2cPeripheral i2c1{};

void bus_event(VexoHalI2cBus* bus, VexoHalI2cBusEvent event) {
    VexoHalI2cPeripheral& peripheral = *bus->i2c;
    switch (event) {
    case VexoHalI2cBusEventInit:
        peripheral.lock = vexo_mutex_alloc(VexoMutexTypeNormal);
        break;
    case VexoHalI2cBusEventDeinit:
        vexo_mutex_free(peripheral.lock);
        peripheral.lock = nullptr;
        break;
    case VexoHalI2cBusEventLock:
        vexo_check(vexo_mutex_acquire(peripheral.lock, VexoWaitForever) == VexoStatusOk);
        break;
    case VexoHalI2cBusEventUnlock:
        vexo_check(vexo_mutex_release(peripheral.lock) == VexoStatusOk);
        break;
    case VexoHalI2cBusEventActivate:
        vexo_hal_bus_enable(VexoHalBusI2C1);
        break;
    case VexoHalI2cBusEventDeactivate:
        vexo_hal_bus_disable(VexoHalBusI2C1);
        break;
    }
}

void handle_event(VexoHalI2cBusHandle* handle, VexoHalI2cBusHandleEvent event) {
    VexoHalI2cPeripheral& peripheral = *handle->bus->i2c;
    if (event == VexoHalI2cBusHandleEventActivate) {
        vexo_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1);
        vexo_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, GpioAltFn4I2C1);
        peripheral.timing = kTiming;
        peripheral.enabled = true;
    } else {
        peripheral.enabled = false;
        // Both lines high for a moment, so a device left in the middle of a byte sees an idle bus.
        for (const GpioPin* pin : {&gpio_i2c_sda, &gpio_i2c_scl}) {
            vexo_hal_gpio_write(pin, true);
            vexo_hal_gpio_init_simple(pin, GpioModeOutputOpenDrain);
        }
        vexo_hal_gpio_init_simple(&gpio_i2c_sda, GpioModeAnalog);
        vexo_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeAnalog);
    }
}

// Reader thread: hands each reply to the step that waits for its tag and wakes the transfer once
// every step is answered; late ones are dropped.
void on_reply(const BoardWireEnvelope& envelope) {
    BoardWireI2cReply reply{};
    if (envelope.unit != i2c1.wire_bus || !board_wire_decode_i2c_reply(&envelope, &reply)) {
        return;
    }
    std::lock_guard lock(i2c1.reply_mutex);
    const uint16_t index = static_cast<uint16_t>(reply.tag - i2c1.first_tag);
    if (!i2c1.awaiting || index >= i2c1.awaited || i2c1.steps[index].answered) {
        return;
    }
    Step& step = i2c1.steps[index];
    step.answered = true;
    step.status = reply.status;
    step.count = reply.count;
    if (step.read_into != nullptr && reply.data != nullptr) {
        std::memcpy(step.read_into, reply.data, std::min<size_t>(reply.count, step.size));
    }
    // Under the lock: the peripheral's record is a static, and a transfer that finished may let
    // the process end and destroy it as soon as it can take the lock.
    if (++i2c1.arrived == i2c1.awaited) {
        i2c1.reply_arrived.notify_all();
    }
}

// The envelopes of one transfer go out together and the transfer sleeps once for all their
// replies: a register read is then one round trip to the board's process instead of one per
// bus phase, each of which woke the wire's reader, this thread and the board.
class Transfer {
public:
    Transfer(VexoHalI2cPeripheral& peripheral, uint32_t timeout_ms)
        : p_(peripheral),
          deadline_(Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, kHostMinimumLimitMs))) {}

    void start(uint16_t address, uint8_t flags) {
        const BoardWireI2cStart start{tag(nullptr, 0), address, flags};
        put(board_wire_encode_i2c_start(at(), room(), p_.wire_bus, &start));
    }

    void write(const uint8_t* data, size_t size) {
        const uint16_t t = tag(nullptr, size);
        put(board_wire_encode_i2c_write(at(), room(), p_.wire_bus, t, data, size));
    }

    void read(uint8_t* data, size_t size) {
        const uint16_t t = tag(data, size);
        put(board_wire_encode_i2c_read(at(), room(), p_.wire_bus, t, static_cast<uint16_t>(size)));
    }

    void stop() { put(board_wire_encode_i2c_stop(at(), room(), p_.wire_bus)); }

    // Sends what was queued and waits for the board's replies until the deadline; true when each
    // step was acknowledged in full. A missing board answers nothing, as a bus without devices.
    bool send() {
        const size_t count = steps_count_;
        steps_count_ = 0;
        if (!vexo_hal::wire::connected()) {
            out_size_ = 0;
            return false;
        }
        std::unique_lock lock(p_.reply_mutex);
        p_.first_tag = first_tag_;
        p_.awaited = static_cast<uint16_t>(count);
        p_.arrived = 0;
        p_.steps = steps_.data();
        p_.awaiting = count != 0;
        lock.unlock();
        vexo_hal::wire::send(out_.data(), out_size_);
        out_size_ = 0;
        lock.lock();
        p_.reply_arrived.wait_until(lock, deadline_, [&] { return p_.arrived == p_.awaited; });
        p_.awaiting = false;
        bool ok = true;
        for (size_t i = 0; i < count; i++) {
            const Step& step = steps_[i];
            ok = ok && step.answered && step.status == BoardWireI2cAck && step.count == step.size;
        }
        return ok;
    }

private:
    uint16_t tag(uint8_t* read_into, size_t size) {
        vexo_check(steps_count_ < steps_.size());
        if (steps_count_ == 0) {
            std::lock_guard lock(p_.reply_mutex);
            first_tag_ = p_.next_tag;
            p_.next_tag = static_cast<uint16_t>(p_.next_tag + steps_.size());
        }
        steps_[steps_count_] = Step{read_into, static_cast<uint16_t>(size), false, 0, 0};
        return static_cast<uint16_t>(first_tag_ + steps_count_++);
    }
    uint8_t* at() { return out_.data() + out_size_; }
    size_t room() const { return out_.size() - out_size_; }
    void put(size_t size) {
        vexo_check(size != 0);
        out_size_ += size;
    }

    VexoHalI2cPeripheral& p_;
    Clock::time_point deadline_;
    // A start and one piece, and the stop.
    std::array<Step, 2> steps_{};
    size_t steps_count_ = 0;
    uint16_t first_tag_ = 0;
    std::array<uint8_t, 3 * BOARD_WIRE_HEADER_SIZE + 8 + 2 + kChunk> out_{};
    size_t out_size_ = 0;
};

bool transaction(
    VexoHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    uint8_t* data,
    size_t size,
    bool read,
    VexoHalI2cBegin begin,
    VexoHalI2cEnd end,
    uint32_t timeout_ms) {
    vexo_check(handle != nullptr && handle->bus->current_handle == handle);
    vexo_check(data != nullptr || size == 0);
    vexo_check(static_cast<unsigned>(begin) <= VexoHalI2cBeginResume && static_cast<unsigned>(end) <= VexoHalI2cEndPause);
    VexoHalI2cPeripheral& peripheral = *handle->bus->i2c;
    vexo_check(peripheral.enabled);
    Transfer transfer(peripheral, timeout_ms);
    // The wire speaks 7-bit addresses; the drivers write them shifted, as the peripheral wants.
    const uint16_t wire_address = ten_bit ? static_cast<uint16_t>(address & 0x3FF) : static_cast<uint16_t>((address >> 1) & 0x7F);
    if (begin != VexoHalI2cBeginResume) {
        const uint8_t flags = static_cast<uint8_t>((read ? BOARD_WIRE_I2C_FLAG_READ : 0) | (ten_bit ? BOARD_WIRE_I2C_FLAG_TEN_BIT : 0)
                                                   | (begin == VexoHalI2cBeginRestart ? BOARD_WIRE_I2C_FLAG_REPEATED : 0));
        transfer.start(wire_address, flags);
    }
    // After a refused address the board's bus refuses the piece as well and touches no device, so
    // the first piece travels with the start. A device that refuses a byte of a piece still
    // takes the next piece, so later pieces wait for the answer to the one before.
    bool ok = true;
    bool stopped = false;
    size_t done = 0;
    do {
        const size_t chunk = std::min(kChunk, size - done);
        if (chunk != 0) {
            if (read) {
                transfer.read(data + done, chunk);
            } else {
                transfer.write(data + done, chunk);
            }
        }
        done += chunk;
        if (done == size && end == VexoHalI2cEndStop) {
            transfer.stop();
            stopped = true;
        }
        ok = transfer.send();
    } while (ok && done < size);
    // A refused byte or address ends the transaction on the device's side; a stop frees the
    // board's bus whatever the end mode asked for.
    if (!ok && !stopped) {
        transfer.stop();
        transfer.send();
    }
    return ok;
}

} // namespace

extern "C" {

VexoHalI2cBus vexo_hal_i2c_bus_1 = {&i2c1, nullptr, bus_event};
VexoHalI2cBusHandle vexo_hal_i2c_handle_1 = {&vexo_hal_i2c_bus_1, handle_event};

void vexo_hal_i2c_init_early(void) {
    i2c1.wire_bus = 0;
    vexo_hal::wire::set_handler(BoardWireKindI2cReply, on_reply);
    vexo_hal_i2c_bus_1.callback(&vexo_hal_i2c_bus_1, VexoHalI2cBusEventInit);
}

void vexo_hal_i2c_deinit_early(void) {
    vexo_check(vexo_hal_i2c_bus_1.current_handle == nullptr);
    vexo_hal_i2c_bus_1.callback(&vexo_hal_i2c_bus_1, VexoHalI2cBusEventDeinit);
}

void vexo_hal_i2c_init(void) {
    VEXO_LOG_I(kTag, "Init OK");
}

void vexo_hal_i2c_acquire(VexoHalI2cBusHandle* handle) {
    vexo_check(handle != nullptr);
    VexoHalI2cBus* bus = handle->bus;
    bus->callback(bus, VexoHalI2cBusEventLock);
    vexo_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    bus->callback(bus, VexoHalI2cBusEventActivate);
    handle->callback(handle, VexoHalI2cBusHandleEventActivate);
}

void vexo_hal_i2c_release(VexoHalI2cBusHandle* handle) {
    vexo_check(handle != nullptr);
    VexoHalI2cBus* bus = handle->bus;
    vexo_check(bus->current_handle == handle);
    handle->callback(handle, VexoHalI2cBusHandleEventDeactivate);
    bus->callback(bus, VexoHalI2cBusEventDeactivate);
    bus->current_handle = nullptr;
    bus->callback(bus, VexoHalI2cBusEventUnlock);
}

bool vexo_hal_i2c_tx_ext(
    VexoHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    const uint8_t* data,
    size_t size,
    VexoHalI2cBegin begin,
    VexoHalI2cEnd end,
    uint32_t timeout_ms) {
    // Written bytes are only read from.
    return transaction(handle, address, ten_bit, const_cast<uint8_t*>(data), size, false, begin, end, timeout_ms);
}

bool vexo_hal_i2c_rx_ext(
    VexoHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    uint8_t* data,
    size_t size,
    VexoHalI2cBegin begin,
    VexoHalI2cEnd end,
    uint32_t timeout_ms) {
    return transaction(handle, address, ten_bit, data, size, true, begin, end, timeout_ms);
}

bool vexo_hal_i2c_tx(
    VexoHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout_ms) {
    vexo_check(timeout_ms != 0);
    return vexo_hal_i2c_tx_ext(handle, address, false, data, size, VexoHalI2cBeginStart, VexoHalI2cEndStop, timeout_ms);
}

bool vexo_hal_i2c_trx(
    VexoHalI2cBusHandle* handle,
    uint8_t address,
    const uint8_t* tx_data,
    size_t tx_size,
    uint8_t* rx_data,
    size_t rx_size,
    uint32_t timeout_ms) {
    vexo_check(timeout_ms != 0);
    return vexo_hal_i2c_tx(handle, address, tx_data, tx_size, timeout_ms)
        && vexo_hal_i2c_rx_ext(
            handle, address, false, rx_data, rx_size, VexoHalI2cBeginStart, VexoHalI2cEndStop, timeout_ms);
}

bool vexo_hal_i2c_read_reg_8(
    VexoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data, uint32_t timeout_ms) {
    return vexo_hal_i2c_trx(handle, i2c_addr, &reg_addr, 1, data, 1, timeout_ms);
}

bool vexo_hal_i2c_read_mem(
    VexoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data, size_t len, uint32_t timeout_ms) {
    return vexo_hal_i2c_trx(handle, i2c_addr, &mem_addr, 1, data, len, timeout_ms);
}

bool vexo_hal_i2c_write_reg_8(
    VexoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data, uint32_t timeout_ms) {
    const uint8_t bytes[2] = {reg_addr, data};
    return vexo_hal_i2c_tx(handle, i2c_addr, bytes, sizeof bytes, timeout_ms);
}

bool vexo_hal_i2c_write_reg_16(
    VexoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t data, uint32_t timeout_ms) {
    const uint8_t bytes[3] = {reg_addr, static_cast<uint8_t>(data >> 8), static_cast<uint8_t>(data & 0xFF)};
    return vexo_hal_i2c_tx(handle, i2c_addr, bytes, sizeof bytes, timeout_ms);
}

} // extern "C"
