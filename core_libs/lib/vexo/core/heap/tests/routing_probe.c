/*
 * Hands its arguments unchanged to the C allocation functions, whose names the build redirects to
 * the system heap's wrappers; _GNU_SOURCE precedes the includes so that string.h declares strdup
 * and strndup.
 */
#define _GNU_SOURCE
#include "routing_probe.h"

#include <stdlib.h>
#include <string.h>

void* routing_probe_malloc(size_t size) {
    return malloc(size);
}

void* routing_probe_calloc(size_t count, size_t size) {
    return calloc(count, size);
}

void* routing_probe_realloc(void* pointer, size_t size) {
    return realloc(pointer, size);
}

void routing_probe_free(void* pointer) {
    free(pointer);
}

char* routing_probe_strdup(const char* text) {
    return strdup(text);
}

char* routing_probe_strndup(const char* text, size_t limit) {
    return strndup(text, limit);
}
