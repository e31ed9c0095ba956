#pragma once

// The animation modules' test fixture: the toolkit with the device's themes on a card folder, the Lottie service, animation files written
// for each test, and displays with frame buffers to compare with golden pictures.

#include <anim_player_private.h>
#include <storage.h>

#include <anim_writer.h>

#include <lvgl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace gui_anim_test {

// Starts the toolkit, the card and the Lottie service once per process.
void start();

Storage* storage();

// Writes `content` to the card at `path` ("/ext/...").
void put(const std::string& path, const std::string& content);
// Copies the built asset at `relative` (a path under "/ext", as in the asset tree) onto the card.
void put_asset(const std::string& relative);
// Writes an animation file to the card at `path`.
void put_anim(const std::string& path, const anim_writer::Animation& animation);
// An animation of `width` x `height` whose frames are plain colours (0xRRGGBB), one tick each.
anim_writer::Animation plain_frames(uint8_t width, uint8_t height, uint8_t fps, const std::vector<uint32_t>& colours);

// Moves the toolkit's clock on by `ms` (animations only; timers and waits keep real time).
void advance(uint32_t ms);
// Stops the toolkit's clock from following real time for the rest of the process, so that only
// advance() moves it: frames in the middle of an animation come out the same on any machine.
// While held, nothing may wait on the toolkit's clock (lv_lock_timeout, lv_delay_ms): a Lottie
// frame that finds the lock taken would wait for ever. release_clock() lets it follow real time
// again (it jumps forward by the real time that passed).
void hold_clock();
void release_clock();

// A front (72 x 16 RGB888) or back (160 x 80 L8) display with the device's theme and a frame
// buffer, its screen black.
struct Display {
    lv_display_t* display;
    std::vector<uint8_t> buffer;
    Widget* screen() const;
    // Renders now and compares with tests/golden/<name>.png; "" when equal.
    std::string golden(const char* name);
    uint32_t pixel(int32_t x, int32_t y) const;
};

// Runs `body` in a runtime thread under the toolkit's lock with a front (and a back) display.
void with_displays(const std::function<void(Display& front, Display& back)>& body);

// Plays one tick of the player's timer, as the toolkit would.
void tick(AnimPlayer* player);

} // namespace gui_anim_test
