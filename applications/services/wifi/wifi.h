#pragma once

/*
 * Wi-Fi service: for now the address types of its interface and their text forms.
 *
 * The formatters are pure functions: they keep no state, allocate nothing and may be called from
 * any thread. They do not parse, resolve or validate addresses; every bit pattern has a text.
 */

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
