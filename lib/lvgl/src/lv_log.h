#pragma once

/*
 * The toolkit's log lines. Without a print callback they are dropped.
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int8_t lv_log_level_t;

#define LV_LOG_LEVEL_TRACE 0
#define LV_LOG_LEVEL_INFO 1
#define LV_LOG_LEVEL_WARN 2
#define LV_LOG_LEVEL_ERROR 3
#define LV_LOG_LEVEL_USER 4
#define LV_LOG_LEVEL_NONE 5

/* `buf` is one line ending in a line feed; it is valid only during the call. */
typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char* buf);

/* Sends log lines at warn level and above to `print_cb` (NULL drops them). Called from the
 * thread that writes the line, with the lock held. */
void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);

#ifdef __cplusplus
}
#endif
