#pragma once

/*
 * The co-processor's information service: once the firmware has announced the information
 * channel (after every co-processor reset), it sends its list of key/value items, the last one
 * marked final: "sl_wifi_mac", "sl_ble_mac", "sl_nwp_firmware", "sl_m4_signature",
 * "sl_nwp_signature", "sl_m4_encrypt", "sl_nwp_encrypt", then any key added since.
 *
 * The list lives in the co-processor folder ("info.json"): the two MAC addresses are made once
 * per folder (locally administered), and a changed value is kept there and sent at the next
 * link-up. A fault, armed for the next list only, breaks that list the way a faulty co-processor
 * would. Nothing the firmware sends on the channel is read; it is counted.
 *
 * Owned by the board's loop thread.
 */

#include "board_control.h"
#include "coprocessor.h"

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoprocessorInfo CoprocessorInfo;

typedef enum {
    CoprocessorInfoFaultNone = 0,
    /** An extra item before the final one whose key fills its field without a NUL. */
    CoprocessorInfoFaultUnterminated = 1,
    /** An extra item of 258 bytes before the final one. */
    CoprocessorInfoFaultShort = 2,
    /** Two more items after the final one (a changed first item and a new key, final again). */
    CoprocessorInfoFaultAfterLast = 3,
    /** No item is marked final. */
    CoprocessorInfoFaultNoLast = 4,
    CoprocessorInfoFaultCount = 5,
} CoprocessorInfoFault;

typedef struct {
    uint32_t lists_sent;     /* since the model started */
    uint32_t items_sent;     /* frames of those lists, faulty ones included */
    uint32_t unexpected;     /* frames the firmware sent on the channel */
    CoprocessorInfoFault armed;
} CoprocessorInfoStats;

/** Serves the information channel of `coprocessor` from `folder` (the co-processor folder),
 * making the list there at the first start. Never NULL; a folder that cannot be written leaves
 * the list in memory only (logged). */
CoprocessorInfo* coprocessor_info_alloc(Coprocessor* coprocessor, const char* folder);
/** After the co-processor it serves is freed. */
void coprocessor_info_free(CoprocessorInfo* info);
/** The control command "coprocessor_info". False when taken. */
bool coprocessor_info_add_commands(CoprocessorInfo* info, BoardControl* control);

/** Sets the value of `key` (added at the end when new) for the lists sent from now on, and
 * keeps it in the folder. False, nothing changed, for an empty key, a key or value longer than
 * 128 bytes, or one that cannot be stored. */
bool coprocessor_info_set(CoprocessorInfo* info, const char* key, const char* value);
/** The value of `key`, or NULL; valid until the next coprocessor_info_set. */
const char* coprocessor_info_get(const CoprocessorInfo* info, const char* key);
/** Number of items and the one at `index` (NULL past the end); valid until the next set. */
size_t coprocessor_info_count(const CoprocessorInfo* info);
const char* coprocessor_info_key(const CoprocessorInfo* info, size_t index);
const char* coprocessor_info_value(const CoprocessorInfo* info, size_t index);

/** Arms a fault for the next list (None disarms). */
void coprocessor_info_arm_fault(CoprocessorInfo* info, CoprocessorInfoFault fault);
CoprocessorInfoStats coprocessor_info_get_stats(const CoprocessorInfo* info);
/** "none", "unterminated", "short", "after_last", "no_last"; NULL out of range. */
const char* coprocessor_info_fault_name(CoprocessorInfoFault fault);

#ifdef __cplusplus
}
#endif
