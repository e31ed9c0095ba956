#pragma once

/*
 * The main application "Canvas": shows what other devices send (images, animations, texts and
 * countdowns) on the front or back display on behalf of one named remote application at a time.
 *
 * While it runs it publishes its handle as the record "CANVAS". Both request functions block
 * until the canvas thread has answered; a request that meets a canvas whose loop has already
 * stopped is answered false. The application ends by itself when nothing is left to show, on a
 * short Back press, or when the loader stops it. Thread context only, never the canvas thread.
 */

#include <anim_file.h>
#include <countdown.h>
#include <gui.h>

#include <core/string.h>
#include <toolbox/color.h>

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_CANVAS "CANVAS"

/* The only fonts a text element may name. */
#define CANVAS_FONT_REGULAR_5 "/ext/apps_assets/shared/fonts/kuvo_regular_5.font"
#define CANVAS_FONT_REGULAR_7 "/ext/apps_assets/shared/fonts/kuvo_regular_7.font"
#define CANVAS_FONT_CONDENSED_7 "/ext/apps_assets/shared/fonts/kuvo_condensed_7.font"
#define CANVAS_FONT_BOLD_10 "/ext/apps_assets/shared/fonts/kuvo_bold_10.font"

typedef enum {
    CanvasElementTypeImage = 0,
    CanvasElementTypeAnimPlayer = 1,
    CanvasElementTypeText = 2,
    CanvasElementTypeCountdown = 3,
} CanvasElementType;

typedef struct {
    char* id;               /* owned */
    uint32_t timeout;       /* seconds from now; 0: no relative limit */
    int64_t display_until;  /* Unix seconds; 0 or negative: no absolute limit */
    int16_t x;
    int16_t y;
    GuiDisplayId display;
    Align align;
    CanvasElementType type;
    union {
        struct {
            VexoString* file_path;
        } image;
        struct {
            VexoString* file_path;
            VexoString* section;
            AnimFilePlayFlag flags;
        } anim_player;
        struct {
            char* text_str;
            char* font_path;
            Color color;
            size_t width;           /* 0: fit the text */
            size_t scroll_rate_cpm; /* 0: clip instead of scrolling */
        } text;
        struct {
            time_t timestamp;
            Color color;
            CountdownDirection direction;
            CountdownShowHour hours;
        } countdown;
    };
} CanvasElement;

/** Makes `dst` a deep copy of `src` (its own id, texts, paths and section). */
void canvas_element_clone(CanvasElement* dst, const CanvasElement* src);
/** Frees what `element` owns and zeroes it. */
void canvas_element_clear(CanvasElement* element);

/** An ordered array that owns its elements. */
typedef struct CanvasElementsArray CanvasElementsArray;

CanvasElementsArray* canvas_elements_array_alloc(void);
void canvas_elements_array_free(CanvasElementsArray* array);
/** Appends `element`, taking what it owns; `element` is zeroed. */
void canvas_elements_array_push_back_move(CanvasElementsArray* array, CanvasElement* element);
size_t canvas_elements_array_size(const CanvasElementsArray* array);
const CanvasElement* canvas_elements_array_get(const CanvasElementsArray* array, size_t index);

typedef struct CanvasApp CanvasApp;

/** Shows `elements` for the remote application `app_id` at loader priority `priority`: another
 * application's elements are replaced whole; elements are applied in order and the first that
 * fails ends the request with false (those before it stay). NULL canvas or id stops the system. */
bool canvas_show_elements(CanvasApp* canvas, const char* app_id, size_t priority, const CanvasElementsArray* elements);
/** Clears everything when `app_id` is NULL or names the shown application (the canvas then ends);
 * false and nothing changes for another id. */
bool canvas_delete_elements(CanvasApp* canvas, const char* app_id);

/** The application's entry (main applications table). */
int32_t canvas_app(void* args);

#ifdef __cplusplus
}
#endif
