#pragma once

/*
 * I2C: the shared bus of the charger and the light sensor, with its one handle.
 *
 * A bus admits one handle at a time: acquiring takes the bus's mutex (waiting without limit; the
 * mutex is not recursive, so a thread that acquires twice waits for ever), switches the bus clock
 * on and lets the handle configure its pins and the peripheral. Transactions run only between
 * acquire and release. Addresses are 8-bit (the 7-bit address shifted left), as the drivers write
 * them.
 *
 * On the host a transaction travels over the board wire (start, write, read, stop) and waits for
 * the board's replies within its time limit, which is never shorter than one second there: the
 * board's answers cross a process boundary, and a loaded machine must not turn into a silent
 * device. This module does not retry, queue or share
 * transactions between threads: the thread that holds the bus owns the transaction.
 *
 * Threads only (transactions block); misuse (no current handle, a foreign handle, a zero time
 * limit) stops the system. Device failures (no answer, a refused byte, time up) return false.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    VexoHalI2cBusEventInit = 0,
    VexoHalI2cBusEventDeinit = 1,
    VexoHalI2cBusEventLock = 2,
    VexoHalI2cBusEventUnlock = 3,
    VexoHalI2cBusEventActivate = 4,
    VexoHalI2cBusEventDeactivate = 5,
} VexoHalI2cBusEvent;

typedef enum {
    VexoHalI2cBusHandleEventActivate = 0,
    VexoHalI2cBusHandleEventDeactivate = 1,
} VexoHalI2cBusHandleEvent;

/** How a transaction begins: with a start condition after waiting for a free bus, with a
 * repeated start right away, or without any start (continuing a paused transfer). */
typedef enum {
    VexoHalI2cBeginStart = 0,
    VexoHalI2cBeginRestart = 1,
    VexoHalI2cBeginResume = 2,
} VexoHalI2cBegin;

/** How a transaction ends: with a stop, without a stop waiting for a restart, or paused so the
 * next transaction resumes the same transfer. */
typedef enum {
    VexoHalI2cEndStop = 0,
    VexoHalI2cEndAwaitRestart = 1,
    VexoHalI2cEndPause = 2,
} VexoHalI2cEnd;

/** The peripheral's registers (opaque on the host). */
typedef struct VexoHalI2cPeripheral VexoHalI2cPeripheral;

typedef struct VexoHalI2cBus VexoHalI2cBus;
typedef struct VexoHalI2cBusHandle VexoHalI2cBusHandle;

typedef void (*VexoHalI2cBusEventCallback)(VexoHalI2cBus* bus, VexoHalI2cBusEvent event);
typedef void (*VexoHalI2cBusHandleEventCallback)(VexoHalI2cBusHandle* handle, VexoHalI2cBusHandleEvent event);

struct VexoHalI2cBus {
    VexoHalI2cPeripheral* i2c;
    VexoHalI2cBusHandle* current_handle;
    VexoHalI2cBusEventCallback callback;
};

struct VexoHalI2cBusHandle {
    VexoHalI2cBus* bus;
    VexoHalI2cBusHandleEventCallback callback;
};

/** I2C1 and the handle of the charger and the light sensor (SDA PB9, SCL PB8, about 400 kHz). */
extern VexoHalI2cBus vexo_hal_i2c_bus_1;
extern VexoHalI2cBusHandle vexo_hal_i2c_handle_1;

/** Before the kernel: creates the bus's mutex. */
void vexo_hal_i2c_init_early(void);
/** Undoes vexo_hal_i2c_init_early before another image runs; the bus must be free. */
void vexo_hal_i2c_deinit_early(void);
/** In "Init": logs "Init OK" (tag "VexoHalI2c"). */
void vexo_hal_i2c_init(void);

/** Takes the handle's bus (blocks without limit while another handle holds it), switches its
 * clock on and configures pins and peripheral. Threads only. A bus that already has a current
 * handle after its lock was taken stops the system. */
void vexo_hal_i2c_acquire(VexoHalI2cBusHandle* handle);
/** Gives the bus back: peripheral off, pins parked, clock off, lock given. The handle must be
 * the current one. */
void vexo_hal_i2c_release(VexoHalI2cBusHandle* handle);

/** One transaction writing `size` bytes (0 is allowed: an address probe) to `address` (8-bit
 * form, or a 10-bit address with `ten_bit`), split into pieces of at most 255 bytes, begun and
 * ended as asked, within `timeout_ms`. False when the device refused its address or a byte, or
 * the time ran out; a refusal ends the transaction early (the device stopped it). */
bool vexo_hal_i2c_tx_ext(
    VexoHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    const uint8_t* data,
    size_t size,
    VexoHalI2cBegin begin,
    VexoHalI2cEnd end,
    uint32_t timeout_ms);
/** As vexo_hal_i2c_tx_ext, reading `size` bytes into `data`. */
bool vexo_hal_i2c_rx_ext(
    VexoHalI2cBusHandle* handle,
    uint16_t address,
    bool ten_bit,
    uint8_t* data,
    size_t size,
    VexoHalI2cBegin begin,
    VexoHalI2cEnd end,
    uint32_t timeout_ms);

/** A complete write transaction (start ... stop). `timeout_ms` 0 stops the system. */
bool vexo_hal_i2c_tx(
    VexoHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size, uint32_t timeout_ms);
/** A complete write transaction followed by a complete read transaction (two starts, two stops;
 * not a repeated start). False when either fails; the read is not tried after a failed write. */
bool vexo_hal_i2c_trx(
    VexoHalI2cBusHandle* handle,
    uint8_t address,
    const uint8_t* tx_data,
    size_t tx_size,
    uint8_t* rx_data,
    size_t rx_size,
    uint32_t timeout_ms);

/** Writes the register address, then reads one byte. */
bool vexo_hal_i2c_read_reg_8(
    VexoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t* data, uint32_t timeout_ms);
/** Writes the memory address, then reads `len` bytes. */
bool vexo_hal_i2c_read_mem(
    VexoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr, uint8_t* data, size_t len, uint32_t timeout_ms);
/** Writes the register address and one byte in one transaction. */
bool vexo_hal_i2c_write_reg_8(
    VexoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint8_t data, uint32_t timeout_ms);
/** Writes the register address and the value, most significant byte first, in one transaction. */
bool vexo_hal_i2c_write_reg_16(
    VexoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr, uint16_t data, uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif
