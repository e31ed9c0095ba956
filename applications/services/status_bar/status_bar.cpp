// The service thread: start-up, the news from power, audio and Wi-Fi, and the widget changes.

#include "status_bar_private.h"

#include <core/check.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdlib>
#include <new>

namespace {

// On the power service's thread: only the bit, the reading happens in the status bar's thread.
void on_power_event(const void* message, void* context) {
    auto* status_bar = static_cast<StatusBar*>(context);
    switch (static_cast<const PowerEvent*>(message)->type) {
    case PowerEventChargingStateUpdate:
        vexo_event_loop_set_custom_event(status_bar->event_loop, StatusBarBitCharging);
        break;
    case PowerEventChargeAmountUpdate:
        vexo_event_loop_set_custom_event(status_bar->event_loop, StatusBarBitCharge);
        break;
    case PowerEventUsbConnectionStateUpdate:
        vexo_event_loop_set_custom_event(status_bar->event_loop, StatusBarBitUsb);
        break;
    default:
        break;
    }
}

// Other audio events are ignored. The volume is not taken from the message: on_custom_event asks
// the audio service for the current one.
void on_audio_event(const void* message, void* context) {
    if (static_cast<const AudioEvent*>(message)->type == AudioEventVolumeUpdate) {
        vexo_event_loop_set_custom_event(static_cast<StatusBar*>(context)->event_loop, StatusBarBitVolume);
    }
}

// Runs on the publisher's side and hands over only the state out of the whole WifiInfo. When the
// queue is full the caller waits here until the service thread has taken an event out.
void on_wifi_state(const void* item, void* context) {
    StatusBarEvent event{};
    event.type = StatusBarEventTypeWifi;
    event.wifi.state = static_cast<const WifiInfo*>(item)->state;
    vexo_check(vexo_message_queue_put(static_cast<StatusBar*>(context)->event_queue, &event, VexoWaitForever) ==
               VexoStatusOk);
}

// The status is copied into the event, so the message need not outlive the call. status_bar_alloc
// also calls this directly to queue the status at start-up.
void on_ble_state(const void* message, void* context) {
    StatusBarEvent event{};
    event.type = StatusBarEventTypeBle;
    event.ble.state = *static_cast<const BleState*>(message);
    vexo_check(vexo_message_queue_put(static_cast<StatusBar*>(context)->event_queue, &event, VexoWaitForever) ==
               VexoStatusOk);
}

// One call may carry several bits. The values they need are read before the GUI lock is taken, so
// no service is asked while it is held. Values not read keep their defaults, and status_bar_show
// skips them by the same bits: for charging and USB together the volume stays 0.0 and is not
// shown.
void on_custom_event(uint32_t events, void* context) {
    auto* status_bar = static_cast<StatusBar*>(context);
    PowerInfo info{};
    float volume = 0.0f;
    bool usb = false;
    if (events & (StatusBarBitCharging | StatusBarBitCharge)) {
        power_get_info(status_bar->power, &info);
    }
    if (events & StatusBarBitVolume) {
        volume = audio_get_volume(status_bar->audio);
    }
    if (events & StatusBarBitUsb) {
        usb = power_is_usb_connected(status_bar->power);
    }

    gui_lock(status_bar->gui);
    status_bar_show(status_bar, events, &info, usb, volume);
    gui_unlock(status_bar->gui);
}

void on_event(VexoEventLoopObject* object, void* context) {
    auto* status_bar = static_cast<StatusBar*>(context);
    StatusBarEvent event{};
    // The timeout is 0 because the loop calls this when the queue has an event. The check relies
    // on this being the queue's only reader.
    vexo_check(vexo_message_queue_get(static_cast<VexoMessageQueue*>(object), &event, 0) == VexoStatusOk);
    gui_lock(status_bar->gui);
    switch (event.type) {
    case StatusBarEventTypeWifi:
        wifi_status_indicator_set_state(status_bar->wifi_indicator, status_bar_wifi_indicator_state(event.wifi.state));
        break;
    case StatusBarEventTypeBle:
        ble_status_indicator_set_state(status_bar->ble, status_bar_ble_indicator_state(event.ble.state.status));
        break;
    default:
        vexo_crash("StatusBar: invalid event type");
    }
    gui_unlock(status_bar->gui);
}

} // namespace

// The order matters: the loop and queue exist before any subscription whose callback uses them,
// and the column is built before status_bar_run can deliver an event to it.
StatusBar* status_bar_alloc(void) {
    // malloc does not run constructors, so the object is constructed in place; status_bar_free has
    // to undo this with an explicit destructor call and free.
    auto* status_bar = new (malloc(sizeof(StatusBar))) StatusBar{};
    status_bar->event_loop = vexo_event_loop_alloc();
    status_bar->event_queue = vexo_message_queue_alloc(STATUS_BAR_QUEUE_SIZE, sizeof(StatusBarEvent));
    status_bar->gui = static_cast<Gui*>(vexo_record_open(RECORD_GUI));
    status_bar->power = static_cast<Power*>(vexo_record_open(POWER_RECORD));
    status_bar->audio = static_cast<Audio*>(vexo_record_open(RECORD_AUDIO));
    PowerInfo info{};
    power_get_info(status_bar->power, &info);
    const bool usb = power_is_usb_connected(status_bar->power);
    const float volume = audio_get_volume(status_bar->audio);

    status_bar->wifi = static_cast<Wifi*>(vexo_record_open(RECORD_WIFI));
    status_bar->wifi_subscription = vexo_state_subscribe(wifi_get_state(status_bar->wifi), on_wifi_state, status_bar);
    status_bar->ble_service = static_cast<Ble*>(vexo_record_open(RECORD_BLE));
    status_bar->ble_subscription = vexo_pubsub_subscribe(ble_get_pubsub(status_bar->ble_service), on_ble_state, status_bar);
    // The channel only tells changes: a status published before this subscription (the radio
    // enabled at start) would otherwise never show.
    BleState ble_state{};
    // This needs a free slot in the queue, since nothing takes events out until status_bar_run.
    // The event waits there until the widgets exist.
    if (ble_get_state(status_bar->ble_service, &ble_state)) {
        on_ble_state(&ble_state, status_bar);
    }

    // The column gets the values read above as its first picture; USB, volume and charge are
    // otherwise shown only when a bit is raised.
    gui_lock(status_bar->gui);
    status_bar_column_alloc(status_bar, gui_layer_get_root_widget(gui_get_layer(status_bar->gui, GuiLayerIdSystem), GuiDisplayIdBack),
                            &info, usb, volume);
    gui_unlock(status_bar->gui);

    vexo_event_loop_subscribe_message_queue(status_bar->event_loop, status_bar->event_queue, VexoEventLoopEventIn,
                                            on_event, status_bar);
    vexo_event_loop_set_custom_event_callback(status_bar->event_loop, on_custom_event, status_bar);
    // Power and audio are subscribed last because their callbacks raise bits on the loop, and the
    // handler for those bits is set just above.
    status_bar->power_subscription = vexo_pubsub_subscribe(power_get_pubsub(status_bar->power), on_power_event, status_bar);
    status_bar->audio_subscription = vexo_pubsub_subscribe(audio_get_pubsub(status_bar->audio), on_audio_event, status_bar);
    return status_bar;
}

void status_bar_run(StatusBar* status_bar) {
    vexo_event_loop_run(status_bar->event_loop);
}

// Subscriptions go first, so that no callback can post to a queue or loop that is being freed, and
// the queue leaves the loop before either is freed.
void status_bar_free(StatusBar* status_bar) {
    vexo_pubsub_unsubscribe(audio_get_pubsub(status_bar->audio), status_bar->audio_subscription);
    vexo_pubsub_unsubscribe(power_get_pubsub(status_bar->power), status_bar->power_subscription);
    vexo_pubsub_unsubscribe(ble_get_pubsub(status_bar->ble_service), status_bar->ble_subscription);
    vexo_state_unsubscribe(status_bar->wifi_subscription);
    vexo_event_loop_unsubscribe(status_bar->event_loop, status_bar->event_queue);
    gui_lock(status_bar->gui);
    // The indicators were created as the column's children, so none is freed separately. Like
    // every widget change, this needs the GUI lock.
    widget_free(status_bar->column);
    gui_unlock(status_bar->gui);
    vexo_record_close(RECORD_BLE);
    vexo_record_close(RECORD_WIFI);
    vexo_record_close(RECORD_AUDIO);
    vexo_record_close(POWER_RECORD);
    vexo_record_close(RECORD_GUI);
    vexo_event_loop_free(status_bar->event_loop);
    vexo_message_queue_free(status_bar->event_queue);
    status_bar->~StatusBar();
    free(status_bar);
}

extern "C" int32_t status_bar_srv(void* context) {
    (void)context;
    StatusBar* status_bar = status_bar_alloc();
    // Published only once the allocation is complete, so whoever opens the record finds a finished
    // status bar.
    vexo_record_create(RECORD_STATUS_BAR, status_bar);
    // If the loop ever returns it is started again. The status bar is therefore never freed here,
    // and the pointer in the record stays valid.
    for (;;) {
        status_bar_run(status_bar);
    }
}
