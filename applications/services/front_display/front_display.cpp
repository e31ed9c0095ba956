// The front display service: messages, the completion step, the blanking ramp and the power line.

#include "front_display.h"

#include "front_display_private.h"
#include "front_display_scan.h"
#include "power.h"
#include "vexo_hal_display.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t kApiLockDone = 1u;

uint8_t effective_brightness(const FrontDisplaySrv* srv) {
    return srv->is_blanked ? srv->brightness_current : srv->brightness_override;
}

void send_last_frame(FrontDisplaySrv* srv) {
    srv->need_update = false;
    srv->send_in_progress = true;
    front_display_driver_send_frame(srv->last_frame);
}

// Interrupt context: the chain has taken a frame.
void on_load_done(void* context) {
    vexo_event_loop_set_custom_event(static_cast<FrontDisplaySrv*>(context)->event_loop, FrontDisplayEventDrawEnd);
}

// Interrupt context: an edge of the power line.
void on_power_edge(void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    srv->power_edges.fetch_add(1);
    vexo_event_loop_set_custom_event(srv->event_loop, FrontDisplayEventPowerEdge);
}

void hardware_start(FrontDisplaySrv* srv) {
    front_display_scan_init();
    front_display_driver_init(effective_brightness(srv));
    front_display_driver_set_update_callback(on_load_done, srv);
    front_display_scan_start();
    front_display_driver_start();
    vexo_delay_ms(kFrontDisplayStartSettleMs);
}

void hardware_stop() {
    front_display_scan_deinit();
    front_display_driver_deinit();
}

// The chips come up clean only from a supply that was really off.
void power_reset() {
    vexo_hal_display_power_pin_interrupt_disable();
    vexo_hal_display_power_disable();
    vexo_delay_ms(kFrontDisplayPowerSettleMs);
    vexo_hal_display_power_enable();
    vexo_delay_ms(kFrontDisplayPowerSettleMs);
    // The edges of this very reset are pending; they are not the supply's doing.
    vexo_hal_display_power_pin_interrupt_disable();
    vexo_hal_display_power_pin_interrupt_enable();
}

void ramp_tick(void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    const bool done = srv->is_blanked ? srv->brightness_current == 0
                                      : srv->brightness_current >= srv->brightness_override;
    if (done) {
        vexo_event_loop_timer_stop(srv->transition_timer);
        srv->ramp_running = false;
        return;
    }
    int step = std::max(1, srv->brightness_override / static_cast<int>(kFrontDisplayRampSteps));
    if (srv->is_blanked) {
        step = -step;
    }
    // Rising, the ramp stops at the target: a last step past it would leave the driver brighter
    // than the brightness the service keeps.
    const int top = srv->is_blanked ? 100 : srv->brightness_override;
    srv->brightness_current = static_cast<uint8_t>(std::clamp(srv->brightness_current + step, 0, top));
    front_display_driver_set_brightness(srv->brightness_current);
    // The brightness only reaches the LEDs with a frame, and a still picture brings none: the
    // kept frame goes out now, or when the running transfer ends.
    srv->need_update = true;
    if (srv->enabled && !srv->send_in_progress) {
        send_last_frame(srv);
    }
}

void set_blanking(FrontDisplaySrv* srv, bool is_blanked) {
    if (is_blanked == srv->is_blanked) {
        return;
    }
    srv->is_blanked = is_blanked;
    if (srv->ramp_running) {
        return; // the running ramp turns round from where it is
    }
    srv->brightness_current = is_blanked ? srv->brightness_override : 0;
    vexo_event_loop_timer_start(srv->transition_timer, kFrontDisplayRampPeriodMs);
    srv->ramp_running = true;
}

void handle(FrontDisplaySrv* srv, const FrontDisplayMessage& message) {
    switch (message.type) {
    case FrontDisplayMessageTypeDraw:
        vexo_check(message.frame_buffer != nullptr);
        if (srv->is_blanked) {
            break; // the frame shown when blanking began comes back with the unblank
        }
        std::memcpy(srv->last_frame, message.frame_buffer, sizeof srv->last_frame);
        if (srv->enabled && !srv->send_in_progress) {
            send_last_frame(srv);
        } else {
            srv->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeDrawEnd:
        srv->send_in_progress = false;
        break;
    case FrontDisplayMessageTypeBrightness:
        srv->brightness_override = message.brightness;
        front_display_driver_set_brightness(effective_brightness(srv));
        srv->need_update = true;
        break;
    case FrontDisplayMessageTypeBlanking:
        set_blanking(srv, message.is_blanked);
        break;
    case FrontDisplayMessageTypeOn:
        if (!srv->enabled) {
            power_reset();
            hardware_start(srv);
            srv->enabled = true;
            srv->need_update = true;
        }
        break;
    case FrontDisplayMessageTypeOff:
        if (srv->enabled) {
            hardware_stop();
        }
        srv->enabled = false;
        srv->send_in_progress = false;
        break;
    }
}

void complete(FrontDisplaySrv* srv, const FrontDisplayMessage& message) {
    if (message.api_lock != nullptr) {
        vexo_event_flag_set(message.api_lock, kApiLockDone);
    }
    if (srv->enabled && !srv->send_in_progress && srv->need_update) {
        send_last_frame(srv);
    }
}

void handle_and_complete(FrontDisplaySrv* srv, const FrontDisplayMessage& message) {
    handle(srv, message);
    complete(srv, message);
}

void on_message(VexoEventLoopObject* object, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);
    FrontDisplayMessage message{};
    if (vexo_message_queue_get(static_cast<VexoMessageQueue*>(object), &message, 0) != VexoStatusOk) {
        vexo_crash("FrontDisplaySrv: Failed to get message from queue");
    }
    handle_and_complete(srv, message);
}

void on_events(uint32_t events, void* context) {
    auto* srv = static_cast<FrontDisplaySrv*>(context);

    auto run = [srv](FrontDisplayMessageType type) {
        FrontDisplayMessage message{};
        message.type = type;
        handle_and_complete(srv, message);
    };
    if (events & FrontDisplayEventDrawEnd) {
        run(FrontDisplayMessageTypeDrawEnd);
    }
    const uint32_t edges = srv->power_edges.exchange(0);
    if (!(events & FrontDisplayEventPowerEdge) || edges == 0) {
        return;
    }
    // The line's level when the edge was handled says which edge it was; but a drop shorter than
    // the way to this thread shows only as edges, so any edge from high, or two, means the chips
    // lost their supply.
    const bool high = vexo_hal_display_power_pin_read();
    const bool dropped = !high || srv->power_line_high || edges >= 2;
    srv->power_line_high = high;
    if (dropped) {
        run(FrontDisplayMessageTypeOff);
    }
    if (high) {
        run(FrontDisplayMessageTypeOn);
    }
}

void post(FrontDisplaySrv* srv, const FrontDisplayMessage& message) {
    vexo_check(vexo_message_queue_put(srv->message_queue, &message, VexoWaitForever) == VexoStatusOk);
}

} // namespace

extern "C" {

void front_display_draw(FrontDisplaySrv* srv, const uint8_t* frame_buffer) {
    vexo_check(srv != nullptr && frame_buffer != nullptr);
    FrontDisplayMessage message{};
    message.api_lock = vexo_event_flag_alloc();
    message.type = FrontDisplayMessageTypeDraw;
    message.frame_buffer = frame_buffer;
    post(srv, message);
    vexo_event_flag_wait(message.api_lock, kApiLockDone, VexoFlagWaitAny, VexoWaitForever);
    vexo_event_flag_free(message.api_lock);
}

void front_display_set_brightness(FrontDisplaySrv* srv, FrontDisplayBrightness brightness) {
    vexo_check(srv != nullptr);
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeBrightness;
    message.brightness = brightness.val;
    post(srv, message);
}

void front_display_set_blanked(FrontDisplaySrv* srv, bool is_blanked) {
    vexo_check(srv != nullptr);
    FrontDisplayMessage message{};
    message.type = FrontDisplayMessageTypeBlanking;
    message.is_blanked = is_blanked;
    post(srv, message);
}

int32_t front_display_srv(void* context) {
    (void)context;
    auto* srv = new (malloc(sizeof(FrontDisplaySrv))) FrontDisplaySrv{};
    srv->brightness_override = 100;
    srv->event_loop = vexo_event_loop_alloc();
    srv->transition_timer =
        vexo_event_loop_timer_alloc(srv->event_loop, ramp_tick, VexoEventLoopTimerTypePeriodic, srv);
    srv->message_queue = vexo_message_queue_alloc(kFrontDisplayQueueSize, sizeof(FrontDisplayMessage));
    vexo_event_loop_subscribe_message_queue(srv->event_loop, srv->message_queue, VexoEventLoopEventIn, on_message, srv);
    vexo_event_loop_set_custom_event_callback(srv->event_loop, on_events, srv);

    srv->power = static_cast<Power*>(vexo_record_open(POWER_RECORD));

    vexo_hal_display_power_pin_init();
    vexo_hal_display_power_enable();
    vexo_hal_display_power_pin_attach_callback(on_power_edge, srv);
    vexo_delay_ms(kFrontDisplayPowerSettleMs);
    srv->power_line_high = vexo_hal_display_power_pin_read();

    if (power_is_battery_ready(srv->power)) {
        hardware_start(srv);
        srv->enabled = true;
    }

    vexo_record_create(FRONT_DISPLAY_RECORD, srv);
    VEXO_LOG_I(FRONT_DISPLAY_TAG, "Front Display Service started");
    for (;;) {
        vexo_event_loop_run(srv->event_loop);
    }
}

} // extern "C"
