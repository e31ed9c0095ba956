#pragma once

/*
 * The co-processor's information: once the link is up the co-processor sends, once, a list of
 * key/value texts about itself (its MAC addresses, radio firmware version, security flags),
 * the last item marked final. This component collects them and offers them by key or as the
 * whole list, once the final item has arrived.
 *
 * The start-up hook creates it, publishes it as the record "sl_info" and opens the link's
 * information channel; the items arrive on the link's receive thread. Readers on any thread.
 * The texts are bounded: at most SL_INFO_ITEMS_MAX items before the final one, each text at most
 * 128 characters; what the co-processor sends beyond that is dropped and counted, never stored.
 */

#include <stdbool.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RECORD_SL_INFO "sl_info"

typedef struct SlInfo SlInfo;

typedef enum {
    SlInfoStatusOk = 0,
    /** The final item has not arrived yet. */
    SlInfoStatusNotReady = 1,
    SlInfoStatusNotFound = 2,
} SlInfoStatus;

/** One item; `last` is true for the final one. The texts stay the component's. */
typedef void (*SlInfoValuesCallback)(const char* key, const char* value, bool last, void* context);

/** Start-up hook: creates the component, publishes "sl_info", then opens the information channel
 * (which waits for the link to come up). */
void sl_info_on_system_start(void);

/** NotReady before the final item; otherwise the value of the first item with `key` (Ok, the
 * text owned by the component for ever) or NotFound. Null arguments stop the system. Any
 * thread; never blocks. */
SlInfoStatus sl_info_get_value(SlInfo* instance, const char* key, const char** value);
/** NotReady before the final item; otherwise calls `callback` for every item in arrival order
 * and returns Ok. Null arguments stop the system. Any thread; never blocks. */
SlInfoStatus sl_info_get_values(SlInfo* instance, SlInfoValuesCallback callback, void* context);

#ifdef __cplusplus
}
#endif
