#include "board_app_private.h"

#include "board_card.h"

namespace board_app {

void add_devices(Board& board) {
    board_card_add_to_board(board.model, board.control, board.dir.c_str());
}

} // namespace board_app
