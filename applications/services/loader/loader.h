#pragma once

/*
 * The application loader: runs applications one at a time, each in a thread created for that
 * start. It finds an application by name or application id in the application tables (settings,
 * system, debug, main, in that order), starts it with its arguments, stops it by signal, reports
 * its name and the priority number that remote drawing compares against, and announces starts
 * and stops on a publish/subscribe channel.
 *
 * The service "LoaderSrv" owns every piece of loader state and publishes its handle as the record
 * "loader". Each function below posts a request and blocks until the loader thread has answered,
 * so none of them may be called from the loader thread itself or from a subscriber of its
 * channel. Switching applications on the device is the desktop's job; it uses this interface.
 * Misuse (NULL loader, name or string) stops the system. Thread context only.
 */

#include <core/pubsub.h>
#include <core/string.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Loader Loader;

typedef enum {
    LoaderStatusOk = 0,
    LoaderStatusErrorAppStarted = 1,
    LoaderStatusErrorAppNotRunning = 2,
    LoaderStatusErrorUnknownApp = 3,
    LoaderStatusErrorNoSignalHandler = 4,
} LoaderStatus;

typedef enum {
    /** Before an application thread starts. */
    LoaderEventTypeApplicationBeforeLoad = 0,
    /** Declared; never published. */
    LoaderEventTypeApplicationLoadFailed = 1,
    /** After an application thread has ended and been released. */
    LoaderEventTypeApplicationStopped = 2,
} LoaderEventType;

typedef struct {
    LoaderEventType type;
} LoaderEvent;

/** Starts the application whose table row has `name` as its name or application id, with `args`
 * (NULL or empty: none) as its argument. LoaderStatusErrorAppStarted while one runs,
 * LoaderStatusErrorUnknownApp when no row matches; `error_message` (may be NULL) receives the
 * text of the outcome. */
LoaderStatus loader_start(Loader* loader, const char* name, const char* args, VexoString* error_message);
/** Asks the running application to exit (signal VexoSignalExit) without waiting for it to end.
 * LoaderStatusErrorAppNotRunning when none runs, LoaderStatusErrorNoSignalHandler when it did not
 * take the signal (it keeps running). */
LoaderStatus loader_stop(Loader* loader);
/** False when no application runs; else copies the running application's name into `name`. */
bool loader_get_application_name(Loader* loader, VexoString* name);
/** False when no application runs; else whether its signal callback handled the signal. */
bool loader_send_signal(Loader* loader, uint32_t signal, void* arg);
/** Stores the running application's priority; only the application's own threads (those with
 * its application id) may, otherwise false and nothing changes. */
bool loader_set_priority(Loader* loader, size_t priority);
/** The running application's priority: 10 from each start until it sets another, 0 when none
 * runs. */
size_t loader_get_priority(Loader* loader);
/** The channel of LoaderEvent; owned by the loader, lives for ever. Its subscribers run on the
 * loader thread and must not call the loader. */
VexoPubSub* loader_get_pubsub(Loader* loader);

/** The service's entry ("LoaderSrv"); never returns. */
int32_t loader_srv(void* context);

#ifdef __cplusplus
}
#endif
