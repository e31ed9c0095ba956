#pragma once

/*
 * Key/value property output: a producer states each property once (a key made of parts and a
 * value, formatted or plain) and the sink given in the context decides how to render it (a
 * command-line printer, a Bluetooth characteristic, a JSON object...).
 *
 * It does not buffer or sort properties; every call hands exactly one pair to the sink before it
 * returns. The context's two strings are reused for every property, so a whole listing costs no
 * allocation beyond their growth.
 *
 * A context belongs to one thread at a time; thread context (the strings may grow on the heap).
 */

#include <core/string.h>

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Receives one property. `key` and `value` are valid only during the call. */
typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
    /** Scratch for the joined key; the caller allocates and frees it. */
    VexoString* key;
    /** Scratch for a formatted value; the caller allocates and frees it. */
    VexoString* value;
    PropertyValueCallback out;
    /** Put between consecutive key parts; must not be NUL when a key has several parts. */
    char sep;
    /** Passed through to `out` unchanged; the caller sets it before the last property. */
    bool last;
    void* context;
} PropertyValueContext;

/**
 * Builds one property and calls `ctx->out` with it. The variadic arguments are first `nparts`
 * key parts (NUL-terminated texts, joined with `ctx->sep`), then either the arguments of `fmt`
 * or, when `fmt` is NULL, the value itself as one NUL-terminated text.
 *
 * Example: property_value_out(&ctx, "%u", 3, "power", "battery", "level", 87u) gives the key
 * "power.battery.level" (with sep '.') and the value "87".
 *
 * A NULL context, key or value string, sink, key part or plain value stops the system.
 */
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned nparts, ...);

#ifdef __cplusplus
}
#endif
