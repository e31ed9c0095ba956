#include "board_chips.h"

#include "board_bh1730.h"
#include "board_i2c.h"
#include "board_ns4168.h"
#include "board_ssd1320.h"

extern "C" void board_chips_add_to_board(
    BoardModel* model, BoardControl* control, const char* board_dir, const BoardPowerSupply* supply) {
    BoardI2c* i2c = board_i2c_alloc(model);
    board_bq25798_alloc(model, i2c, control, supply);
    board_bh1730_alloc(i2c, control);
    board_ns4168_alloc(model, control, board_dir);
    board_ssd1320_alloc(model, control, board_dir);
}
