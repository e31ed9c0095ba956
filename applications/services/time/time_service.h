#pragma once

/*
 * The time service: the user's time settings, the clock's synchronisation over SNTP, and local
 * time for everyone who shows or stamps it.
 *
 * The real-time clock holds UTC. The service thread "TimeSrv" keeps the settings (automatic
 * synchronisation, SNTP server, zone, intervals, 12/24-hour format) in its settings file and
 * synchronises the clock shortly after start, whenever Wi-Fi connects and then at intervals (a
 * shorter one after a failure); each synchronisation runs in a short-lived thread "TimeUpdate".
 * Local time is the clock's UTC plus the zone's offset in force at that instant, daylight saving
 * included. It does not set the clock by hand (the "date" command does) and keeps no history.
 * Record: "time".
 *
 * (The header is not called time.h: that name belongs to the C library.)
 */

#include <core/state.h>
#include <datetime.h>
#include <utz.h>

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_TIME "time"

typedef enum {
    TimeSettingTimeFormat24h = 0,
    TimeSettingTimeFormat12h = 1,
} TimeSettingTimeFormat;

/** Bytes of `server_address`, its NUL included. */
#define TIME_SERVER_ADDRESS_SIZE 64u

typedef struct {
    /** Periodic synchronisation on. */
    bool is_enabled;
    /** "udp://" + host + ":" + port. */
    char server_address[TIME_SERVER_ADDRESS_SIZE];
    utz_zone_t timezone;
    /** Seconds, 60..600: the first synchronisation after start. */
    int32_t boot_delay;
    /** Seconds, 7200..172800: after a successful synchronisation. */
    int32_t background_sync_interval;
    /** Seconds, 300..3600: after a failed one. */
    int32_t retry_sync_interval;
    TimeSettingTimeFormat time_format;
} TimeSettingsV1;

typedef TimeSettingsV1 TimeSettings;

typedef struct Time Time;

/** The service's entry ("TimeSrv"); never returns. */
int32_t time_srv(void* context);

/* The blocking calls below: thread context, never the service's own thread nor a subscriber of
 * its state; they wait until the service has answered. NULL arguments stop the system. */

/** Copies the settings in force. */
void time_get_settings(Time* instance, TimeSettings* settings);

/** Stores `settings` in the settings file first: false, changing nothing, when a value is out of
 * its range or the file cannot be written. Then puts them in force, tells the settings state, and
 * synchronises at once when `is_enabled` (or stops the periodic synchronisation when not). */
bool time_set_settings(Time* instance, const TimeSettings* settings);

/** The clock's time in the zone of the settings, with the offset that applies at that instant. */
LocalTime time_get_local_time(Time* instance);

/** Milliseconds since 1970-01-01 00:00:00 UTC, from the clock. Any thread; does not involve the
 * service. */
uint64_t time_get_timestamp_ms(void);

/** The observable `TimeSettings`: set at start and after every successful change. Any thread. */
VexoState* time_get_settings_state(Time* instance);

#ifdef __cplusplus
}
#endif
