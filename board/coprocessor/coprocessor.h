#pragma once

/*
 * The co-processor on the board: its side of the framed link to the firmware. It is held in
 * reset while the reset line (PA4) is low; after release (with the boot strap PC7 high) it shows
 * presence by pulling the firmware's CTS (PB4) low and granting credit, echoes the firmware's
 * commit text character by character, then counts 1024-byte frames: it announces its channels
 * (ChannelReady), remembers which channels the firmware announced and sends on a channel only
 * after that. With the strap low it starts its ROM bootloader instead (on the second serial
 * port, coprocessor_bootloader.h): the link stays silent.
 *
 * The channel services (input, status lights, information, shell, crypto backup, TLS key, Matter, Bluetooth LE) and the ROM bootloader are not here: they plug in as receivers per
 * channel and listeners of resets and announcements, and send through coprocessor_send. Faults for tests and people: a bad check, an oversize
 * data_size, a dropped or an extra byte, an unknown meta type, an out-of-range channel id (each
 * sent at once), withheld credit, no presence and a wrong echo (held until cleared).
 *
 * It never includes the firmware's headers: its frame codec is its own (coprocessor_frame.h).
 * Owned by the board's loop thread.
 */

#include "board_control.h"
#include "board_model.h"
#include "board_serial.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Coprocessor Coprocessor;

typedef enum {
    CoprocessorLinkReset = 0,     /* held in reset */
    CoprocessorLinkBooting = 1,   /* released, not yet showing presence */
    CoprocessorLinkHandshake = 2, /* presence shown, echoing the commit text */
    CoprocessorLinkUp = 3,        /* counting frames */
    CoprocessorLinkFailed = 4,    /* a corrupt frame came; silent until the next reset */
    CoprocessorLinkBootloader = 5,
} CoprocessorLink;

typedef enum {
    CoprocessorFaultBadCheck = 0,
    CoprocessorFaultOversize = 1,
    CoprocessorFaultDropByte = 2,
    CoprocessorFaultExtraByte = 3,
    CoprocessorFaultUnknownMeta = 4,
    CoprocessorFaultBadChannel = 5,
    CoprocessorFaultWithholdCredit = 6,
    CoprocessorFaultNoPresence = 7,
    CoprocessorFaultWrongEcho = 8,
    CoprocessorFaultCount = 9,
} CoprocessorFault;

typedef struct {
    CoprocessorLink link;
    uint32_t resets;          /* releases from reset */
    uint32_t frames_received; /* valid frames from the firmware, meta frames included */
    uint32_t frames_sent;
    uint32_t heartbeats;
    uint32_t dropped;         /* frames dropped with a log line (unknown meta type, channel) */
    uint16_t announced;       /* bit per channel the firmware announced */
} CoprocessorStats;

/** Called with one frame's payload from the firmware on a channel (0..10). */
typedef void (*CoprocessorReceiver)(void* context, uint8_t channel, const uint8_t* data, size_t size);

/** A service of the co-processor's firmware, told when the co-processor goes into reset (it
 * starts afresh), when the firmware announces a channel (once per channel between resets,
 * after which coprocessor_send works on it) and when a release from reset with the strap low
 * starts the ROM bootloader. Any callback may be NULL. */
typedef struct {
    void* context;
    void (*on_reset)(void* context);
    void (*on_channel_announced)(void* context, uint8_t channel);
    void (*on_bootloader)(void* context);
} CoprocessorListener;

typedef struct CoprocessorInput CoprocessorInput;
typedef struct CoprocessorStatusLights CoprocessorStatusLights;
typedef struct CoprocessorInfo CoprocessorInfo;
typedef struct CoprocessorShell CoprocessorShell;
typedef struct CoprocessorCryptoBackup CoprocessorCryptoBackup;
typedef struct CoprocessorTlsCrypto CoprocessorTlsCrypto;
typedef struct CoprocessorBle CoprocessorBle;
typedef struct CoprocessorBootloader CoprocessorBootloader;
typedef struct CoprocessorWifi CoprocessorWifi;
typedef struct CoprocessorMatter CoprocessorMatter;

/** The services that coprocessor_add_to_board puts on the board's co-processor. */
typedef struct {
    CoprocessorInput* input;
    CoprocessorStatusLights* status_lights;
    CoprocessorInfo* info;
    CoprocessorShell* shell;
    CoprocessorCryptoBackup* crypto_backup;
    CoprocessorTlsCrypto* tls_crypto;
    CoprocessorBle* ble;
    CoprocessorBootloader* bootloader;
    CoprocessorWifi* wifi;
    CoprocessorMatter* matter;
} CoprocessorServices;

/** A co-processor that expects `commit_text` in the handshake. It drives the reset line's
 * pull-up, so it runs until the firmware resets it. */
Coprocessor* coprocessor_alloc(BoardModel* model, BoardSerial* serial, const char* commit_text);
void coprocessor_free(Coprocessor* coprocessor);
/** The control commands "coprocessor" (state) and "coprocessor_fault". False when taken. */
bool coprocessor_add_commands(Coprocessor* coprocessor, BoardControl* control);
/** For the board: reads the commit text from `commit_file` (first line), creates the model with
 * its services (coprocessor_get_services) and adds their commands. What the chip keeps in its
 * flash (information list, user data, TLS keys, images) lives in the folder "coprocessor" of
 * `board_dir`, made when missing; without it (logged) the services keep their state in memory.
 * NULL (logged) when the commit file cannot be read. */
Coprocessor* coprocessor_add_to_board(
    BoardModel* model, BoardControl* control, BoardSerial* serial, const char* commit_file, const char* board_dir);

void coprocessor_set_receiver(Coprocessor* coprocessor, uint8_t channel, CoprocessorReceiver receiver, void* context);
/** Adds a listener (copied); listeners are told in the order they were added. */
void coprocessor_add_listener(Coprocessor* coprocessor, const CoprocessorListener* listener);
/** The services of a co-processor made by coprocessor_add_to_board; all NULL otherwise. */
CoprocessorServices coprocessor_get_services(const Coprocessor* coprocessor);
/** The board's system rail. Off: the co-processor is held in reset (its services start afresh:
 * lights dark, no channel announced, so keys are refused) whatever the reset line says. On: it
 * starts again when the reset line is released. */
void coprocessor_set_powered(Coprocessor* coprocessor, bool powered);
bool coprocessor_is_powered(const Coprocessor* coprocessor);
/** Sends one frame on a channel (payload at most 1019 bytes). False, with nothing sent, while
 * the link is not up or the firmware has not announced the channel. */
bool coprocessor_send(Coprocessor* coprocessor, uint8_t channel, const uint8_t* data, size_t size);
CoprocessorStats coprocessor_get_stats(const Coprocessor* coprocessor);
/** Injects a fault; the held ones (credit, presence, echo) stay until coprocessor_clear_faults. */
void coprocessor_inject(Coprocessor* coprocessor, CoprocessorFault fault);
void coprocessor_clear_faults(Coprocessor* coprocessor);
/** Name of a fault as the control command takes it ("bad_check"); NULL when out of range. */
const char* coprocessor_fault_name(CoprocessorFault fault);

#ifdef __cplusplus
}
#endif
