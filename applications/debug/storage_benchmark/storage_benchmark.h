#pragma once

/*
 * "StorageBenchmark": measures how fast files are written to and read from the card through the
 * storage service, for a series of buffer sizes, and checks the data read back. It has no screen:
 * every result goes to the log (tag "StorageBenchmark"), and it ends by itself without taking
 * signals. It leaves "/ext/benchmark.bin" on the card.
 *
 * Started by the loader from the debug application table, in a thread of its own.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry; `context` (the loader's argument) is not used. Returns 0. */
int32_t storage_benchmark(void* context);

#ifdef __cplusplus
}
#endif
