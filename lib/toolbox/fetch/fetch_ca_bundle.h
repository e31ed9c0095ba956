#pragma once

/*
 * The card's CA bundle, which HTTPS clients of the firmware trust and nothing else.
 */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FETCH_CA_BUNDLE_PATH "/ext/apps_assets/ca/cacert.pem"

/** The whole bundle, NUL-terminated, from the system heap (free with free), its length in
 * `size`; NULL when missing, empty, unreadable or far larger than any CA bundle. Thread context
 * (opens the record "storage"). */
char* fetch_ca_bundle_read(size_t* size);

#ifdef __cplusplus
}
#endif
