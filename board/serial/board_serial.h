#pragma once

/*
 * The board's ends of the microcontroller's serial lines. One dispatcher claims the serial
 * envelope kinds and hands each port's bytes, settings and credit to the model wired to that
 * port (the log port's terminal, the co-processor's link, its ROM bootloader), and keeps the
 * credit bookkeeping both ways: a model sends only as far as the firmware's credit goes (the rest
 * waits here, in order) and grants credit as it consumes.
 *
 * Credit starts at zero at every firmware start; a port's model learns of a start through
 * on_hello and grants again. Not a chip model itself: it has no control commands.
 *
 * Owned by the board's loop thread, like the model it is added to.
 */

#include "board_model.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BoardSerial BoardSerial;

/** What the model at one port hears. Any callback may be NULL. Board loop thread. */
typedef struct {
    void* context;
    /** Bytes the firmware sent (only as far as this side granted credit). */
    void (*on_data)(void* context, const uint8_t* data, size_t size);
    /** The firmware changed the port's settings or switched it on or off. */
    void (*on_config)(void* context, const BoardWireSerialConfig* config);
    /** A firmware start: credit both ways is back at zero. */
    void (*on_hello)(void* context);
} BoardSerialPort;

/** Creates the dispatcher and adds it to `model` as the device of the serial kinds. NULL when
 * another device holds them. */
BoardSerial* board_serial_alloc(BoardModel* model);
void board_serial_free(BoardSerial* serial);
/** Wires a model to a port (0..5); replaces an earlier one. */
void board_serial_attach(BoardSerial* serial, uint8_t port, const BoardSerialPort* handler);

/** Queues bytes for the firmware; they leave as its credit allows, in order. */
void board_serial_send(BoardSerial* serial, uint8_t port, const uint8_t* data, size_t size);
/** Bytes queued here that the firmware's credit has not let out yet. */
size_t board_serial_pending(const BoardSerial* serial, uint8_t port);
/** Drops what waits for credit (a peer that resets forgets what it was sending). */
void board_serial_drop_pending(BoardSerial* serial, uint8_t port);
/** Grants the firmware `bytes` more on the port. */
void board_serial_grant(BoardSerial* serial, uint8_t port, uint32_t bytes);
/** Puts a line error in front of the next byte the firmware receives. */
void board_serial_error(BoardSerial* serial, uint8_t port, uint8_t errors);
/** The port's last settings from the firmware (all zero before the first). */
BoardWireSerialConfig board_serial_config(const BoardSerial* serial, uint8_t port);

#ifdef __cplusplus
}
#endif
