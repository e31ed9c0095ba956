#pragma once

/*
 * The download client: fetches one address over HTTP or HTTPS in a thread of its own
 * ("FetchClient") and hands the response to callbacks, piece by piece as it arrives.
 *
 * The request is an HTTP/1.0 GET; redirects are not followed. The raw response head (status line
 * and headers, up to and including the blank line) reaches the header callback once, before the
 * first body byte; then every body byte reaches the raw-data callback, whatever the status. A
 * status outside 200-299 is reported through the error callback ("HTTP status %d") after the
 * body, and so is a body cut short of its Content-Length ("Connection closed before the whole
 * body arrived"). Without data for 5 s (also while connecting and during the TLS handshake) the
 * download ends with "Inactivity timeout". HTTPS trusts only the card's CA bundle
 * "/ext/apps_assets/ca/cacert.pem" and checks the server's name.
 *
 * Progress: the status callback gets the sizes and a speed on every 96th piece of body and once
 * more when the body is complete.
 *
 * What it does not do: no retries, no redirects, no request bodies, no keep-alive. One client
 * serves one download in its lifetime.
 *
 * Threads: the owner allocates, configures, runs and frees the client from its own thread; every
 * callback runs in the client's thread and may block (the download waits meanwhile). A download
 * has ended when fetch_client_is_processing_done answers true: by then the thread is gone and
 * no callback runs any more. Misuse (NULL client or URL, running twice, freeing while a download
 * runs) stops the system.
 */

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Where a download stands. */
typedef struct {
    /** Bytes the response's Content-Length announced; 0 until the head arrived, and when it
     * has none. */
    size_t total_download_size;
    /** Body bytes so far. */
    size_t received_download_size;
    /** Bytes per second over the last stretch (the whole body in the last report). */
    uint32_t speed_bytes_per_sec;
} FetchClientStatus;

typedef struct FetchClient FetchClient;

/** A piece of the response body; `data` is valid during the call only. */
typedef void (*FetchClientCallbackRawData)(uint8_t* data, size_t size, void* context);
/** The raw response head, once; valid during the call only. */
typedef void (*FetchClientCallbackHeader)(uint8_t* head, size_t length, void* context);
/** Why the download failed, as a NUL-terminated text valid during the call. May come more than
 * once. */
typedef void (*FetchClientCallbackError)(const char* text, void* context);
typedef void (*FetchClientCallbackStatus)(FetchClientStatus status, void* context);

/** A client with no callbacks. Thread context. */
FetchClient* fetch_client_alloc(void);
/** Frees an idle client (never run, or its download has ended). */
void fetch_client_free(FetchClient* client);

/** The context every callback gets. Set before fetch_client_run. */
void fetch_client_set_context(FetchClient* client, void* context);
void fetch_client_set_callback_raw_data(FetchClient* client, FetchClientCallbackRawData callback);
void fetch_client_set_callback_header(FetchClient* client, FetchClientCallbackHeader callback);
void fetch_client_set_callback_error(FetchClient* client, FetchClientCallbackError callback);
void fetch_client_set_callback_status(FetchClient* client, FetchClientCallbackStatus callback);

/** Starts the download of `url` (copied; "http://..." or "https://...") in the thread
 * "FetchClient" and returns at once. Thread context. */
void fetch_client_run(FetchClient* client, VexoString* url);
/** True while no download runs: before fetch_client_run, and once the download's thread has
 * ended. Any thread. */
bool fetch_client_is_processing_done(FetchClient* client);
/** Asks a running download to stop soon, without a further error; nothing when none runs. Any
 * thread, the client's own callbacks included; never blocks. */
void fetch_client_forced_done(FetchClient* client);

#ifdef __cplusplus
}
#endif
