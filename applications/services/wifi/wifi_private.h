#pragma once

// The Wi-Fi service's object, shared by its files and by tests that stand in for the radio.

#include "wifi.h"

#include <core/api_lock.h>
#include <core/event_loop.h>
#include <core/message_queue.h>
#include <core/semaphore.h>
#include <core/string.h>

#include <lwip_port.h>

#include <array>
#include <atomic>
#include <mutex>

typedef struct Intercom Intercom;
typedef struct IntercomChannel IntercomChannel;
typedef struct VexoStateSub VexoStateSub;
typedef struct VexoPubSubSubscription VexoPubSubSubscription;

#define WIFI_REQUEST_SIZE 100u
#define WIFI_RESPONSE_SIZE 1016u
#define WIFI_TAG "WifiSrv"

/** The interface's MTU and the frame size it gives. */
#define WIFI_MTU 1005u

/** Custom events of the service's loop. */
enum {
    WifiEventRequest = 1u << 0,
    WifiEventIpConfigured = 1u << 1,
};

/** An API request inside the microcontroller. `status` and `lock` are NULL for the requests the
 * service schedules itself. */
typedef struct {
    WifiRequestType request_type;
    WifiStatus* status;
    union {
        struct {
            WifiCredentials credentials;
            WifiIpConfig ip_config;
        } connect_message;
        struct {
            WifiScanResult* data;
            uint8_t* count;
            uint8_t max_count;
        } scan_message;
        struct {
            WifiInfo* info;
        } get_info_message;
    };
    VexoApiLock lock;
} WifiMessage;

/** Why the service waits for an IP configuration. */
enum class WifiIpWait : uint8_t { None, Connect, Reconnect };

struct Wifi {
    VexoEventLoop* event_loop;
    VexoMessageQueue* response_queue;
    VexoMessageQueue* override_queue;
    VexoSemaphore* api_semaphore;
    /** Of `WifiInfo`. */
    VexoState* state;
    Intercom* intercom;
    IntercomChannel* control_channel;
    /** Read by the stack's worker (link output) and the link's receive thread. */
    std::atomic<IntercomChannel*> data_channel;
    VexoString* dhcp_hostname;
    struct netif netif;
    bool netif_added;
    /** Written by a caller that holds the API semaphore, read by the service thread. */
    WifiMessage api_message;
    std::mutex api_mutex;
    std::array<uint8_t, WIFI_REQUEST_SIZE> request;

    // The service thread's own.
    WifiMessage current;
    bool active;            /* `current` is in progress */
    bool holds_semaphore;   /* `current` releases the API semaphore when it ends */
    bool pending;           /* `current` was sent and waits for its answer */
    VexoEventLoopTimer* response_timer;
    VexoEventLoopTimer* ip_timer;
    WifiIpWait ip_wait;
    VexoStateSub* link_subscription;
    VexoPubSubSubscription* power_subscription;
    void* power;
    /** The Disconnect before a shutdown: its lock and status outlive the announcing thread's wait. */
    VexoEventFlag* shutdown_lock;
    WifiStatus shutdown_status;
};

/** On the calling thread, which becomes the service thread: the Part's start, up to and with the
 * record "wifi". */
Wifi* wifi_alloc(void);

// wifi_requests.cpp: the state machine, on the service thread.
void wifi_on_custom_event(uint32_t events, void* context);
void wifi_on_response(VexoEventLoopObject* object, void* context);
void wifi_on_override(VexoEventLoopObject* object, void* context);
void wifi_on_response_timeout(void* context);
void wifi_on_ip_timeout(void* context);
/** Posts a request nobody waits for, if the API semaphore is free at once; drops it otherwise. */
void wifi_schedule(Wifi* instance, WifiRequestType type, const WifiCredentials* credentials,
                   const WifiIpConfig* ip_config);

// wifi_netif.cpp: the interface "WL".
/** On the Init answer: adds the interface with `mac` (or takes the one added before), and opens
 * the data channel. */
void wifi_netif_add(Wifi* instance, const uint8_t* mac);
/** Static: true at once. Dynamic: starts DHCP and returns false; WifiEventIpConfigured comes
 * when an address is supplied. */
bool wifi_netif_up(Wifi* instance, const WifiIpConfig* ip_config);
void wifi_netif_down(Wifi* instance);
bool wifi_netif_has_dhcp_address(Wifi* instance);
WifiIpConfig wifi_netif_read_config(Wifi* instance);
