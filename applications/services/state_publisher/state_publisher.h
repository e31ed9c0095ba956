#pragma once

/*
 * The state publisher streams the device's state changes to its transports: WebSocket clients,
 * Bluetooth LE subscribers and the MQTT state stream. Each transport belongs to one class, and a
 * class is one bit of a stream-flag word, so one update can name every class that should get it.
 *
 * These types are shared with the screen streamer (screen_streamer.h), which keeps one output per
 * transport class.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    StatePublisherTransportClassWebSocket = 0,
    StatePublisherTransportClassBLE = 1,
    StatePublisherTransportClassMQTT = 2,
    StatePublisherTransportClassMax = 3,
} StatePublisherTransportClass;

/* One bit per transport class: class c has the flag 1 << c. */
typedef enum {
    StreamFlagWebSocket = 1 << StatePublisherTransportClassWebSocket,
    StreamFlagBLE = 1 << StatePublisherTransportClassBLE,
    StreamFlagMQTT = 1 << StatePublisherTransportClassMQTT,
    StreamFlagAll = StreamFlagWebSocket | StreamFlagBLE | StreamFlagMQTT,
} StreamFlag;

#ifdef __cplusplus
}
#endif
