#pragma once

/*
 * The board's window: what a person sees, hears and presses on the desk. It shows the front LED
 * matrix (8x) and the back OLED (4x) as the chip models show them, the status lights' colour,
 * the mode switch's position and a key legend; it turns keys, the mouse wheel and closing the
 * window into the same control commands a scenario sends ("key", "encoder", "switch"), so a
 * person's actions are exactly scenario commands; and it plays the amplifier's sound live on an
 * audio device while the WAV capture goes on.
 *
 * Headless (no window asked for, or none could be opened) it keeps only the control command
 * "screen": the window's picture as a PNG in the board folder.
 *
 * It does not own the chips or the control table, and it never runs a thread of its own: it is
 * a device of the board model, whose loop calls it at most every 16 ms to take events and redraw
 * when a picture changed (at most 60 times a second). The audio device's callback runs on SDL's
 * audio thread and touches only the sound queue, under the device's lock.
 *
 * Owned by the board's loop thread.
 */

#include "board_control.h"
#include "board_led_chain.h"
#include "board_model.h"
#include "board_ns4168.h"
#include "board_ssd1320.h"
#include "coprocessor_input.h"
#include "coprocessor_status_lights.h"

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOARD_WINDOW_PNG "screen.png"

typedef struct BoardWindow BoardWindow;

typedef struct {
    BoardModel* model;
    /** The table whose rows the window calls and where it adds "screen". */
    BoardControl* control;
    /** Where "screen" and F12 write their PNGs. */
    const char* board_dir;
    BoardLedChain* front;
    BoardSsd1320* oled;
    /** May be NULL: no sound. */
    BoardNs4168* amplifier;
    /** Both may be NULL (a board without co-processor): the status line says so. */
    const CoprocessorInput* input;
    const CoprocessorStatusLights* lights;
    /** Open the window and the sound; false: headless. */
    bool show;
    /** Called on the loop thread when the person closes the window. */
    void (*on_close)(void* context);
    void* context;
} BoardWindowOptions;

/** Adds "screen" to the control table and, when asked to show, opens the window and the sound
 * (a failure is logged and leaves the window headless). Never NULL. */
BoardWindow* board_window_alloc(const BoardWindowOptions* options);
/** Closes the window and the sound; only once the board's loop has stopped, since the model
 * still names the window as a device. */
void board_window_free(BoardWindow* window);
/** True while the window is open. */
bool board_window_is_shown(const BoardWindow* window);

#ifdef __cplusplus
}
#endif
