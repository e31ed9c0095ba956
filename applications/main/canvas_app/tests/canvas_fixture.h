#pragma once

// The canvas as the device runs it: the GUI service on stand-ins of both display services and
// of the input channel, the loader with a table holding only the canvas, and a card with the
// shared fonts and a picture and an animation. Clients call the canvas from their own threads.

#include "canvas_app_private.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

namespace canvas_test {

// The real-time clock the canvas and its countdowns read.
extern std::atomic<time_t> g_now;

// Builders of owned elements.
CanvasElement text(const char* id, const char* text, const char* font, int16_t x, int16_t y, GuiDisplayId display = GuiDisplayIdFront,
                   Align align = AlignTopLeft);
CanvasElement image(const char* id, const char* path, int16_t x, int16_t y, GuiDisplayId display, Align align = AlignTopLeft);
CanvasElement anim(const char* id, const char* path, int16_t x, int16_t y, GuiDisplayId display);
CanvasElement countdown(const char* id, time_t timestamp, int16_t x, int16_t y, GuiDisplayId display);

class CanvasTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    // Starts the canvas through the loader and opens its record.
    void SetUp() override;
    // Clears what is left, closes the record and waits until the application has ended.
    void TearDown() override;

    // From a client thread.
    bool show(const char* app_id, size_t priority, std::vector<CanvasElement> elements);
    bool clear(const char* app_id);

    bool running();
    // Waits until the application has ended by itself.
    bool ends();
    size_t priority();
    // The ids shown, sorted. Only between requests while no expiry timer runs: the map is the
    // canvas thread's, and a request's answer orders its changes before this read.
    std::vector<std::string> ids();
    void press_back();

    // "" when the display's frame equals tests/golden/<name>.png.
    std::string golden(GuiDisplayId display, const char* name);
    // The display's frame drawn now, for content that moves with the toolkit's clock.
    std::vector<uint8_t> frame(GuiDisplayId display);
    // Whether the back display shows the front mirror.
    bool mirror_shown();

    CanvasApp* canvas = nullptr;
};

} // namespace canvas_test
