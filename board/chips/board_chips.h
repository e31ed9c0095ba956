#pragma once

/*
 * The board's chips in one call: the I2C bus with the charger and the light sensor, the amplifier,
 * the OLED controller and the front display's LED driver chain, each registered with the board
 * model for what it serves and with the control table for its scenario commands.
 *
 * Runs once, on the board's loop thread at start-up; the chips live as long as the process.
 */

#include "board_bq25798.h"
#include "board_control.h"
#include "board_led_chain.h"
#include "board_model.h"
#include "board_ns4168.h"
#include "board_ssd1320.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The chips that show and sound, for the board's window. */
typedef struct {
    BoardNs4168* amplifier;
    BoardSsd1320* oled;
    BoardLedChain* front;
    BoardBq25798* charger;
} BoardChips;

/** `board_dir` is where captures (sound, display images) are written; `supply` (copied) is told
 * when the charger's power path cuts or restores the firmware's supply. */
BoardChips board_chips_add_to_board(BoardModel* model, BoardControl* control, const char* board_dir, const BoardPowerSupply* supply);

#ifdef __cplusplus
}
#endif
