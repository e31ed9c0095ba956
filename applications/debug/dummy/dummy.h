#pragma once

/*
 * "Dummy": the smallest complete application, to try the loader, the GUI layers and the audio
 * path. It shows its argument (or "Hello There") on both displays; a short Start plays
 * "/ext/audio/test.snd"; a short Back leaves, but only when it was started without an argument
 * (otherwise only the loader stops it).
 *
 * Started by the loader from the debug application table, in a thread of its own that runs its
 * event loop; the key callback runs in the GUI thread and only raises loop events.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry; `context` is the loader's argument text or NULL. Returns 0. */
int32_t dummy_app(void* context);

#ifdef __cplusplus
}
#endif
