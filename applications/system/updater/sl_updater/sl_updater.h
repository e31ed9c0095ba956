#pragma once

/*
 * The co-processor flasher: writes a firmware image (an ".rps" file on the card) into the
 * co-processor through its ROM bootloader on the second serial port (USART2). A session resets
 * the co-processor into its bootloader, drives the bootloader's text menu (a faster rate, the
 * image type and slot), sends the file with Kermit (kermit.h) and waits for the bootloader's
 * verdict; a probe only reads the bootloader's version line. At the end of every session,
 * whatever its outcome, the co-processor is released into a normal start.
 *
 * All work runs in the calling thread: sl_updater_alloc creates the flasher's event loop there,
 * and each session runs that loop until the session ends (blocking for as long as the transfer
 * and the install take). The serial interrupt only queues received bytes; bytes that do not fit
 * are dropped, counted and fail the session, as does a bootloader that keeps talking without
 * saying what the session waits for.
 *
 * A co-processor in its bootloader is off the link: a link error meanwhile is not a reason to
 * reboot (the supervisor asks vexo_hal_power_is_917_in_bootloader). Log tag "SlUpdater".
 */

#include <core/string.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SlUpdater SlUpdater;

typedef enum {
    SlUpdaterStatusOk = 0,
    SlUpdaterStatusFileNotFound = 1,
    SlUpdaterStatusFailure = 2,
} SlUpdaterStatus;

typedef enum {
    SlUpdaterProgressPhaseUploading = 0,
    SlUpdaterProgressPhaseAwaitingInstall = 1,
    SlUpdaterProgressPhaseNone = 2,
} SlUpdaterProgressPhase;

/** On the session's thread; `percent` 0..100. */
typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percent, void* context);

typedef enum {
    Si917BootloaderModeDefault = 0,
    Si917BootloaderModeProbe = 1,
} Si917BootloaderMode;

typedef enum {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

/** Throttle indexes: 0 921600, 1 460800, 2 230400, 3 115200, 4 38400, 5 9600 baud. */
#define SL_UPDATER_BAUD_THROTTLE_MAX 5u
/** What waits for the bootloader without anything arriving, outside the install. */
#define SL_UPDATER_IDLE_TIMEOUT_MS 3000u

/** Logs "Starting"; creates the flasher on the calling thread, which must be a VexoThread and
 * alone runs its sessions. Opens the record "storage" (waits until it exists). */
SlUpdater* sl_updater_alloc(void);
/** Frees everything, logs "Stopped". The allocating thread, between sessions. */
void sl_updater_free(SlUpdater* updater);

/** The callback (NULL: none) that sessions report their progress to. */
void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context);

/** Flashes the image at `firmware_path` (a card path): a radio stack (`is_stack_image`, slot 0)
 * or an application (slot 1). `install_timeout_seconds` is the silence the install may take
 * after the transfer; `baud_throttle` chooses the rate (above 5: 9600). FileNotFound when the
 * file cannot be opened; Failure for everything else that goes wrong (nothing is retried). A
 * NULL path or a throttle above 6 stops the system. Blocks for the whole session. */
SlUpdaterStatus sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image,
                               uint8_t install_timeout_seconds, uint8_t baud_throttle);

/** Reads the bootloader's version line (e.g. "BootLoader Version 1.0.0") into
 * `bootloader_version`; flashes nothing. Ok or Failure. */
SlUpdaterStatus sl_update_probe(SlUpdater* updater, uint8_t baud_throttle, VexoString* bootloader_version);

#ifdef __cplusplus
}
#endif
