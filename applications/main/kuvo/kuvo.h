#pragma once

/*
 * The timer application "Kuvo": the view of the timer service on both displays.
 *
 * This is the application's first slice: only the requests through which the timer service shows
 * and closes it. The application itself is not built yet, so the record "kuvo_app" never exists
 * and nobody can hold a KuvoApp to call them with.
 *
 * Thread: each request is served by the application's thread and returns once it has been
 * handled; thread context only, never the application's own thread. A NULL handle or
 * configuration stops the system.
 */

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_KUVO_APP "kuvo_app"

typedef struct KuvoApp KuvoApp;
struct KuvoAppConfig;

/** Takes `config` as the configuration of the timer it shows. */
void kuvo_set_config(KuvoApp* app, const struct KuvoAppConfig* config);
/** Shows the running timer. */
void kuvo_show_timer(KuvoApp* app);
/** Leaves the timer: ends an application started to show a timer, else returns to its start. */
void kuvo_request_exit(KuvoApp* app);

#ifdef __cplusplus
}
#endif
