#pragma once

/*
 * The co-processor's status-lights service: reads the firmware's commands on the status-lights
 * channel and keeps what the lights would show (the running effect, its colour, the brightness)
 * and the last command as it came. Commands of another size, with an unknown id or a value out
 * of range change nothing and are counted. A co-processor reset starts it afresh: lights off,
 * full brightness, nothing received.
 *
 * Owned by the board's loop thread.
 */

#include "board_control.h"
#include "coprocessor.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoprocessorStatusLights CoprocessorStatusLights;

typedef struct {
    uint8_t preset; /* 0 off, 1 static colour, 2 fade, 3 rainbow gradient, 4 blink */
    uint8_t red, green, blue, alpha;
    uint8_t brightness;      /* 0..100 */
    uint32_t commands;       /* well-formed commands since the last reset */
    uint32_t malformed;      /* commands refused since the last reset */
    bool has_last;           /* a well-formed command came since the last reset */
    uint8_t last[6];         /* its bytes as they came */
} CoprocessorLights;

/** Serves the status-lights channel of `coprocessor`. Never NULL. */
CoprocessorStatusLights* coprocessor_status_lights_alloc(Coprocessor* coprocessor);
/** After the co-processor it serves is freed. */
void coprocessor_status_lights_free(CoprocessorStatusLights* lights);
/** The control command "status_lights". False when taken. */
bool coprocessor_status_lights_add_commands(CoprocessorStatusLights* lights, BoardControl* control);

CoprocessorLights coprocessor_status_lights_get(const CoprocessorStatusLights* lights);
/** "off", "static_color", "fade", "rainbow_gradient", "blink"; NULL out of range. */
const char* coprocessor_status_lights_preset_name(uint8_t preset);

#ifdef __cplusplus
}
#endif
