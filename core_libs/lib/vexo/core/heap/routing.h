#pragma once

// The routed allocation functions (routing.cpp). Opted-in code reaches them under the C
// library's names; tests and code that is not routed may call them by these names. Not a public
// header.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void* __wrap_malloc(size_t size);
void __wrap_free(void* pointer);
void* __wrap_calloc(size_t count, size_t size);
void* __wrap_realloc(void* pointer, size_t size);
char* __wrap_strdup(const char* text);
char* __wrap_strndup(const char* text, size_t limit);

#ifdef __cplusplus
}
#endif
