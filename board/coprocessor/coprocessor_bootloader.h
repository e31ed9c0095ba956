#pragma once

/*
 * The co-processor's ROM bootloader on the microcontroller's second serial port (USART2). It
 * runs after a release from reset with the boot strap held low, and stops at the next reset.
 *
 * The line has a rate: the bootloader takes and sends 10 bits a byte at its own rate (115200 at
 * start), granting the firmware credit at that pace, so a session takes device time. While the
 * firmware's port is set more than 2 % off that rate, what arrives is dropped and counted and
 * what the bootloader sends arrives as framing errors.
 *
 * Its dialogue: a 0x00 byte brings a banner ending "Enter 'U'"; "U" the menu (with
 * "BootLoader Version 1.0.0" and "Change UART Baud Rate"); "b" the rates by menu digit; a digit
 * switches to that rate, where each "U" is answered by "U" and the second also by "Baud Rate
 * was updated successfully!" and "Enter Next Command" (later ones are ignored); "B" (radio
 * stack) or "4" (application) asks for a slot, whose digit starts a Kermit receiver. After the
 * transfer's Break, an image of at most 4 MiB whose version words (offsets 12 and 44) are there
 * is installed after 2 s ("Upgradation Successful"); anything else is refused ("Upgradation
 * Failed") and the slot keeps its image, as it does after a reset in the middle.
 *
 * Installed images are kept per slot in the co-processor folder ("nwp_image_<slot>.rps",
 * "m4_image_<slot>.rps"); a radio stack installed is reported by the information service from
 * the next normal start on (through the callback given at allocation).
 *
 * Faults for tests and people, held until cleared: silent (answers nothing), nak_data (the first
 * data packet of a transfer is refused), drop_ack (its acknowledgement is never sent), bad_check
 * (its acknowledgement carries a wrong check), install_fail, slow_install (60 s instead of 2 s),
 * chatty (2 KiB of text at the new rate before the first "U" is answered).
 *
 * Owned by the board's loop thread.
 */

#include "board_control.h"
#include "board_model.h"
#include "board_serial.h"
#include "coprocessor.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoprocessorBootloader CoprocessorBootloader;

#define COPROCESSOR_BOOTLOADER_IMAGE_MAX (4u * 1024u * 1024u)
#define COPROCESSOR_BOOTLOADER_RATE 115200u
#define COPROCESSOR_BOOTLOADER_INSTALL_MS 2000u
#define COPROCESSOR_BOOTLOADER_SLOW_INSTALL_MS 60000u

typedef enum {
    CoprocessorBootloaderFaultNone = 0,
    CoprocessorBootloaderFaultSilent = 1,
    CoprocessorBootloaderFaultNakData = 2,
    CoprocessorBootloaderFaultDropAck = 3,
    CoprocessorBootloaderFaultBadCheck = 4,
    CoprocessorBootloaderFaultInstallFail = 5,
    CoprocessorBootloaderFaultSlowInstall = 6,
    CoprocessorBootloaderFaultChatty = 7,
    CoprocessorBootloaderFaultCount = 8,
} CoprocessorBootloaderFault;

typedef enum {
    CoprocessorBootloaderOff = 0,       /* not running (normal firmware, or in reset) */
    CoprocessorBootloaderWaitSync = 1,  /* waits for the 0x00 byte */
    CoprocessorBootloaderBanner = 2,    /* waits for "U" */
    CoprocessorBootloaderMenu = 3,      /* takes commands */
    CoprocessorBootloaderRates = 4,     /* waits for a rate's digit */
    CoprocessorBootloaderRateSync = 5,  /* at the new rate, waits for the "U"s */
    CoprocessorBootloaderSlot = 6,      /* waits for an image slot */
    CoprocessorBootloaderTransfer = 7,  /* Kermit */
    CoprocessorBootloaderInstalling = 8,
    CoprocessorBootloaderStateCount = 9,
} CoprocessorBootloaderState;

typedef enum {
    CoprocessorImageNwp = 0, /* radio stack ("B"), slots 0..15 */
    CoprocessorImageM4 = 1,  /* application ("4"), slots 1..15 */
} CoprocessorImageType;

typedef struct {
    CoprocessorBootloaderState state;
    uint32_t rate;          /* the bootloader's own */
    uint32_t firmware_rate; /* the firmware's port, as last configured (0: never) */
    CoprocessorImageType image_type; /* of the slot chosen last */
    uint8_t slot;
    uint32_t entries;       /* starts of the bootloader */
    uint64_t received;      /* bytes taken at a matching rate */
    uint64_t dropped;       /* bytes that came at another rate */
    uint64_t sent;          /* bytes sent at a matching rate */
    uint64_t garbled;       /* bytes sent that arrived as framing errors */
    uint32_t packets;       /* Kermit packets accepted */
    uint32_t data_packets;  /* of them "D" */
    uint32_t naks;          /* refusals sent */
    uint32_t installs;      /* images installed */
    uint32_t refused;       /* installs refused ("Upgradation Failed") */
    uint32_t aborted;       /* transfers or installs cut by a reset */
    CoprocessorBootloaderFault fault;
} CoprocessorBootloaderStats;

/** Called with the version text of each radio stack installed. */
typedef void (*CoprocessorBootloaderNwpInstalled)(void* context, const char* version);

/** Serves USART2 of `serial` for `coprocessor`, keeping images in `folder` (the co-processor
 * folder; NULL or empty: in memory only). Never NULL. */
CoprocessorBootloader* coprocessor_bootloader_alloc(
    BoardModel* model, BoardSerial* serial, Coprocessor* coprocessor, const char* folder);
/** After the co-processor it serves is freed. */
void coprocessor_bootloader_free(CoprocessorBootloader* bootloader);
void coprocessor_bootloader_set_nwp_installed(
    CoprocessorBootloader* bootloader, CoprocessorBootloaderNwpInstalled callback, void* context);
/** The control command "coprocessor_bootloader" (state, rate, slot, counts, installed images
 * with their versions and SHA-256; fault=). False when taken. */
bool coprocessor_bootloader_add_commands(CoprocessorBootloader* bootloader, BoardControl* control);

void coprocessor_bootloader_set_fault(CoprocessorBootloader* bootloader, CoprocessorBootloaderFault fault);
CoprocessorBootloaderStats coprocessor_bootloader_get_stats(const CoprocessorBootloader* bootloader);
/** The image installed in a slot: its size, or -1 when there is none; its bytes into `out` (up to
 * `capacity`) when `out` is not NULL. */
long coprocessor_bootloader_get_image(
    const CoprocessorBootloader* bootloader, CoprocessorImageType type, uint8_t slot, uint8_t* out, size_t capacity);
/** "none", "silent", ...; NULL out of range. */
const char* coprocessor_bootloader_fault_name(CoprocessorBootloaderFault fault);

#ifdef __cplusplus
}
#endif
