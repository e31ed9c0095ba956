#pragma once

// For tests that run the GUI service: the toolkit's clock held still and moved on by the test, so
// that frames in the middle of animations come out the same on any machine, and both displays'
// frames compared with golden pictures.
//
// While the clock is held nothing moves by itself: animations, the toolkit's timers and the
// displays' refreshes wait for advance(). What runs on real time (event loop timers, services)
// goes on as usual.

#include <gui.h>

#include <cstdint>
#include <string>

namespace gui_frames {

// Holds the toolkit's clock where it stands.
void hold_clock(Gui* gui);
// Moves the held clock on by `ms` in steps of 10 ms; the GUI thread runs every step's timers and
// animations before the next one. False when it stops taking steps.
bool advance(Gui* gui, uint32_t ms);
// Lets the clock follow real time again, on from where it stands (it never steps back).
void release_clock(Gui* gui);
bool clock_held();

// Draws both displays now and compares them with <name>_front.png and <name>_back.png in
// LV_GOLDEN_DIR (LV_GOLDEN_UPDATE=1 writes them); "" when both are equal.
std::string golden(Gui* gui, const std::string& name);

} // namespace gui_frames
