// /api/time: local time, setting the clock, the time zone and the list of zones.

#include "http_api_private.h"

#include <datetime.h>
#include <time_service.h>
#include <toolbox/tzutil.h>
#include <vexo_hal_rtc.h>

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

namespace {

// Answers requests about the clock and the time zone through a route table that the exported
// handler builds and dispatches to. Reading local time and reading or changing the zone go through
// the time service, whose record is held only for the calls that need it. Setting the clock writes
// to the RTC directly, and the zone list needs no service at all. Zones are written by one
// function, so the single zone and the list have the same form.
constexpr const char* kTag = "HttpTime";
constexpr size_t kTimestampArgumentMax = 26;
constexpr size_t kTimezoneArgumentMax = 47;
// Size of the whole buffer: seven characters and the terminator.
constexpr size_t kAbbreviationSize = 8;

// Zone lookups need a moment as well as a name, since daylight saving changes both the offset and
// the abbreviation during the year.
DateTime utc_now() {
    return datetime_timestamp_to_datetime(static_cast<time_t>(vexo_hal_rtc_get_timestamp()));
}

// {"name":...,"offset":...,"abbr":...}
void cat_zone(VexoString* out, const TzutilTzInfo& info) {
    // The offset is formatted text that goes between plain quotes below, while the name and the
    // abbreviation pass through the JSON escape, which adds their quotes.
    char offset[DATETIME_OFFSET_TEXT_SIZE];
    datetime_format_offset(&info.offset, offset);
    char abbreviation[kAbbreviationSize];
    tzutil_get_abbr(&info, abbreviation, sizeof(abbreviation));
    vexo_string_cat_str(out, "{\"name\":");
    http_json_escape_cat(out, info.name);
    vexo_string_cat_printf(out, ",\"offset\":\"%s\",\"abbr\":", offset);
    http_json_escape_cat(out, abbreviation);
    vexo_string_push_back(out, '}');
}

void reply_text(HttpConnection* conn, const VexoString* body) {
    http_reply(conn, 200, HTTP_JSON_HEADERS, vexo_string_get_cstr(body), vexo_string_size(body));
}

bool api_time_get_timestamp_callback(
    const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage*, void*) {
    if(!vexo_string_empty(path)) return false;
    // The empty route accepts any method in the table, so the method is checked here, which lets a
    // wrong one get a 405 that names GET.
    if(method != HttpMethodGet) {
        http_reply_405_method_not_allowed(conn, HttpMethodGet);
        return true;
    }
    auto* time = static_cast<Time*>(http_api_open_service(conn, RECORD_TIME));
    // A null service means http_api_open_service has already answered the client. Returning true
    // marks the request as handled, and there is no record to close.
    if(time == nullptr) return true;
    // The time is returned by value, so the record can be closed before the text is formatted and
    // sent.
    const LocalTime now = time_get_local_time(time);
    vexo_record_close(RECORD_TIME);
    char text[DATETIME_TIMESTAMP_TEXT_SIZE];
    datetime_format_timestamp(&now, text);
    http_reply_printf(conn, 200, HTTP_JSON_HEADERS, "{\"timestamp\":\"%s\"}\n", text);
    return true;
}

bool api_time_set_timestamp_callback(
    const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path)) return false;
    VexoString* text = vexo_string_alloc();
    if(!http_message_get_query_arg(msg, "timestamp", text, kTimestampArgumentMax)) {
        http_reply_error(conn, 400, "Bad Request");
        vexo_string_free(text);
        return true;
    }
    // Starts at zero because the parser fills only dt; whatever else the structure holds is set to
    // the clock as zero.
    DateTimeMs utc = {};
    // A well-formed time that the clock cannot hold is refused like a malformed one.
    if(!datetime_parse_timestamp(vexo_string_get_cstr(text), &utc.dt) || !vexo_hal_rtc_can_hold(&utc)) {
        VexoString* shown = vexo_string_alloc();
        // The text comes from the request, so it is made fit for the log before it is printed.
        http_api_loggable(vexo_string_get_cstr(text), shown);
        VEXO_LOG_E(kTag, "Error parsing timestamp: %s", vexo_string_get_cstr(shown));
        vexo_string_free(shown);
        http_reply_error(conn, 400, "Bad Request");
    } else {
        vexo_hal_rtc_set_datetime(&utc);
        http_reply_ok(conn);
    }
    vexo_string_free(text);
    return true;
}

// Reports the saved zone with the offset and abbreviation that hold now. In Berlin, for example,
// the offset is one hour in winter and two in summer.
void get_timezone(HttpConnection* conn) {
    auto* time = static_cast<Time*>(http_api_open_service(conn, RECORD_TIME));
    if(time == nullptr) return;
    TimeSettings settings = {};
    time_get_settings(time, &settings);
    vexo_record_close(RECORD_TIME);
    const DateTime now = utc_now();
    TzutilTzInfo info = {};
    // The null test must come first, as the lookup takes the name. No zone in the settings and a
    // name the table does not know both give a 400.
    if(settings.timezone.name == nullptr || !tzutil_get_info_by_name(settings.timezone.name, &now, &info)) {
        http_reply_error(conn, 400, "Bad Request");
        return;
    }
    VexoString* body = vexo_string_alloc();
    cat_zone(body, info);
    reply_text(conn, body);
    vexo_string_free(body);
}

void set_timezone(HttpConnection* conn, const HttpMessage* msg) {
    VexoString* name = vexo_string_alloc();
    utz_zone_t zone = {};
    // The name is checked before the service is opened, so an unknown zone gets its 400 even while
    // the time service is not there.
    if(!http_message_get_query_arg(msg, "timezone", name, kTimezoneArgumentMax) ||
       !utz_get_zone_by_name(vexo_string_get_cstr(name), &zone)) {
        vexo_string_free(name);
        http_reply_error(conn, 400, "Bad Request");
        return;
    }
    vexo_string_free(name);
    auto* time = static_cast<Time*>(http_api_open_service(conn, RECORD_TIME));
    if(time == nullptr) return;
    TimeSettings settings = {};
    // The current settings are read first and only the zone is replaced, because time_set_settings
    // takes the whole structure; starting from an empty one would reset the other settings.
    time_get_settings(time, &settings);
    settings.timezone = zone;
    // The result is kept so that the record is closed before either answer is sent.
    const bool saved = time_set_settings(time, &settings);
    vexo_record_close(RECORD_TIME);
    if(!saved) {
        http_reply_error(conn, 400, "Bad Request");
        return;
    }
    VEXO_LOG_D(kTag, "Set timezone %s", zone.name);
    http_reply_ok(conn);
}

bool api_time_timezone_callback(
    const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path)) return false;
    // The table lets only GET and POST through to this callback, so the other branch is POST. A
    // method added there would change the zone unless it is handled here.
    if(method == HttpMethodGet) {
        get_timezone(conn);
    } else {
        set_timezone(conn, msg);
    }
    return true;
}

bool api_time_get_timezone_list_callback(
    const VexoString* path, HttpMethod, HttpConnection* conn, const HttpMessage*, void*) {
    if(!vexo_string_empty(path)) return false;
    // One moment is taken for the whole list, so the offsets of all zones can be compared with
    // each other.
    const DateTime now = utc_now();
    const TzutilTzInfoList list = tzutil_compile_zone_list(&now);
    VexoString* body = vexo_string_alloc_set_str("{\"list\":[");
    for(size_t i = 0; i < list.count; i++) {
        // The comma precedes every entry but the first: three zones get two commas, and no zones
        // leave an empty array.
        if(i > 0) vexo_string_push_back(body, ',');
        cat_zone(body, list.entries[i]);
    }
    vexo_string_cat_str(body, "]}");
    // The entries are read by cat_zone up to the end of the loop, so the list can go only now that
    // the body holds their text.
    tzutil_info_list_free(&list);
    reply_text(conn, body);
    vexo_string_free(body);
    return true;
}

// The empty route is /api/time itself. The methods of "timezone" are joined as bits, and the cast
// is needed because the result of the "or" is an integer, which C++ does not turn back into the
// enum by itself.
constexpr HttpHandler kApiTimeHandlers[] = {
    {.uri = "", .method = HttpMethodAny, .type = HttpHandlerCustom, .on_request = api_time_get_timestamp_callback},
    {.uri = "timestamp", .method = HttpMethodPost, .type = HttpHandlerCustom, .on_request = api_time_set_timestamp_callback},
    {.uri = "timezone",
     .method = static_cast<HttpMethod>(HttpMethodGet | HttpMethodPost),
     .type = HttpHandlerCustom,
     .on_request = api_time_timezone_callback},
    {.uri = "tzlist", .method = HttpMethodGet, .type = HttpHandlerCustom, .on_request = api_time_get_timezone_list_callback},
};

// The list is the handler's context: time_callback looks routes up in it, and time_free must get
// the same pointer.
void* time_alloc() {
    HttpHandlersList* list = http_handlers_list_alloc();
    http_handlers_add_table(list, kApiTimeHandlers, sizeof(kApiTimeHandlers) / sizeof(kApiTimeHandlers[0]));
    return list;
}

void time_free(void* context) {
    http_handlers_list_free(static_cast<HttpHandlersList*>(context));
}

bool time_callback(const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg, void* context) {
    return http_handle_request(path, method, static_cast<HttpHandlersList*>(context), conn, msg);
}

} // namespace

// There is no header callback, unlike in the storage handler, because the routes here take their
// arguments from the query and act on the complete request.
const HttpHandler http_api_time_handler = {.uri = "time",
                                           .method = HttpMethodAny,
                                           .type = HttpHandlerCustom,
                                           .ctx_alloc = time_alloc,
                                           .ctx_free = time_free,
                                           .on_request = time_callback};
