#pragma once

/*
 * Wi-Fi service: the device's side of the co-processor's Wi-Fi radio.
 *
 * The thread "WifiSrv" keeps the Wi-Fi state machine, sends Init, Scan, Connect and Disconnect
 * requests on the link's Wi-Fi control channel and applies the answers, carries Ethernet frames
 * between the network stack's interface "WL" and the link's Wi-Fi data channel, runs the DHCP
 * client on that interface, saves the last successful network and reconnects to it whenever the
 * co-processor comes up. It publishes `WifiInfo` (record "wifi").
 *
 * One request is in progress at a time. The blocking calls wait at most 5000 ms for their turn
 * (else WifiStatusTimeout); a request the co-processor leaves unanswered for 30000 ms ends with
 * WifiStatusTimeout, a Connect whose IP configuration does not come within 30000 ms with
 * WifiStatusConfigurationFailed (the connection is undone), and a link failure ends a waiting
 * request with WifiStatusError at once. Passphrases are never logged or published.
 *
 * The formatters are pure functions: they keep no state, allocate nothing and may be called from
 * any thread. They do not parse, resolve or validate addresses; every bit pattern has a text.
 */

#include <core/state.h>

#include <stdbool.h>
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

typedef uint8_t WifiRequestType;
enum {
    WifiRequestTypeInit = 0,
    WifiRequestTypeScan = 1,
    WifiRequestTypeConnect = 2,
    WifiRequestTypeDisconnect = 3,
    WifiRequestTypeBackendInfo = 4,
    WifiRequestTypeForget = 5,
    WifiRequestTypeDeinit = 6,
    WifiRequestTypeMax = 7,
};

typedef uint8_t WifiStatus;
enum {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusTimeout = 2,
    WifiStatusAlreadyConnected = 3,
    WifiStatusAlreadyDisconnected = 4,
    WifiStatusScanNotPossible = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusAuthenticationFailed = 7,
    WifiStatusConfigurationFailed = 8,
    /** Also the mark of a waiting caller that has no result yet. */
    WifiStatusMax = 9,
};

#define WIFI_SSID_SIZE 34u
#define WIFI_PASSPHRASE_SIZE 64u
/** Records in one scan answer. */
#define WIFI_SCAN_RESULTS_MAX 28u

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    char passphrase[WIFI_PASSPHRASE_SIZE];
    WifiSecurityMode security_mode;
} WifiCredentials;

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    WifiSecurityMode security_mode;
    /** Signal strength as the co-processor reports it: the magnitude of the dBm value. */
    uint8_t rssi;
} WifiScanResult;

typedef struct Wifi Wifi;

/** The service's entry ("WifiSrv"); never returns. */
int32_t wifi_srv(void* context);

/** The observable `WifiInfo`. Its subscribers run on the service thread, with the state's lock
 * held, and must only hand the news to their own thread (never call the blocking functions
 * below). Any thread; a NULL handle stops the system. */
VexoState* wifi_get_state(Wifi* instance);

/** Copies the current `WifiInfo`; always WifiStatusOk, no link traffic. Any thread. */
WifiStatus wifi_get_info(Wifi* instance, WifiInfo* info);

/* The blocking calls below: any thread but the service's own; NULL handle or pointers stop the
 * system. They return the answer's status, WifiStatusTimeout (no turn within 5000 ms, request not
 * sent within 5000 ms or not answered within 30000 ms) or WifiStatusError (the link failed). */

/** Scans while Disconnected (else WifiStatusScanNotPossible, without link traffic): fills at
 * most `max_count` (> 0) results (at most 28 come) and stores their number in `*count`. */
WifiStatus wifi_scan(Wifi* instance, WifiScanResult* results, uint8_t* count, uint8_t max_count);
/** Connects while Disconnected (else WifiStatusAlreadyConnected) with `credentials` and `ip_config`
 * (DHCP or static); on success saves both as the network to come back to. Byte 33 of the SSID is
 * taken as its end whatever it holds. Waits for the IP configuration too (at most 30000 ms). */
WifiStatus wifi_connect(Wifi* instance, const WifiCredentials* credentials, const WifiIpConfig* ip_config);
/** Disconnects while Connected, Connecting or Reconnecting (else WifiStatusAlreadyDisconnected). */
WifiStatus wifi_disconnect(Wifi* instance);
/** While Disconnected (else WifiStatusError, nothing changed): resets the saved network to the
 * defaults. No link traffic. */
WifiStatus wifi_forget(Wifi* instance);

/** The saved network: kept with the settings provider in "/data/settings.json" of application
 * "wifi", version 1. */
typedef struct {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
} WifiSettingsV1;
typedef WifiSettingsV1 WifiSettings;

/** Load, save and reset (to the defaults) the saved network; each opens and frees a settings
 * provider and returns its result. `settings` may be NULL for reset only. Called from threads of
 * the application "wifi" (the files are resolved by the caller's application id). */
bool wifi_settings_load(WifiSettings* settings);
bool wifi_settings_save(const WifiSettings* settings);
bool wifi_settings_reset(WifiSettings* settings);

/** "%02hhX" for the first byte, ":%02hhX" for each of the other five; cut to `size`. */
void wifi_format_bssid(const uint8_t* bssid, char* out, size_t size);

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
