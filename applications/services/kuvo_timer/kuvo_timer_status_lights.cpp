// The status lights show the phase: red while working, green while resting, off otherwise.

#include "kuvo_timer_private.h"

#include <core/pubsub.h>
#include <core/record.h>

namespace {

struct KuvoTimerStatusLightsPreset {
    StatusLightsPreset preset;
    Color color;
};

// By KuvoTimerState; Color is {b, g, r, a}.
constexpr KuvoTimerStatusLightsPreset status_lights_presets[KuvoTimerStateMax] = {
    {StatusLightsPresetOff, {0, 0, 0, 255}},
    {StatusLightsPresetStaticColor, {0, 0, 150, 255}},
    {StatusLightsPresetStaticColor, {5, 150, 10, 255}},
};

// On the service's thread, inside its publication.
void on_timer_event(const void* message, void* context) {
    auto* timer = static_cast<KuvoTimer*>(context);
    const auto* event = static_cast<const KuvoTimerEvent*>(message);
    KuvoTimerState shown;
    switch(event->type) {
    case KuvoTimerEventTypeStateChanged:
        shown = event->state_changed.state;
        break;
    case KuvoTimerEventTypeIntervalEnded:
        shown = KuvoTimerStateIdle;
        break;
    case KuvoTimerEventTypePaused:
        shown = event->paused.is_paused ? KuvoTimerStateIdle : timer->state;
        break;
    default:
        return;
    }
    if(shown >= KuvoTimerStateMax) {
        return;
    }
    const KuvoTimerStatusLightsPreset& preset = status_lights_presets[shown];
    (void)status_lights_run_preset(timer->status_lights, preset.preset, preset.color);
}

} // namespace

void kuvo_timer_status_lights_init(KuvoTimer* timer) {
    timer->status_lights = static_cast<StatusLights*>(vexo_record_open(RECORD_STATUS_LIGHTS));
    timer->status_lights_subscription = vexo_pubsub_subscribe(timer->event_pubsub, on_timer_event, timer);
}
