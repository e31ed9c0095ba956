#pragma once

/*
 * The message screen ("Message"): one line of text on the front display until a short Back. The
 * desktop starts it with the loader's error text when an application fails to start.
 *
 * The entry runs in the thread the loader gives it.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The loader's entry: `text` (const char*) is shown; NULL or empty shows "Hello There". */
int32_t message_app(void* text);

#ifdef __cplusplus
}
#endif
