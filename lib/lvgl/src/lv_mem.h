#pragma once

/*
 * The toolkit's memory: every allocation of the toolkit comes from the system heap through these.
 * A request the heap cannot meet while keeping a reserve for the rest of the system gives NULL,
 * and each caller fails with its own error result; callers of small, fixed-size records treat
 * NULL as fatal. Any thread.
 */

#include "lv_types.h"

#ifdef __cplusplus
extern "C" {
#endif

void* lv_malloc(size_t size);
void* lv_malloc_zeroed(size_t size);
void* lv_calloc(size_t num, size_t size);
/* NULL when the block cannot grow; the old block is then kept. */
void* lv_realloc(void* data_p, size_t new_size);
void lv_free(void* data);
char* lv_strdup(const char* src);

#ifdef __cplusplus
}
#endif
