#pragma once

/*
 * The debug application "Lottie Player": plays a Lottie file on the front display through the
 * Lottie service and moves its "wave_offset" slot by 0.2 per short Up or Down (the encoder), for
 * checking Lottie files and slot overrides. Its argument is the file's path (a wave of the card's
 * own without one). The back display names the file or says it did not load. A short Back
 * leaves.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LOTTIE_PLAYER_DEFAULT_PATH "/ext/apps_assets/lottie_player/wave.json"

/** The application's entry (debug table); `args` is the argument text or NULL. */
int32_t lottie_player_app(void* args);

#ifdef __cplusplus
}
#endif
