#pragma once

/*
 * Installation of the firmware's assets onto the board's card: the asset tree of a build (a
 * folder mirroring the card's "/ext") is copied into the card's "ext" folder when the board
 * starts, before the firmware runs.
 *
 * Only files that are missing on the card or whose content differs are written (through a
 * temporary file and a rename, so a file is never left half-written); nothing else on the card is
 * deleted or changed, so a user's own files beside the assets stay. Names are matched as the card
 * does, ignoring ASCII letter case, so an existing "Sound" folder takes the tree's "sound" files.
 *
 * Board thread only; blocks while it copies.
 */

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    size_t copied;    /* files that were missing */
    size_t replaced;  /* files whose content differed */
    size_t unchanged; /* files already equal */
    size_t failed;    /* files or folders that could not be written (logged) */
} BoardAssetsReport;

/** Copies the tree `tree` into `card_ext`. False when `tree` is not a folder (nothing done) or
 * when anything failed; `report` (may be NULL) tells what happened either way. */
bool board_assets_install(const char* tree, const char* card_ext, BoardAssetsReport* report);

#ifdef __cplusplus
}
#endif
