#include "board_chips.h"

#include "board_bh1730.h"
#include "board_i2c.h"
#include "board_led_chain.h"
#include "board_ns4168.h"
#include "board_ssd1320.h"

namespace {

// The chips stay on the board for the life of the process, as the model that calls into them.
struct Chips {
    BoardI2c* i2c;
    BoardBq25798* charger;
    BoardBh1730* light_sensor;
    BoardNs4168* amplifier;
    BoardSsd1320* oled;
    BoardLedChain* front;
} chips;

} // namespace

extern "C" BoardChips board_chips_add_to_board(
    BoardModel* model, BoardControl* control, const char* board_dir, const BoardPowerSupply* supply) {
    chips.i2c = board_i2c_alloc(model);
    chips.charger = board_bq25798_alloc(model, chips.i2c, control, supply);
    chips.light_sensor = board_bh1730_alloc(chips.i2c, control);
    chips.amplifier = board_ns4168_alloc(model, control, board_dir);
    chips.oled = board_ssd1320_alloc(model, control, board_dir);
    chips.front = board_led_chain_alloc(model, control, board_dir);
    return {chips.amplifier, chips.oled, chips.front, chips.charger};
}
