#pragma once

/*
 * "WiFi Adaptive Test": keeps the Wi-Fi transmitter loaded. While Wi-Fi is connected it sends
 * 977-byte UDP datagrams (byte i holds i mod 255) as fast as it can to port 5000 of the address
 * .50 of the device's own subnet, from a worker thread, until a short Back. Without a connection
 * it only asks for one.
 */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** The application's entry; the argument is not used. Returns 0. */
int32_t wifi_adaptive_test_app(void* context);

#ifdef __cplusplus
}
#endif
