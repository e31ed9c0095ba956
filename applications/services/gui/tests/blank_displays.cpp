// Both display services for tests that run the GUI service and look at the toolkit's objects, not
// at the frames: every frame is taken and dropped.

#include <back_display.h>
#include <front_display.h>

extern "C" {

void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer) {
    (void)srv;
    (void)frame_buffer;
}

void back_display_draw(BackDisplaySrv* srv, const uint8_t* frame) {
    (void)srv;
    (void)frame;
}

uint32_t back_display_get_width(void) {
    return 160;
}

uint32_t back_display_get_height(void) {
    return 80;
}

} // extern "C"
