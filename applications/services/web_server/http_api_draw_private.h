#pragma once

// The body of a draw request (POST /api/display/draw) read into the canvas's elements. Nothing
// here touches the device: the module's route, the unit tests and the fuzz target share it.

#include <canvas_app.h>

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

// What a draw request asks for.
struct ApiDisplayDrawRequest {
    // Points into the document the body was read from.
    const char* application_name;
    size_t priority;
    // The caller's list, which it allocates before and frees after, whatever the outcome.
    CanvasElementsArray* elements;
};

// Reads the body into `request`: NULL when it asks for a drawing, else the text of the 400 answer
// (the first check that fails, in the order "Missing application_name", "Priority must be >= 1",
// "Priority must be <= 100", "Missing or invalid elements array", "Bad Request" for an invalid
// element, "Elements array is empty"). `body` may be NULL (a body that is not JSON).
const char* api_display_draw_parse(const cJSON* body, ApiDisplayDrawRequest* request);

// Reads one element and appends it to `list`. False, appending nothing and keeping nothing, for
// an invalid one. `application_name` names the folder of its uploaded files.
bool api_display_draw_parse_element(CanvasElementsArray* list, const cJSON* element, const char* application_name);

// Whether some element of `list` is still to be shown at `now` (Unix seconds): one without an end
// time, or whose end time is later.
bool api_display_draw_any_visible(const CanvasElementsArray* list, int64_t now);
