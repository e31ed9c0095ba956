#pragma once

// The service's record and messages, shared by its files and its tests.

#include "front_display.h"
#include "front_display_driver.h"

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>

#include <atomic>
#include <cstdint>

struct Power;

#define FRONT_DISPLAY_TAG "FrontDisplaySrv"

typedef enum {
    FrontDisplayMessageTypeDraw = 0,
    FrontDisplayMessageTypeDrawEnd = 1,
    FrontDisplayMessageTypeBrightness = 2,
    FrontDisplayMessageTypeBlanking = 3,
    FrontDisplayMessageTypeOn = 4,
    FrontDisplayMessageTypeOff = 5,
} FrontDisplayMessageType;

typedef struct {
    VexoApiLock api_lock;
    FrontDisplayMessageType type;
    union {
        const uint8_t* frame_buffer;
        uint8_t brightness;
        bool is_blanked;
    };
} FrontDisplayMessage;

// What interrupt handlers report. They set event bits instead of posting: a handler's post could
// find the queue full of waiting Brightness requests, and a failed post would stop the system.
enum : uint32_t {
    FrontDisplayEventDrawEnd = 1u << 0,
    // An edge of the power line: On or Off.
    FrontDisplayEventPowerEdge = 1u << 1,
};

constexpr uint32_t kFrontDisplayQueueSize = 8;
constexpr uint32_t kFrontDisplayRampPeriodMs = 16;
constexpr uint32_t kFrontDisplayRampSteps = 12;
constexpr uint32_t kFrontDisplayPowerSettleMs = 50;
constexpr uint32_t kFrontDisplayStartSettleMs = 5;

struct FrontDisplaySrv {
    Power* power;
    VexoEventLoop* event_loop;
    VexoEventLoopTimer* transition_timer;
    VexoMessageQueue* message_queue;
    bool enabled;
    bool send_in_progress;
    bool need_update;
    bool is_blanked;
    // The ramp's timer was started and not yet stopped (the loop applies timer requests later).
    bool ramp_running;
    // The power line's level when its edges were last handled, and edges since (interrupts count).
    bool power_line_high;
    std::atomic<uint32_t> power_edges;
    uint8_t last_frame[FRONT_DISPLAY_FRAME_SIZE];
    uint8_t brightness_override;
    uint8_t brightness_current;
};
