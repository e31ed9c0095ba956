// /api/display: drawing on the displays through the canvas application, and their brightness.

#include "http_api_draw_private.h"
#include "http_api_private.h"

#include <brightness_control.h>
#include <canvas_app.h>
#include <desktop.h>
#include <loader.h>
#include <vexo_hal_rtc.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/state.h>

#include <cstring>

namespace {

constexpr const char* kTag = "HttpDisplay";
constexpr const char* kRecordLoader = "loader";
constexpr const char* kCanvasName = "Canvas";
// How long a draw waits for the canvas the desktop starts, and a delete for a canvas that is
// starting: a canvas that never comes (an application that refuses to stop, a switch move
// meanwhile) must not hold the server for good.
constexpr uint32_t kCanvasWaitMs = 5000;
constexpr uint32_t kCanvasPollMs = 50;
constexpr size_t kApplicationNameMax = 63;
constexpr size_t kBrightnessValueMax = 4;
constexpr unsigned kBrightnessMax = 100;

Loader* open_loader(HttpConnection* conn) {
    return static_cast<Loader*>(http_api_open_service(conn, kRecordLoader));
}

// Starts the canvas through the desktop and waits for its record. NULL, answered, when it does not
// come.
CanvasApp* start_canvas(HttpConnection* conn) {
    auto* desktop = static_cast<Desktop*>(http_api_open_service(conn, RECORD_DESKTOP));
    if(desktop == nullptr) return nullptr;
    const bool asked = desktop_replace_current_app(desktop, "canvas", "");
    vexo_record_close(RECORD_DESKTOP);
    auto* canvas = asked ? static_cast<CanvasApp*>(vexo_record_open_timeout(RECORD_CANVAS, kCanvasWaitMs)) : nullptr;
    if(canvas == nullptr) {
        VEXO_LOG_W(kTag, asked ? "The canvas did not start in time" : "The desktop refused the canvas");
        http_reply_error(conn, 503, "Failed to load canvas app");
    }
    return canvas;
}

void show(HttpConnection* conn, const ApiDisplayDrawRequest& request) {
    Loader* loader = open_loader(conn);
    if(loader == nullptr) return;
    const size_t running = loader_get_priority(loader);
    vexo_record_close(kRecordLoader);
    if(request.priority < running) {
        http_reply_error(conn, 409, "Not drawn due to low priority");
        return;
    }
    auto* canvas = static_cast<CanvasApp*>(vexo_record_open_timeout(RECORD_CANVAS, 0));
    if(canvas == nullptr) {
        if(!api_display_draw_any_visible(request.elements, vexo_hal_rtc_get_timestamp())) {
            http_reply_error(conn, 400, "Nothing to display");
            return;
        }
        canvas = start_canvas(conn);
        if(canvas == nullptr) return;
    }
    const bool shown = canvas_show_elements(canvas, request.application_name, request.priority, request.elements);
    vexo_record_close(RECORD_CANVAS);
    if(shown) {
        http_reply_ok(conn);
    } else {
        http_reply_error(conn, 400, "Bad Request");
    }
}

void draw(HttpConnection* conn, const HttpMessage* msg) {
    cJSON* document = http_api_parse_json_body(msg);
    ApiDisplayDrawRequest request{nullptr, 0, canvas_elements_array_alloc()};
    const char* error = api_display_draw_parse(document, &request);
    if(error != nullptr) {
        http_reply_error(conn, 400, error);
    } else {
        show(conn, request);
    }
    canvas_elements_array_free(request.elements);
    cJSON_Delete(document);
}

bool canvas_runs(Loader* loader) {
    VexoString* name = vexo_string_alloc();
    const bool runs = loader_get_application_name(loader, name) && vexo_string_equal_str(name, kCanvasName);
    vexo_string_free(name);
    return runs;
}

// The running canvas's record, waiting a while for one that is starting; NULL as soon as the
// loader no longer runs the canvas (it ended meanwhile).
CanvasApp* open_running_canvas(Loader* loader) {
    const uint32_t start = vexo_get_tick();
    while(canvas_runs(loader)) {
        auto* canvas = static_cast<CanvasApp*>(vexo_record_open_timeout(RECORD_CANVAS, kCanvasPollMs));
        if(canvas != nullptr) return canvas;
        if(vexo_get_tick() - start >= kCanvasWaitMs) return nullptr;
    }
    return nullptr;
}

// Always 200: nothing to clear is not an error.
void erase(HttpConnection* conn, const HttpMessage* msg) {
    VexoString* name = vexo_string_alloc();
    const bool named = http_message_get_query_arg(msg, "application_name", name, kApplicationNameMax);
    // A name that cannot be read (too long, badly encoded) names no shown application; taken as
    // absent it would clear whatever is shown.
    const bool unreadable = !named && http_api_query_has_key(msg, "application_name");
    Loader* loader = unreadable ? nullptr : open_loader(conn);
    if(loader == nullptr) {
        if(unreadable) http_reply_ok(conn);
        vexo_string_free(name);
        return;
    }
    CanvasApp* canvas = open_running_canvas(loader);
    vexo_record_close(kRecordLoader);
    if(canvas != nullptr) {
        canvas_delete_elements(canvas, named ? vexo_string_get_cstr(name) : nullptr);
        vexo_record_close(RECORD_CANVAS);
    }
    vexo_string_free(name);
    http_reply_ok(conn);
}

bool api_display_draw_callback(const VexoString* path, HttpMethod method, HttpConnection* conn, const HttpMessage* msg,
                               void*) {
    if(!vexo_string_empty(path)) return false;
    if(method == HttpMethodPost) {
        draw(conn, msg);
    } else {
        erase(conn, msg);
    }
    return true;
}

void get_brightness(HttpConnection* conn, BrightnessControl* control) {
    BrightnessControlState state = {};
    vexo_state_get(brightness_control_get_state(control), &state);
    if(state.mode == BrightnessControlBrightnessModeAuto) {
        http_reply_printf(conn, 200, HTTP_JSON_HEADERS, "{\"value\":\"auto\"}\n");
    } else {
        http_reply_printf(conn, 200, HTTP_JSON_HEADERS, "{\"value\":\"%hhu\"}\n", state.brightness_setting);
    }
}

// "auto", or decimal digits alone up to 100.
bool set_brightness(BrightnessControl* control, const HttpMessage* msg) {
    VexoString* text = vexo_string_alloc();
    unsigned value = 0;
    const bool read = http_message_get_query_arg(msg, "value", text, kBrightnessValueMax);
    const bool automatic = read && vexo_string_equal_str(text, "auto");
    const bool valid = automatic || (read && http_api_parse_decimal(text, kBrightnessMax, &value));
    vexo_string_free(text);
    if(!valid) return false;
    if(automatic) {
        brightness_control_set_auto_brightness(control);
    } else {
        brightness_control_set_manual_brightness(control, static_cast<int>(value));
    }
    return true;
}

bool api_display_brightness_callback(const VexoString* path, HttpMethod method, HttpConnection* conn,
                                     const HttpMessage* msg, void*) {
    if(!vexo_string_empty(path)) return false;
    auto* control = static_cast<BrightnessControl*>(http_api_open_service(conn, RECORD_BRIGHTNESS_CONTROL));
    if(control == nullptr) return true;
    if(method == HttpMethodGet) {
        get_brightness(conn, control);
    } else if(set_brightness(control, msg)) {
        http_reply_ok(conn);
    } else {
        http_reply_error(conn, 400, "Bad Request");
    }
    vexo_record_close(RECORD_BRIGHTNESS_CONTROL);
    return true;
}

constexpr HttpHandler kHandlersDisplay[] = {
    {.uri = "draw",
     .method = static_cast<HttpMethod>(HttpMethodPost | HttpMethodDelete),
     .type = HttpHandlerCustom,
     .on_request = api_display_draw_callback},
    {.uri = "brightness",
     .method = static_cast<HttpMethod>(HttpMethodGet | HttpMethodPost),
     .type = HttpHandlerCustom,
     .on_request = api_display_brightness_callback},
};

} // namespace

// The module's context (ApiDisplayCtx) holds only its routes.
const HttpHandler http_api_display_handler = HttpApiModule<kHandlersDisplay>::route("display");
