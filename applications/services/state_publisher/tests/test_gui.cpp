#include "test_gui.h"

#include <core/check.h>

#include <cstring>
#include <utility>

namespace {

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
    if(gui->on_next_frame_read) std::exchange(gui->on_next_frame_read, nullptr)();
    return frame_of(gui, display).data();
}

} // extern "C"
