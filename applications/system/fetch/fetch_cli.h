#pragma once

/*
 * The "fetch" command: downloads one address over HTTP or HTTPS with the download client and
 * either shows the raw response (head and body) on the console or saves the body to a file under
 * "/ext" or "/bkp" with a progress line.
 *
 *     fetch <url> [path]
 *
 * An address without "://" is fetched over plain HTTP. On the console, bytes below 0x10 other
 * than line feed and carriage return show as " [%02x] ". Errors (network, TLS, inactivity, an HTTP
 * status outside 200-299, a body cut short, a failed card write) are printed in red; with a path
 * the partial file is removed and a result line follows.
 *
 * Everything runs in the command's thread, which alone prints; the download client calls the
 * callbacks below from its own thread and they block while the console or the card is behind.
 * There is no cancel key: the command ends when the download does (at the latest after 5 s
 * without data), or early when its connection closes.
 */

#include <cli.h>

#include <toolbox/fetch/fetch_client.h>

#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** One run of the command; the context of every callback below. */
typedef struct Fetch Fetch;

/** The command's entry: the address, then the optional path. */
void fetch_command(PipeSide* pipe, VexoString* args, void* context);
/** Downloads `url` (a "http://" is put in front when it has no scheme) to the console or to the
 * path that follows in `args`; true when the download succeeded. */
bool fetch_url(PipeSide* pipe, VexoString* url, VexoString* args, void* context);
void fetch_command_print_usage(void);

/* The download client's callbacks; each takes the `Fetch` as context. */
void fetch_client_callback_header(uint8_t* data, size_t size, void* context);
void fetch_client_callback_raw_data(uint8_t* data, size_t size, void* context);
void fetch_client_callback_file_write_data(uint8_t* data, size_t size, void* context);
void fetch_client_callback_status(FetchClientStatus status, void* context);
void fetch_client_callback_error(const char* text, void* context);

#ifdef __cplusplus
}
#endif
