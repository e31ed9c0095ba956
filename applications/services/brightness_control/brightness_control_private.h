#pragma once

// Brightness control's record, requests, tables and settings, shared by its files and its tests.

#include "brightness_control.h"

#include <back_display.h>
#include <front_display.h>
#include <light_sensor.h>
#include <setting_provider.h>
#include <status_lights.h>

#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/pubsub.h>
#include <core/state.h>

#include <stdbool.h>
#include <stdint.h>

#define BRIGHTNESS_CONTROL_TAG "BrightCtrl"
#define BRIGHTNESS_CONTROL_SETTINGS_PATH "/data/config.json"
#define BRIGHTNESS_CONTROL_SETTINGS_VERSION 1
#define BRIGHTNESS_CONTROL_QUEUE_SIZE 4u
/** How long a light event may wait for queue space before it is dropped. */
#define BRIGHTNESS_CONTROL_LIGHT_EVENT_WAIT_MS 10u
#define BRIGHTNESS_CONTROL_LEVELS 11u

typedef enum {
    MessageTypeSetManualBrightness = 0,
    MessageTypeSetAutoBrightness = 1,
    MessageTypeLightSensor = 2,
    MessageTypeSetOverride = 3,
    MessageTypesCount = 4,
} MessageType;

typedef struct {
    MessageType type;
    union {
        InternalBrightness brightness;
        UserBrightness user_brightness;
        LightSensorLevel light_sensor_level;
        struct {
            bool enabled;
            BrightnessControlModule module;
            InternalBrightness value;
        } override;
    };
} Message;

/** The settings file's values (schema brightness_v1_settings). */
typedef struct {
    uint8_t mode; /* BrightnessControlBrightnessMode: "auto" or "manual" */
    int32_t brightness; /* 0 to 100 */
} BrightnessV1Settings;

extern const SettingProviderSetting brightness_v1_settings;

/** Output values by internal level. */
extern const uint8_t brightness_conv_front_table[BRIGHTNESS_CONTROL_LEVELS];
extern const uint8_t brightness_conv_back_table[BRIGHTNESS_CONTROL_LEVELS];
extern const uint8_t brightness_conv_status_table[BRIGHTNESS_CONTROL_LEVELS];

struct BrightnessControl {
    VexoEventLoop* event_loop;
    VexoMessageQueue* message_queue;
    FrontDisplaySrv* front_display;
    BackDisplaySrv* back_display;
    StatusLights* status_lights;
    VexoPubSub* light_sensor_events;
    VexoPubSubSubscription* light_sensor_subscription;
    VexoState* state;
    SettingProvider* setting_provider;
    bool is_auto;
    UserBrightness manual_brightness;
    LightSensorLevel last_light_sensor_level;
    bool is_overridden[BrightnessControlModuleMax];
    InternalBrightness brightness_override[BrightnessControlModuleMax];
};

/** The service on the calling thread (which then owns its loop): the outputs' and the light
 * sensor's records opened, the settings loaded, the state set and the outputs applied once. */
BrightnessControl* brightness_control_alloc(void);
/** Runs the loop until the thread is told to exit. */
void brightness_control_run(BrightnessControl* control);
/** On the owner thread after run; the state must have no subscribers left. */
void brightness_control_free(BrightnessControl* control);
