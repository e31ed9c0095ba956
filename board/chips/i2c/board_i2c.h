#pragma once

/*
 * The board's I2C buses: the wire's I2C envelopes (start, write, read, stop) delivered to the
 * chip models by their 7-bit address, and every start, write and read answered with a reply.
 *
 * A bus holds one transaction at a time, as the wire defines it: a start opens it (a start with
 * the repeated flag, or any start while one is open, continues it with a repeated start), writes
 * and reads move bytes, a stop ends it. An address without a device is not acknowledged. The
 * buses do not time anything; the chip models decide what each byte means.
 *
 * Everything runs on the board's loop thread; not safe for concurrent use.
 */

#include "board_model.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BoardI2c BoardI2c;

/** A device on a bus. Callbacks run on the board's loop; any may be NULL but on_write and
 * on_read. */
typedef struct {
    void* context;
    /** A start (or repeated start) addressed to this device; false refuses the address. */
    bool (*on_start)(void* context, bool read, bool repeated);
    /** Bytes the master writes; returns how many the device acknowledged (fewer: it refused the
     * next one). */
    size_t (*on_write)(void* context, const uint8_t* data, size_t size);
    /** Bytes the master reads: the device fills `out` with `size` bytes. */
    void (*on_read)(void* context, uint8_t* out, size_t size);
    /** The stop that ends a transaction this device took part in. */
    void (*on_stop)(void* context);
} BoardI2cDevice;

/** Claims the I2C kinds on `model` for every bus of the wire. NULL when they are claimed
 * already. The caller frees it after the model. */
BoardI2c* board_i2c_alloc(BoardModel* model);
void board_i2c_free(BoardI2c* i2c);

/** Puts a device on `bus` (0..3) at a 7-bit `address` (the device struct is copied). False when
 * the place is taken or an argument is out of range. */
bool board_i2c_add_device(BoardI2c* i2c, uint8_t bus, uint8_t address, const BoardI2cDevice* device);

#ifdef __cplusplus
}
#endif
