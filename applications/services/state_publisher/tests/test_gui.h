#pragma once

// A GUI that is nothing but its lock and its two frame buffers, for the screen streamer's tests
// and benchmark: the test draws pictures into the buffers under the lock, as the GUI thread does,
// and counts the streamer's reads of a frame buffer (one per sample). Numbered pictures tell
// which picture a streamed frame shows.

#include <gui.h>
#include <screen_streamer.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

constexpr size_t kTestGuiFrontBytes = 72 * 16 * 3;
constexpr size_t kTestGuiBackBytes = 160 * 80;

struct Gui {
    // Not recursive, like the toolkit's lock: taking it twice on one thread stops the system.
    std::mutex lock;
    std::array<uint8_t, kTestGuiFrontBytes> front{};
    std::array<uint8_t, kTestGuiBackBytes> back{};
    std::atomic<uint32_t> frame_reads{0};
    // Runs once, inside the next read of a frame buffer (set it only while no streamer thread runs).
    std::function<void()> on_next_frame_read;
};

namespace test_gui {

// Replaces the display's whole frame under the lock; `picture` has the frame buffer's size.
void draw(Gui* gui, GuiDisplayId display, std::span<const uint8_t> picture);

// True while the calling thread holds a GUI lock.
bool lock_held();

// A flat front picture whose pixels hold `number` (24 bits), so that a frame names its picture.
std::vector<uint8_t> numbered_picture(uint32_t number);
// The number of a streamed numbered picture (UINT32_MAX for a frame that is none).
uint32_t numbered_picture_number(const ScreenStreamerFrame& frame);

} // namespace test_gui
