#pragma once

/*
 * korvane-board: the board around the firmware. It opens the board folder, listens on the
 * control socket, starts the firmware with its wire and runs one loop for ever: the wire, the
 * control clients, pulse timers and the firmware's exits. Power and the reset line are control
 * commands; the firmware's own resets (an exec of its image) keep the process and the wire.
 *
 * Everything runs on the calling thread; board_app_run returns when the board is asked to stop
 * (SIGINT, SIGTERM, SIGHUP, or the person closes the board's window), after the firmware has
 * ended.
 */

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** File names inside the board folder. */
#define BOARD_APP_CONTROL_SOCKET "control.sock"
#define BOARD_APP_CARD_FOLDER "card"

typedef struct {
    const char* board_dir;  /* created when missing */
    const char* firmware;   /* executable programmed into the flash at start, as a probe would;
                               NULL: the flash keeps what it holds */
    const char* const* firmware_arguments; /* NULL-terminated, may be NULL */
    bool power_on;          /* start the firmware at once */
    const char* assets;     /* asset tree copied onto the card at start; NULL: none */
    bool window;            /* open the board's window (displays, keys, sound); false: headless */
    const char* lab;        /* lab mode: prefix of the namespaces PREFIX-fw/-lan/-usb; NULL: flat */
    const char* blank_flash_firmware; /* programmed when `firmware` is NULL and the flash is blank */
} BoardAppOptions;

/** Returns the process exit status: 0 after a requested stop, 1 when the board could not start
 * (folder, control socket), with the reason logged. */
int board_app_run(const BoardAppOptions* options);

#ifdef __cplusplus
}
#endif
