#pragma once

// A library routed like our own code (heap group only): its malloc and friends are the system
// heap's.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* routing_probe_malloc(size_t size);
void* routing_probe_calloc(size_t count, size_t size);
void* routing_probe_realloc(void* pointer, size_t size);
void routing_probe_free(void* pointer);
char* routing_probe_strdup(const char* text);
char* routing_probe_strndup(const char* text, size_t limit);

#ifdef __cplusplus
}
#endif
