#pragma once

// The status bar's record and the steps its tests drive one by one.

#include "status_bar.h"
#include "status_bar_indicators.h"

#include <audio.h>
#include <gui.h>
#include <power.h>

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/state.h>

#define STATUS_BAR_TAG "StatusBar"
#define STATUS_BAR_QUEUE_SIZE 16u

/* Custom event bits of the service's loop, one per kind of news from power and audio. */
enum : uint32_t {
    StatusBarBitCharging = 1,
    StatusBarBitCharge = 2,
    StatusBarBitVolume = 4,
    StatusBarBitUsb = 8,
};

struct StatusBar {
    VexoEventLoop* event_loop;
    VexoMessageQueue* event_queue;
    Gui* gui;
    Power* power;
    Audio* audio;
    Wifi* wifi;
    VexoStateSub* wifi_subscription;
    Ble* ble_service;
    VexoPubSubSubscription* ble_subscription;
    VexoPubSubSubscription* power_subscription;
    VexoPubSubSubscription* audio_subscription;
    Widget* column;
    BleStatusIndicator* ble;
    WifiStatusIndicator* wifi_indicator;
    AudioStatusIndicator* audio_indicator;
    UsbStatusIndicator* usb;
    BatteryStatusIndicator* battery;
};

StatusBar* status_bar_alloc(void);
void status_bar_free(StatusBar* status_bar);
void status_bar_run(StatusBar* status_bar);

/** Builds the column under `root` (the System layer's back-display root) in its first state. */
void status_bar_column_alloc(StatusBar* status_bar, Widget* root, const PowerInfo* info, bool usb, float volume);
/** Shows the news the custom `events` bits stand for, read beforehand from its sources. */
void status_bar_show(StatusBar* status_bar, uint32_t events, const PowerInfo* info, bool usb, float volume);

/** The indicator states the services' states map to. */
WifiStatusIndicatorState status_bar_wifi_indicator_state(WifiState state);
BleStatusIndicatorState status_bar_ble_indicator_state(BleServiceStatus status);
/** The charge the gauge shows: 100 once the charger reports the battery full. */
uint8_t status_bar_shown_charge(const PowerInfo* info);
