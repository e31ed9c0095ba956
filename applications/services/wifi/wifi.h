#pragma once

/*
 * Wi-Fi service: the device's side of the co-processor's Wi-Fi radio.
 *
 * So far the service is only what others follow: the thread "WifiSrv" publishes the record "wifi"
 * with the observable `WifiInfo`, which stays in its first value (state Unknown, no network, no
 * address) because the radio is not driven yet. No request can be made of it.
 *
 * The formatters are pure functions: they keep no state, allocate nothing and may be called from
 * any thread. They do not parse, resolve or validate addresses; every bit pattern has a text.
 */

#include <core/state.h>

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** An IPv4 address in network order: bytes[0] is the first number of the dotted quad. */
typedef union {
    uint32_t value;
    uint8_t bytes[4];
} WifiIpv4;

/** An IPv6 address in network order: bytes[0] and bytes[1] hold the first 16-bit group. */
typedef union {
    uint32_t value[4];
    uint16_t words[8];
    uint8_t bytes[16];
} WifiIpv6;

#define RECORD_WIFI "wifi"

/** One byte each, the values below. */
typedef uint8_t WifiState;
enum {
    WifiStateUnknown = 0,
    WifiStateDisconnected = 1,
    WifiStateConnected = 2,
    WifiStateConnecting = 3,
    WifiStateDisconnecting = 4,
    WifiStateReconnecting = 5,
    WifiStateMax = 6,
};

typedef uint8_t WifiSecurityMode;
enum {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
    WifiSecurityModeMax = 8,
};

typedef uint8_t WifiIpManagement;
enum {
    WifiIpManagementStatic = 0,
    WifiIpManagementDynamic = 1,
    WifiIpManagementMax = 2,
};

typedef uint8_t WifiIpType;
enum {
    WifiIpTypeV4 = 0,
    WifiIpTypeV6 = 1,
    WifiIpTypeMax = 2,
};

typedef struct {
    WifiIpv4 address;
    WifiIpv4 gateway;
    WifiIpv4 mask;
} WifiIpv4Settings;

typedef struct {
    WifiIpv6 local;
    WifiIpv6 global;
    WifiIpv6 gateway;
} WifiIpv6Settings;

typedef struct {
    WifiIpManagement mgmt;
    WifiIpType type;
    WifiIpv4Settings ip4;
    WifiIpv6Settings ip6;
} WifiIpConfig;

/** What the service publishes: the network it is on, how well it hears it, its addresses and the
 * state of the connection. */
typedef struct {
    char ssid[34];
    uint8_t bssid[6];
    int32_t rssi;
    uint16_t channel;
    WifiSecurityMode security_mode;
    WifiIpConfig ip_config;
    WifiState state;
} WifiInfo;

typedef struct Wifi Wifi;

/** The service's entry ("WifiSrv"); never returns. */
int32_t wifi_srv(void* context);

/** The observable `WifiInfo`. Its subscribers run on the thread that changes it, with its lock
 * held, and must only hand the news to their own thread. Any thread; a NULL handle stops the
 * system. */
VexoState* wifi_get_state(Wifi* instance);

/** Longest texts with their NUL: "255.255.255.255" and eight groups of "ffff". */
#define WIFI_IPV4_TEXT_SIZE 16u
#define WIFI_IPV6_TEXT_SIZE 40u

/** Writes the dotted quad, cut to `size` bytes including the NUL (nothing when `size` is 0).
 * Crash for a NULL address, or a NULL `out` with a non-zero `size`. */
void wifi_format_ipv4(const WifiIpv4* address, char* out, size_t size);

/** Writes the text form of RFC 5952: lower-case groups without leading zeros, and the longest
 * run of at least two zero groups (the first of equally long runs) shortened to "::". Cut to
 * `size` bytes including the NUL, as wifi_format_ipv4. */
void wifi_format_ipv6(const WifiIpv6* address, char* out, size_t size);

#ifdef __cplusplus
}
#endif
