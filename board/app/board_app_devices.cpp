#include "board_app_private.h"

#include "pd_source.h"

namespace board_app {

void add_devices(Board& board) {
    board_pd_source_add_to_board(board.model, board.control, board.dir.c_str());
}

} // namespace board_app
