/*
 * Implements the GUI's lock and frame buffer calls on a mutex and two arrays in memory. gui_lock
 * and gui_unlock keep a flag for the calling thread, and a frame buffer read stops the system when
 * that flag is not set. Drawing goes through the same lock, so a picture is replaced as a whole,
 * and numbered pictures can be recognised again from their first compressed record.
 */
#include "test_gui.h"

#include <core/check.h>

#include <cstring>
#include <utility>

namespace {

// One flag per thread, not per Gui: a thread holding one Gui's lock cannot take another's.
thread_local bool t_lock_held = false;

std::span<uint8_t> frame_of(Gui* gui, GuiDisplayId display) {
    vexo_check(display == GuiDisplayIdFront || display == GuiDisplayIdBack);
    if(display == GuiDisplayIdFront) return gui->front;
    return gui->back;
}

} // namespace

namespace test_gui {

void draw(Gui* gui, GuiDisplayId display, std::span<const uint8_t> picture) {
    gui_lock(gui);
    const std::span<uint8_t> frame = frame_of(gui, display);
    vexo_check(picture.size() == frame.size());
    std::memcpy(frame.data(), picture.data(), frame.size());
    gui_unlock(gui);
}

bool lock_held() {
    return t_lock_held;
}

std::vector<uint8_t> numbered_picture(uint32_t number) {
    std::vector<uint8_t> bytes;
    // Low byte first: number 0x010203 gives 1152 pixels of 03 02 01.
    for(size_t i = 0; i < kTestGuiFrontBytes / 3; i++) {
        bytes.insert(bytes.end(), {uint8_t(number), uint8_t(number >> 8), uint8_t(number >> 16)});
    }
    return bytes;
}

// A flat picture compresses to repeat records of 127 pixels and a last one: count, then pixel.
uint32_t numbered_picture_number(const ScreenStreamerFrame& frame) {
    const auto* data = static_cast<const uint8_t*>(frame.data);
    // Four bytes are the least that hold a count and one pixel.
    if(frame.compression != ScreenStreamerCompressionRLE || frame.data_size < 4 || data[0] != 127) return UINT32_MAX;
    return data[1] | data[2] << 8 | data[3] << 16;
}

} // namespace test_gui

extern "C" {

void gui_lock(Gui* gui) {
    vexo_check(gui != nullptr);
    if(t_lock_held) vexo_crash("GUI lock taken twice");
    gui->lock.lock();
    t_lock_held = true;
}

void gui_unlock(Gui* gui) {
    vexo_check(gui != nullptr && t_lock_held);
    t_lock_held = false;
    gui->lock.unlock();
}

// The streamer copies the frame under the lock; a read without it could see half a picture.
const uint8_t* gui_display_get_frame_buffer(Gui* gui, GuiDisplayId display) {
    vexo_check(gui != nullptr);
    if(!t_lock_held) vexo_crash("frame buffer read without the GUI lock");
    gui->frame_reads++;
    // The exchange empties the hook before calling it, so a read made inside the hook does not run
    // it again. The caller's GUI lock is held meanwhile.
    if(gui->on_next_frame_read) std::exchange(gui->on_next_frame_read, nullptr)();
    return frame_of(gui, display).data();
}

} // extern "C"
