#include "board_chips.h"

#include "board_i2c.h"

extern "C" void board_chips_add_to_board(
    BoardModel* model, BoardControl* control, const char* board_dir, const BoardPowerSupply* supply) {
    (void)board_dir;
    BoardI2c* i2c = board_i2c_alloc(model);
    board_bq25798_alloc(model, i2c, control, supply);
}
