// The card as the running device has it: the board's card model on the far side of the board
// wire, reached through the hardware layer's SD host, so the figures include what the card's
// traffic costs the service.

#include "storage_benchmark_card.h"

#include "board_card.h"
#include "board_pump.h"
#include "vexo_hal_sdmmc.h"

#include <cstdlib>

void storage_benchmark_start_card(const std::string& card_dir) {
    // The board runs for the whole program, as korvane-board does beside the firmware.
    auto* pump = new BoardPump;
    if (board_card_alloc(pump->model(), card_dir.c_str()) == nullptr || !pump->start()) {
        std::abort();
    }
    vexo_hal_sdmmc_init(false);
}
