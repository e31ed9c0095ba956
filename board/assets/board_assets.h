#pragma once

/*
 * Installs the build's asset tree into the card: every file of the tree that the card's "/ext"
 * folder lacks, or holds with other bytes, is copied there (folders created as needed). Nothing
 * else on the card is deleted or changed, so files a user put beside the assets stay. Names are
 * matched without regard to ASCII letter case, as the card matches them, and a link on the card
 * is never followed.
 *
 * Runs on the calling thread, before the firmware starts.
 */

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Copies `assets_dir` into `card_ext_dir`. False (each problem logged) when something could not
 * be copied; what could, was. A missing `assets_dir` is an empty tree. */
bool board_assets_install(const char* assets_dir, const char* card_ext_dir);

#ifdef __cplusplus
}
#endif
