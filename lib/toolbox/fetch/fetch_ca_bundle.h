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
 * (opens the record "storage"). For a TLS library that wants the text itself. */
char* fetch_ca_bundle_read(size_t* size);

/** The bundle's certificates, parsed. */
typedef struct FetchCaBundle FetchCaBundle;
struct x509_store_st;

/** Reads the bundle a piece at a time, so that only a few KiB of the system heap are held while
 * it is read, whatever its size; the certificates live in the TLS library's memory. NULL when the
 * file is missing, unreadable, far larger than any CA bundle or holds no certificate. Thread context (opens the record
 * "storage"). */
FetchCaBundle* fetch_ca_bundle_load(void);

/** How many certificates the bundle gave. */
size_t fetch_ca_bundle_count(const FetchCaBundle* bundle);

/** Adds every certificate of the bundle to `store` as a trust anchor. */
void fetch_ca_bundle_trust(const FetchCaBundle* bundle, struct x509_store_st* store);

void fetch_ca_bundle_free(FetchCaBundle* bundle);

#ifdef __cplusplus
}
#endif
