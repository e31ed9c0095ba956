// The back display service: packing, the double buffer, the tearing-edge write, contrast and
// sleep.

#include "back_display.h"

#include "ssd1320.h"
#include "vexo_hal_gpio.h"

#include <core/check.h>
#include <core/event_loop.h>
#include <core/log.h>
#include <core/mutex.h>
#include <core/record.h>
#include <core/thread.h>

#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

constexpr uint8_t kStartContrast = 25;

enum : uint32_t {
    BackDisplayEventDraw = 1,
    BackDisplayEventTearing = 2,
    BackDisplayEventUpdateContrast = 4,
    BackDisplayEventUpdateSleep = 16,
};

} // namespace

struct BackDisplaySrv {
    VexoEventLoop* event_loop;
    uint8_t data[2][SSD1320_FRAME_SIZE];
    VexoMutex* buffers_mutex;
    uint8_t* send_buffer;
    uint8_t* draw_buffer;
    // A frame packed since the last swap. Draw events coalesce, and one can arrive after its
    // frame was already swapped in by an earlier event: swapping again would put the frame
    // before it back on the panel, where it stays until the next draw.
    bool packed;
    bool dirty;
    // The tearing line is listened to (guarded by buffers_mutex).
    bool listening;
    VexoMutex* property_mutex;
    uint8_t sensor_contrast;
    size_t sleep_holders;
};

namespace {

void lock(VexoMutex* mutex) {
    vexo_check(vexo_mutex_acquire(mutex, VexoWaitForever) == VexoStatusOk);
}

void unlock(VexoMutex* mutex) {
    vexo_check(vexo_mutex_release(mutex) == VexoStatusOk);
}

// The panel raises its tearing output some sixty times a second whether or not a frame waits;
// the pin is an interrupt input only from the pack of a frame until it has been written, and in
// analog mode (its input off) otherwise, so a still screen costs no interrupts. An edge from
// before the pin listened is forgotten: only a later one may start the write. Holds
// buffers_mutex.
void listen_for_tearing(BackDisplaySrv* srv, bool listen) {
    if (listen == srv->listening) {
        return;
    }
    srv->listening = listen;
    if (listen) {
        vexo_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
        vexo_hal_gpio_disable_int_callback(&gpio_back_display_fr);
        vexo_hal_gpio_enable_int_callback(&gpio_back_display_fr);
    } else {
        vexo_hal_gpio_init(&gpio_back_display_fr, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
    }
}

void on_events(uint32_t events, void* context) {
    auto* srv = static_cast<BackDisplaySrv*>(context);
    if (events & BackDisplayEventDraw) {
        lock(srv->buffers_mutex);
        if (srv->packed) {
            uint8_t* newest = srv->draw_buffer;
            srv->draw_buffer = srv->send_buffer;
            srv->send_buffer = newest;
            srv->packed = false;
            srv->dirty = true;
        }
        unlock(srv->buffers_mutex);
    }
    if ((events & BackDisplayEventTearing) && srv->dirty) {
        // send_buffer belongs to this thread between swaps: only the swap above changes it.
        ssd1320_draw(srv->send_buffer);
        srv->dirty = false;
        lock(srv->buffers_mutex);
        if (!srv->packed) {
            listen_for_tearing(srv, false);
        }
        unlock(srv->buffers_mutex);
    }
    if (events & (BackDisplayEventUpdateContrast | BackDisplayEventUpdateSleep)) {
        lock(srv->property_mutex);
        if (events & BackDisplayEventUpdateContrast) {
            ssd1320_set_contrast(srv->sensor_contrast);
        }
        if (events & BackDisplayEventUpdateSleep) {
            ssd1320_sleep_mode(srv->sleep_holders > 0);
        }
        unlock(srv->property_mutex);
    }
}

// Interrupt context: the panel has started a new refresh.
void on_tearing(void* context) {
    vexo_event_loop_set_custom_event(static_cast<BackDisplaySrv*>(context)->event_loop, BackDisplayEventTearing);
}

} // namespace

extern "C" {

uint32_t back_display_get_width(void) {
    return SSD1320_WIDTH;
}

uint32_t back_display_get_height(void) {
    return SSD1320_HEIGHT;
}

void back_display_draw(BackDisplaySrv* srv, const uint8_t* frame) {
    vexo_check(srv != nullptr && frame != nullptr);
    lock(srv->buffers_mutex);
    uint8_t* out = srv->draw_buffer;
    // Pixel 2i in the low nibble, 2i + 1 in the high one: the controller's memory order.
    for (size_t i = 0; i < SSD1320_FRAME_SIZE; ++i) {
        out[i] = static_cast<uint8_t>((frame[2 * i + 1] & 0xF0) | (frame[2 * i] >> 4));
    }
    srv->packed = true;
    listen_for_tearing(srv, true);
    unlock(srv->buffers_mutex);
    vexo_event_loop_set_custom_event(srv->event_loop, BackDisplayEventDraw);
}

void back_display_set_contrast(BackDisplaySrv* srv, BackDisplayContrast contrast) {
    vexo_check(srv != nullptr);
    lock(srv->property_mutex);
    srv->sensor_contrast = contrast.val;
    unlock(srv->property_mutex);
    vexo_event_loop_set_custom_event(srv->event_loop, BackDisplayEventUpdateContrast);
}

void back_display_sleep_mode(BackDisplaySrv* srv, bool sleep) {
    vexo_check(srv != nullptr);
    lock(srv->property_mutex);
    if (sleep) {
        ++srv->sleep_holders;
    } else {
        // A release without a holder would wrap the count and leave the panel asleep for good.
        if (srv->sleep_holders == 0) {
            vexo_crash("back_display_sleep_mode(false) without a sleep holder");
        }
        --srv->sleep_holders;
    }
    unlock(srv->property_mutex);
    vexo_event_loop_set_custom_event(srv->event_loop, BackDisplayEventUpdateSleep);
}

int32_t back_display_srv(void* context) {
    (void)context;
    auto* srv = new (malloc(sizeof(BackDisplaySrv))) BackDisplaySrv{};
    srv->send_buffer = srv->data[0];
    srv->draw_buffer = srv->data[1];
    srv->sensor_contrast = kStartContrast;
    srv->event_loop = vexo_event_loop_alloc();
    srv->buffers_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    srv->property_mutex = vexo_mutex_alloc(VexoMutexTypeNormal);
    vexo_event_loop_set_custom_event_callback(srv->event_loop, on_events, srv);

    ssd1320_init();
    ssd1320_set_contrast(srv->sensor_contrast);
    vexo_hal_gpio_init(&gpio_back_display_fr, GpioModeInterruptRise, GpioPullNo, GpioSpeedLow);
    vexo_hal_gpio_add_int_callback(&gpio_back_display_fr, on_tearing, srv);
    vexo_hal_gpio_init(&gpio_back_display_fr, GpioModeAnalog, GpioPullNo, GpioSpeedLow);
    vexo_thread_set_current_priority(VexoThreadPriorityHigh);

    vexo_record_create(BACK_DISPLAY_RECORD, srv);
    for (;;) {
        vexo_event_loop_run(srv->event_loop);
    }
}

} // extern "C"
