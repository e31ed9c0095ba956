#pragma once

// The time service's state, its requests and its settings, shared by its files and its tests.

#include "time_service.h"

#include <wifi.h>

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>

#define TIME_TAG "TimeSvc"
#define TIME_UPDATE_TAG "TimeUpdate"
#define TIME_SETTINGS_PATH "/data/settings.json"
#define TIME_SETTINGS_VERSION 1
#define TIME_DEFAULT_SERVER "udp://pool.ntp.org:123"
#define TIME_QUEUE_LENGTH 4u
#define TIME_UPDATE_STACK_SIZE 2048u
/** A server that never answers is given up after this long. */
#define TIME_SNTP_ANSWER_WAIT_MS 3000u
/** The whole synchronisation, address lookup included. */
#define TIME_UPDATE_LIMIT_MS 30000u

/** Custom event bits of the service's loop. */
#define TIME_EVENT_UPDATE_SUCCESS 1u
#define TIME_EVENT_UPDATE_FAILURE 2u
#define TIME_EVENT_WIFI_CONNECTED 4u

typedef enum {
    TimeStatusBoot = 0,
    TimeStatusInSync = 1,
    TimeStatusRetry = 2,
} TimeStatus;

typedef enum {
    TimeTimeUpdateStatusNone = 0,
    TimeTimeUpdateStatusOk = 1,
    TimeTimeUpdateStatusError = 2,
    TimeTimeUpdateStatusTimeout = 3,
} TimeTimeUpdateStatus;

/** Where the next synchronisation stands, as the service's timer says. */
typedef struct {
    TimeStatus status;
    bool is_time_update_ongoing;
    bool timer_running;
    /** Of the timer's last start, ms. */
    uint32_t timer_interval;
    /** Until the timer fires, ms; 0 when it is not running. */
    uint32_t timer_remaining;
} TimeSchedule;

typedef enum {
    TimeMessageTypeGetSettings = 0,
    TimeMessageTypeSetSettings = 1,
    TimeMessageTypeGetLocalTime = 2,
    /** For tests: the timer can only be read on the service's own thread. */
    TimeMessageTypeGetSchedule = 3,
} TimeMessageType;

typedef struct {
    TimeMessageType type;
    /** Bit 0 is set once answered. */
    VexoApiLock lock;
    /** The handler's result, when given. */
    bool* is_success;
    union {
        TimeSettings* settings;
        const TimeSettings* new_settings;
        LocalTime* local_time;
        TimeSchedule* schedule;
    };
} TimeMessage;

struct Time {
    VexoEventLoop* event_loop;
    VexoEventLoopTimer* timer;
    VexoMessageQueue* message_queue;
    /** Of `TimeSettings`. */
    VexoState* state;
    TimeSettings settings;
    TimeStatus status;
    bool is_time_update_ongoing;
    Wifi* wifi;
    VexoStateSub* wifi_subscription;
    /** Written only by the Wi-Fi state's callback, under that state's lock. */
    WifiState last_wifi_state;
    /** What the last failed synchronisation said ("" after a success). A server that stays out of
     * reach fails the same way at every retry: that is said once, the repeats only at debug.
     * Written by the "TimeUpdate" thread, one at a time, before it reports its outcome. */
    char last_failure[96];
    /** The last outcome failed as the one before it did. */
    bool failure_repeated;
};

/** On the calling thread, which becomes the service thread and must carry the application id
 * "time" (its settings file is resolved with it). Opens the record "wifi", waiting for it. */
Time* time_alloc(void);
/** Runs the loop until the thread is told to exit. */
void time_run(Time* instance);
/** On the service thread once the loop has stopped and no synchronisation runs; closes "wifi". */
void time_free(Time* instance);

/** Reads the timer and the marks on the service thread. */
void time_get_schedule(Time* instance, TimeSchedule* schedule);

/** Starts the thread "TimeUpdate", which reports back through the loop's custom events. */
void time_update_start(Time* instance);

/** Fills `settings` from the settings file, repairing it with defaults where needed. */
void time_settings_load(TimeSettings* settings);
/** Writes `settings` to the file; false when a value is refused or the file cannot be written. */
bool time_settings_save(const TimeSettings* settings);
