#pragma once

/*
 * USB Power Delivery message words as the sink reads and writes them: the 16-bit header, the
 * source's power objects and the sink's request objects. Pure functions on bytes, any thread or
 * interrupt context; nothing here knows about the sink's state.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Largest message the receiver takes: header and seven objects, or an extended message's first
 * chunk. */
#define POWER_USB_PD_MESSAGE_MAX 32u
#define POWER_USB_PD_MAX_OBJECTS 7u

typedef enum {
    PowerUsbPdOrderedSetSop = 0,
    PowerUsbPdOrderedSetSop1 = 1,
    PowerUsbPdOrderedSetSop2 = 2,
    PowerUsbPdOrderedSetHardReset = 3,
    PowerUsbPdOrderedSetCableReset = 4,
    PowerUsbPdOrderedSetSop1Debug = 5,
    PowerUsbPdOrderedSetSop2Debug = 6,
} PowerUsbPdOrderedSet;

typedef enum {
    PowerUsbPdControlGoodCrc = 1,
    PowerUsbPdControlAccept = 3,
    PowerUsbPdControlReject = 4,
    PowerUsbPdControlPsRdy = 6,
    PowerUsbPdControlGetSinkCap = 8,
    PowerUsbPdControlNotSupported = 16,
} PowerUsbPdControl;

typedef enum {
    PowerUsbPdDataSourceCapabilities = 1,
    PowerUsbPdDataRequest = 2,
    PowerUsbPdDataSinkCapabilities = 4,
} PowerUsbPdData;

/** Revision field of the message header: 2 is revision 3.0. */
#define POWER_USB_PD_REVISION_3_0 2u

typedef struct {
    uint8_t type;      /* control or data message type */
    bool data_role_dfp;
    uint8_t revision;
    bool power_role_source;
    uint8_t id;        /* 0..7 */
    uint8_t objects;   /* 0..7 */
    bool extended;
} PowerUsbPdHeader;

uint16_t power_usb_pd_header_encode(const PowerUsbPdHeader* header);
PowerUsbPdHeader power_usb_pd_header_decode(uint16_t word);

/** True for a message that the receiver acknowledges with GoodCRC: on SOP, from a source acting
 * as DFP, a control message of type 2..24 or a data message of type 1..12 or 15. */
bool power_usb_pd_needs_good_crc(uint8_t ordered_set, const PowerUsbPdHeader* header);

/** One usable power object of a source. */
typedef struct {
    uint32_t voltage_min; /* mV */
    uint32_t voltage_max; /* mV */
    uint32_t current_max; /* mA, at most 3000 */
    uint8_t pdo_id;       /* 1-based position in the source's list */
    bool is_fixed;
} PowerUsbPdSourceCap;

/**
 * Reads the fixed and programmable (SPR PPS) objects of a Source_Capabilities message of `size`
 * bytes (header included) into `caps` (room for POWER_USB_PD_MAX_OBJECTS); other kinds are
 * skipped. Only objects that the header announces and that lie wholly within `size` are read.
 * Returns how many were stored.
 */
size_t power_usb_pd_parse_source_caps(const uint8_t* message, size_t size, PowerUsbPdSourceCap* caps);

/** Request objects (USB communications capable, no USB suspend). Fixed: currents in mA, sent in
 * 10 mA units; programmable: voltage in mV (20 mV units), current in mA (50 mA units). */
uint32_t power_usb_pd_request_fixed(uint8_t position, uint32_t current_ma);
uint32_t power_usb_pd_request_pps(uint8_t position, uint32_t voltage_mv, uint32_t current_ma);

/** The sink's own capabilities: fixed 5 V and 9 V at 3 A, USB communications capable. */
#define POWER_USB_PD_SINK_CAP_5V 0x0401912Cu
#define POWER_USB_PD_SINK_CAP_9V 0x0402D12Cu

#ifdef __cplusplus
}
#endif
