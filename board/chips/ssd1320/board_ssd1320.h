#pragma once

/*
 * Model of the OLED back display's controller on the board's SPI bus 0: it reads the bytes that
 * arrive while its chip select (PA6) is low as commands or as display data by its data/command
 * pin (PC4), keeps its 160x160 4-bit display RAM with the column and row window and horizontal
 * or vertical addressing, its sleep state, contrast, start line and inversion, and drives its
 * tearing-effect output (PC5) high and low about 60 times a second while the display is on.
 *
 * The panel shows 80 rows of RAM from the start line; a PNG of what it shows (8-bit grey, black
 * while asleep or without its supply on PC0) is written on request.
 *
 * Scenario command on the control socket: "oled" (state, and a PNG into the board folder).
 * Everything runs on the board's loop thread.
 */

#include "board_control.h"
#include "board_model.h"

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define BOARD_SSD1320_WIDTH 160u
#define BOARD_SSD1320_HEIGHT 80u
#define BOARD_SSD1320_PNG "oled.png"

typedef struct BoardSsd1320 BoardSsd1320;

typedef struct {
    bool display_on; /* not asleep */
    bool supply_on;  /* the panel's supply enable */
    uint8_t contrast;
    uint32_t commands; /* commands parsed since the board started */
    uint32_t tearing_pulses;
} BoardSsd1320State;

/** Claims SPI data on `model`; PNGs go into `board_dir`. NULL when the SPI kind is claimed. */
BoardSsd1320* board_ssd1320_alloc(BoardModel* model, BoardControl* control, const char* board_dir);
void board_ssd1320_free(BoardSsd1320* oled);
/** The board's system rail, the controller's own supply: off, the panel is dark whatever PC0
 * says and the controller forgets its settings and picture, as after its power-on reset. */
void board_ssd1320_set_powered(BoardSsd1320* oled, bool powered);
void board_ssd1320_get_state(const BoardSsd1320* oled, BoardSsd1320State* state);
/** What the panel shows: `out` gets BOARD_SSD1320_WIDTH x BOARD_SSD1320_HEIGHT grey levels 0..15,
 * rows from the top. */
void board_ssd1320_get_pixels(const BoardSsd1320* oled, uint8_t* out);
/** Writes what the panel shows as a PNG to `path`. False (logged) when the file cannot be
 * written. */
bool board_ssd1320_write_png(const BoardSsd1320* oled, const char* path);

#ifdef __cplusplus
}
#endif
