#pragma once

/*
 * The board's storage card: a command-level model of an eMMC or SD card on the microcontroller's
 * SDMMC1 lines, serving the card kinds of the board wire.
 *
 * It answers the initialisation commands of both standards (an eMMC does not answer the SD
 * commands and the other way round), holds the identity and capacity registers, and keeps its
 * blocks in a sparse image file, so reads of never-written blocks return zeros. The card folder
 * (the board folder's card/) also holds the metadata file "card.json" (the card's identity and
 * size, and the partition table that the firmware's storage keeps) and one folder per partition;
 * a missing metadata file is created for a factory-fresh 8 GiB eMMC partitioned as shipped.
 *
 * Faults for tests and people: a block write that fails after a number of blocks, a card that
 * stops answering. The model belongs to the board's loop thread; nothing here locks.
 */

#include "board_control.h"
#include "board_model.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct BoardCard BoardCard;

/** Opens the card of `card_dir` (creating the metadata file, the partition folders and the
 * image when missing) and claims the card kinds on `model`. NULL (logged) when the folder cannot
 * hold it or the model refuses the kinds. */
BoardCard* board_card_alloc(BoardModel* model, const char* card_dir);
void board_card_free(BoardCard* card);

/** The next block write fails once `blocks` more blocks have been written (0: the very next
 * block); a negative value clears the fault. */
void board_card_fail_write_after(BoardCard* card, long long blocks);
/** A card that is not present answers no command. */
void board_card_set_present(BoardCard* card, bool present);
/** Blocks of the card. */
uint32_t board_card_sectors(const BoardCard* card);

/** Puts the card of `board_dir`/card on the board with its control command "card". False
 * (logged) when that fails. */
bool board_card_add_to_board(BoardModel* model, BoardControl* control, const char* board_dir);

#ifdef __cplusplus
}
#endif
