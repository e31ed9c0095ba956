#include "board_app_private.h"

namespace board_app {

void add_devices(Board& board) {
    (void)board;
}

} // namespace board_app
