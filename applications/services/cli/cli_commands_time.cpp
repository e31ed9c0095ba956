// Built-in commands about the time: date and timezone, through the time service.

#include "cli_service.h"
#include "cli_service_private.h"

#include <time_service.h>
#include <vexo_hal_rtc.h>

#include <core/record.h>

#include <cstdio>

namespace {

void print_local_time(Time* time, const char* format) {
    const LocalTime now = time_get_local_time(time);
    char text[DATETIME_TIMESTAMP_TEXT_SIZE];
    datetime_format_timestamp(&now, text);
    std::printf(format, text);
}

} // namespace

extern "C" {

void cli_command_date(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)context;
    auto* time = static_cast<Time*>(vexo_record_open(RECORD_TIME));
    VexoString* word = vexo_string_alloc();
    if (!args_read_string_and_trim(args, word)) {
        print_local_time(time, "%s");
    } else {
        DateTimeMs utc{};
        // A well-formed timestamp the calendar cannot hold (2150, say) is refused like a
        // malformed one: setting it would stop the system.
        if (!datetime_parse_timestamp(vexo_string_get_cstr(word), &utc.dt) || !vexo_hal_rtc_can_hold(&utc)) {
            std::printf("Invalid datetime format, use ISO 8601 timestamp");
        } else {
            vexo_hal_rtc_set_datetime(&utc);
            print_local_time(time, "New datetime is: %s");
        }
    }
    vexo_string_free(word);
    vexo_record_close(RECORD_TIME);
}

void cli_command_timezone(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)context;
    auto* time = static_cast<Time*>(vexo_record_open(RECORD_TIME));
    TimeSettings settings{};
    time_get_settings(time, &settings);
    // The whole argument: some zone names have spaces ("New York").
    vexo_string_trim(args, " \r\n\t");
    if (vexo_string_empty(args)) {
        std::printf("%s", settings.timezone.name);
    } else if (utz_get_zone_by_name(vexo_string_get_cstr(args), &settings.timezone)) {
        if (time_set_settings(time, &settings)) {
            std::printf("Timezone set OK, new timezone: %s", settings.timezone.name);
        } else {
            std::printf("Error saving timezone");
        }
    } else {
        std::printf("Invalid timezone. Possible values:\r\n");
        for (const char* name = utz_zone_names; name != nullptr; name = utz_next_zone_name(name)) {
            std::printf("%s\r\n", name);
        }
    }
    vexo_record_close(RECORD_TIME);
}

} // extern "C"
