#pragma once

// The argument rule of the animation player, apart for its tests.

#include <gui.h>

#include <string>

namespace animation_player {

struct Target {
    GuiDisplayId display;
    std::string path;
};

// "back:<path>" plays on the back display; otherwise everything up to and including the first
// colon is dropped and the front display plays. NULL counts as an empty path.
Target parse_args(const char* args);

} // namespace animation_player
