#pragma once

/*
 * The board's side of the wire: the pins of ports A to J as the board sees them, the hello of
 * each firmware start, and the envelopes that carry level changes to the firmware.
 *
 * A model is attached to one wire connection at a time (the board's end of the socketpair whose
 * other end a firmware process holds); it reads and parses what the firmware sends and queues
 * what the board sends, flushing the queue as the socket takes it, so a firmware that is slow
 * to read never blocks the board. It does not start processes, listen for control commands or
 * run a loop: the caller polls the descriptor and calls board_model_on_readable and
 * board_model_on_writable. Tests attach it to one end of a socketpair and play the firmware on
 * the other.
 *
 * A model belongs to one thread (the board's loop); no function is safe to call concurrently.
 * Chip and co-processor models of later boards hook in here for the kinds they serve.
 */

#include "board_wire.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BoardModel BoardModel;

/** One pin as the board sees it. */
typedef struct {
    uint8_t board_drive;    /* BoardWireDrive: what the board (scenario, chip model) does */
    uint8_t firmware_drive; /* BoardWireDrive: what the firmware last reported */
    uint8_t firmware_pull;  /* BoardWirePull */
    bool level;             /* the resolved level */
    bool touched;           /* either side has driven or configured it since the board started */
    bool firmware_input_off; /* the firmware's pin is in analog mode: nothing is sent about it */
    uint8_t told_drive;      /* BoardWireDrive: what the firmware last heard the board does */
} BoardModelPin;

/** Returns a model with every pin released, not attached. Never NULL. */
BoardModel* board_model_alloc(void);
void board_model_free(BoardModel* model);

/** Starts a connection on `fd` (a connected stream socket, made non-blocking here; the caller
 * keeps ownership and closes it after board_model_detach). Drops the previous connection's
 * parser state and unsent bytes and forgets what the previous firmware drove. */
void board_model_attach(BoardModel* model, int fd);
/** Ends the connection; the pins keep what the board drives. */
void board_model_detach(BoardModel* model);
/** The attached descriptor, or -1. */
int board_model_fd(const BoardModel* model);

/** Reads what is available and handles every whole envelope. Returns false when the connection
 * ended (end of stream, read error, a malformed envelope, a hello of another version): the caller
 * detaches and closes it. Each reason is logged once. */
bool board_model_on_readable(BoardModel* model);
/** True while queued bytes wait for the socket (poll for writing). */
bool board_model_wants_write(const BoardModel* model);
/** Writes queued bytes as far as the socket takes them. False when the connection failed. */
bool board_model_on_writable(BoardModel* model);

/** Sets what the board drives on a pin (port 0..9 = A..J, pin 0..15, drive BoardWireDrive) and,
 * when attached, queues a PinLevel for the firmware (also when nothing changed, so a pulse of
 * two calls is always two envelopes) unless the firmware's input on the pin is off. False for an
 * argument out of range. */
bool board_model_set_pin(BoardModel* model, uint8_t port, uint8_t pin, uint8_t drive);
/** False for an argument out of range. */
bool board_model_get_pin(const BoardModel* model, uint8_t port, uint8_t pin, BoardModelPin* out);
/** Whether the firmware's input on the pin is on, so that what the board drives there can reach
 * it (false for an argument out of range). */
bool board_model_pin_heard(const BoardModel* model, uint8_t port, uint8_t pin);

/** Hellos received on this board since it started (one per firmware start). */
uint32_t board_model_hello_count(const BoardModel* model);

/** A chip or co-processor model on the board. It serves the envelope kinds it claims and may act
 * on firmware starts, pin changes and time. Every callback runs on the board's loop thread; any
 * callback may be NULL except on_envelope. */
typedef struct {
    const char* name;
    void* context;
    /** An envelope of a claimed kind. */
    void (*on_envelope)(void* context, BoardModel* model, const BoardWireEnvelope* envelope);
    /** A firmware start (its hello), after the board's answer and pin levels were queued. */
    void (*on_hello)(void* context, BoardModel* model);
    /** A pin's resolved level changed, whichever side caused it. */
    void (*on_pin)(void* context, BoardModel* model, uint8_t port, uint8_t pin, bool level);
    /** A descriptor the board's loop polls for reading on the device's behalf, or -1. */
    int (*fd)(void* context);
    /** Milliseconds until the device next wants on_poll, or -1 for no deadline. */
    int (*next_timeout_ms)(void* context);
    /** Called on every turn of the board's loop (after poll returned); does what is due. */
    void (*on_poll)(void* context, BoardModel* model);
} BoardModelDevice;

/** Adds a device serving `kinds` (copied; the device struct is copied too). False when a kind is
 * already claimed or the device has no on_envelope. */
bool board_model_add_device(BoardModel* model, const BoardModelDevice* device, const uint8_t* kinds, size_t kind_count);
/** Queues one whole encoded envelope for the firmware. False when no firmware is attached. */
bool board_model_send(BoardModel* model, const uint8_t* envelope, size_t size);
/** A fault to inject: line noise on the firmware's way in. Every byte read from now on is
 * garbled until the parser refuses the stream (which ends the connection as any malformed
 * envelope does). */
void board_model_garble_input(BoardModel* model);
/** The soonest deadline of every device, or -1. */
int board_model_next_timeout_ms(const BoardModel* model);
/** Fills up to `capacity` descriptors the devices want polled; returns how many. */
size_t board_model_device_fds(const BoardModel* model, int* fds, size_t capacity);
/** Gives every device its on_poll. */
void board_model_poll(BoardModel* model);

/** Parses "PC6" or "pc6" into port 2, pin 6. False for anything else. */
bool board_model_parse_pin_name(const char* name, uint8_t* port, uint8_t* pin);
/** Writes "PC6" into `out` (at least 5 bytes). */
void board_model_format_pin_name(uint8_t port, uint8_t pin, char* out, size_t size);

#ifdef __cplusplus
}
#endif
