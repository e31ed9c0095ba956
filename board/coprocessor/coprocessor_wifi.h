#pragma once

/*
 * The co-processor's Wi-Fi service: the radio and the access points it hears.
 *
 * Each 100-byte request on the Wi-Fi control channel gets one 1016-byte response: Init answers
 * the station's MAC (locally administered, the folder's "sl_wifi_mac"); Scan up to 28 records
 * (ssid, security, the magnitude of the rssi in dBm) and their count; Connect Ok,
 * AccessPointNotFound, AuthenticationFailed (passphrase and security mode are checked) or
 * AlreadyConnected; Disconnect Ok or AlreadyDisconnected. A successful Connect is followed by a
 * report of the association (state back, with the network's BSSID, RSSI and channel), as the
 * radio gives it; other reports of the association's state (lost, back, abandoned) go out only
 * when a scenario asks (wifi_event). A request of another size is counted and not answered.
 *
 * Ethernet frames on the data channel pass only while associated, in order and none lost. In lab
 * mode the access point's side is the TAP "ap0" in the namespace PREFIX-lan: the model reads it
 * only while fewer than 8 frames wait for the firmware's credit, so a flood is dropped in that
 * namespace rather than piled up here. In flat mode there is nothing behind the access point:
 * the model answers the station's DHCP itself (10.0.3.15/24, router 10.0.3.1, lease 86400 s) and
 * counts and drops every other frame.
 *
 * Faults, each for the next occasion only: no answer, an answer with another status, a scan
 * count that claims more records, a scan record whose ssid fills its 34 bytes, and a frame of 10
 * bytes sent at once. Passphrases are never logged or returned. A co-processor reset ends the
 * association and clears the faults; the networks stay (they are the world around the radio).
 *
 * Owned by the board's loop thread.
 */

#include "board_control.h"
#include "board_serial.h"
#include "coprocessor.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoprocessorWifi CoprocessorWifi;

typedef enum {
    CoprocessorWifiOff = 0,        /* no Init since the last reset */
    CoprocessorWifiIdle = 1,       /* initialised, not associated */
    CoprocessorWifiAssociated = 2,
    CoprocessorWifiLost = 3,       /* association lost, the radio trying again */
} CoprocessorWifiState;

typedef struct {
    CoprocessorWifiState state;
    uint32_t requests[4];          /* Init, Scan, Connect, Disconnect */
    uint32_t responses;
    uint32_t unanswered;           /* requests left unanswered by a fault */
    uint32_t malformed;            /* requests of another size or type */
    uint32_t reports;              /* BackendInfo sent */
    uint32_t frames_from_firmware;
    uint32_t frames_to_firmware;
    uint32_t dropped;              /* frames that could not pass (not associated, nowhere to go) */
    uint32_t dhcp_answers;         /* flat mode */
    uint32_t lan_reads_held;       /* turns the TAP was left unread: credit short */
} CoprocessorWifiStats;

/** Serves the Wi-Fi channels of `coprocessor`; `serial` tells how much waits for credit.
 * `mac_text` ("aa:bb:cc:dd:ee:ff") is the station's MAC; NULL or unreadable: a fresh locally
 * administered one. Never NULL. */
CoprocessorWifi* coprocessor_wifi_alloc(Coprocessor* coprocessor, BoardModel* model, BoardSerial* serial,
                                        const char* mac_text);
void coprocessor_wifi_free(CoprocessorWifi* wifi);
/** The control commands "wifi_networks", "wifi_event", "wifi_status" and "wifi_fault". */
bool coprocessor_wifi_add_commands(CoprocessorWifi* wifi, BoardControl* control);
/** Lab mode: opens the TAP "ap0" in the network namespace PREFIX-lan. False (logged) when it
 * cannot. */
bool coprocessor_wifi_open_lab(CoprocessorWifi* wifi, const char* prefix);

CoprocessorWifiStats coprocessor_wifi_get_stats(const CoprocessorWifi* wifi);

#ifdef __cplusplus
}
#endif
