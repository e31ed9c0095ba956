#pragma once

/*
 * "HTTPS Test": fetches one fixed HTTPS address (KORVANE_HTTPS_TEST_URL in the environment
 * replaces it) with an HTTP/1.0 GET, trusting only the card's CA bundle and checking the server's
 * name, and logs the outcome under the tag "HttpsTest": "TLS handshake successful", then "Data
 * received: " with the whole answer, or "Error occurred: " with the reason. It shows nothing.
 *
 * It ends on a whole answer, an error, a connection closed without either, or after 10 s.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry; the argument is not used. Returns 0. */
int32_t https_test_app(void* context);

#ifdef __cplusplus
}
#endif
