#pragma once

/*
 * Model of the front display's LED driver chain, from the chips' side: nine constant-current
 * driver chips in a chain (three column blocks, each with a blue, a green and a red chip) on one
 * data line and one latch-enable line (DualSpiData), and the row scan that multiplexes their 24
 * scan lines (ScanState).
 *
 * Every chip shifts the data line through its 16-bit shift register on each clock; the number of
 * clocks during which the latch-enable line was high, counted when it falls, is the command:
 * data latch (the register goes to the next place of the grey memory, filled in arrival order),
 * Vsync (the memory is shown and filling starts over), configuration writes (after a preactive),
 * output enable and disable. All of it is lost when the supply (PB12) drops. A DualSpiRepeat is the
 * last transfer's bytes once more; when the chips are as that transfer found them, they end as it
 * left them without being clocked through again.
 *
 * A pixel is lit only while its chip's output is enabled, the chip has shown its memory, the grey
 * clock runs and the scan selects the pixel's line: a scan table byte selects one line of one of
 * three 8-line decoders, and takes effect at the latch that ends its step, so the byte fed
 * during a step selects the line of the next.
 *
 * Scenario command "front" (state, and a PNG of what the matrix shows into the board folder).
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

#define BOARD_LED_CHAIN_WIDTH 72u
#define BOARD_LED_CHAIN_HEIGHT 16u
#define BOARD_LED_CHAIN_CHIPS 9u
#define BOARD_LED_CHAIN_LINES 24u
#define BOARD_LED_CHAIN_PNG "front.png"

typedef struct BoardLedChain BoardLedChain;

typedef enum {
    BoardLedChainRed = 0,
    BoardLedChainGreen = 1,
    BoardLedChainBlue = 2,
} BoardLedChainColour;

typedef struct {
    bool supply_on;
    uint16_t cfg[BOARD_LED_CHAIN_CHIPS][4]; /* chips in chain order from the data input */
    bool output_enabled[BOARD_LED_CHAIN_CHIPS];
    bool showing[BOARD_LED_CHAIN_CHIPS];
    uint32_t transfers; /* bursts ended since the board started */
    uint32_t vsyncs;    /* since the supply last came on */
    uint32_t data_latches;
    uint8_t scan_flags; /* BOARD_WIRE_SCAN_* */
    uint32_t lines_lit;
} BoardLedChainState;

/** Claims DualSpiData, DualSpiRepeat and ScanState on `model`; PNGs go into `board_dir`. NULL when a kind is
 * claimed. */
BoardLedChain* board_led_chain_alloc(BoardModel* model, BoardControl* control, const char* board_dir);
void board_led_chain_free(BoardLedChain* chain);
/** The board's system rail, which feeds the supply switch: off, the chips lose their supply
 * (and all they held) whatever the enable line says; on, the enable line decides again. */
void board_led_chain_set_powered(BoardLedChain* chain, bool powered);
void board_led_chain_get_state(const BoardLedChain* chain, BoardLedChainState* state);
/** The chip of a colour in a column block (0: columns 0..23, 1: 24..47, 2: 48..71), as an index
 * into the state's arrays. */
uint32_t board_led_chain_chip(uint32_t block, BoardLedChainColour colour);
/** What the matrix shows: `out` gets 72 x 16 pixels of three 16-bit grey values (red, green,
 * blue), rows from the top, 0 where nothing is lit. */
void board_led_chain_get_pixels(const BoardLedChain* chain, uint16_t* out);
/** What the matrix shows for a screen: `out` gets 72 x 16 pixels of three 8-bit sRGB levels
 * (red, green, blue), rows from the top; the values of the PNG without `raw`. */
void board_led_chain_get_screen_pixels(const BoardLedChain* chain, uint8_t* out);
/** A PNG of what the matrix shows: light converted for a screen (8-bit sRGB), or with `raw` the
 * 16-bit grey values. False (logged) when the file cannot be written. */
bool board_led_chain_write_png(const BoardLedChain* chain, const char* path, bool raw);

#ifdef __cplusplus
}
#endif
