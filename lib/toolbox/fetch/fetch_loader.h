#pragma once

/*
 * Download loader: downloads one address into a file on the card (under "/ext" or "/bkp") in a
 * thread of its own ("FetchLoader"), reports progress and errors, and ends with a result.
 *
 * A run creates the file at once (replacing a file of that name), downloads into it with the
 * download client, and ends as Success with the whole body in the file, or as Failure (network
 * or TLS error, inactivity, an HTTP status outside 200-299, a body cut short, a failed card
 * write) or Abort (fetch_loader_forced_done) with no file left at the path.
 *
 * Callbacks: status and state run in the loader's thread; done runs in the thread that retires
 * the loader's thread ("Init") once the loader's work is over. The loader is busy from
 * fetch_loader_run until its done callback has returned; then it may run again.
 *
 * Threads: the owner allocates, configures and frees it from its own thread; run and forced
 * stop from any thread. Misuse (NULL arguments, freeing a busy loader) stops the system.
 */

#include <toolbox/fetch/fetch_client.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef FetchClientStatus FetchLoaderStatus;

typedef enum {
    FetchLoaderDoneStatusSuccess = 0,
    FetchLoaderDoneStatusFailure = 1,
    FetchLoaderDoneStatusAbort = 2,
} FetchLoaderDoneStatus;

typedef struct FetchLoader FetchLoader;

/** Progress; `status` is valid during the call. */
typedef void (*FetchLoaderCallbackStatus)(const FetchLoaderStatus* status, void* context);
/** A state text ("Connecting to server...", then error texts "Error: ...\r\n"). */
typedef void (*FetchLoaderCallbackState)(const char* text, void* context);
typedef void (*FetchLoaderCallbackDone)(FetchLoaderDoneStatus status, void* context);

/** An idle loader without callbacks. Thread context. */
FetchLoader* fetch_loader_alloc(void);
/** Frees an idle loader. */
void fetch_loader_free(FetchLoader* loader);

/** Callbacks and their contexts; set while idle. */
void fetch_loader_set_status_callback(FetchLoader* loader, FetchLoaderCallbackStatus callback, void* context);
void fetch_loader_set_state_callback(FetchLoader* loader, FetchLoaderCallbackState callback, void* context);
void fetch_loader_set_done_callback(FetchLoader* loader, FetchLoaderCallbackDone callback, void* context);

/** What the owner's previous run of this kind failed with (`fetch_loader_get_failure`), or NULL
 * or "" for nothing. A server out of reach fails every retry alike: error texts of the next run
 * found in it are logged at debug instead of error, and so is "Error occurred during download"
 * when every error text was. Copied; set while idle; kept for later runs until set again. */
void fetch_loader_set_known_failure(FetchLoader* loader, const char* failure);

/** The error texts of the last run as the state callback got them, joined ("" when it had
 * none). Valid while the loader is idle, until its next run or free. */
const char* fetch_loader_get_failure(FetchLoader* loader);

/** Starts downloading `url` into `path` (both copied) and returns at once: true when started,
 * false (warning "Fetch loader is already running") while a run is busy, without touching it.
 * Thread context. */
bool fetch_loader_run(FetchLoader* loader, const char* url, const char* path);

/** Stops a busy run, which then ends as Abort, and waits in 100 ms steps until the loader is
 * idle. Nothing to stop when the loader is idle or its download has already finished (the run
 * keeps its result; the wait for idle still happens). Logs "Timeout waiting for fetch loader to
 * stop" when the wait passes 5000 ms and goes on waiting, so that the caller may free the loader
 * once this returns. Thread context, never one of the loader's own callbacks. */
void fetch_loader_forced_done(FetchLoader* loader);

#ifdef __cplusplus
}
#endif
