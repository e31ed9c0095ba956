#pragma once

/*
 * The debug application "AnimationPlayer": plays one ".anim" file in a loop on either display,
 * for checking animation assets on the device. Its argument is the file's path, "back:<path>"
 * for the back display; any other text up to and including a first colon is dropped. The other
 * display says where to look, or that the file did not load. A short Back leaves.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry (debug table); `args` is the argument text or NULL. */
int32_t animation_player_app(void* args);

#ifdef __cplusplus
}
#endif
