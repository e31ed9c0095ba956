#pragma once

// The component's internals, shared by its file and its tests: the frame it receives and what
// it counts of the frames it does not keep.

#include "sl_info.h"

#include <stdint.h>

#define SL_INFO_TAG "SlInfo"
/** Items kept before the final one. */
#define SL_INFO_ITEMS_MAX 64u
#define SL_INFO_TEXT_SIZE 129u

typedef struct __attribute__((packed)) {
    char key[SL_INFO_TEXT_SIZE];
    char value[SL_INFO_TEXT_SIZE];
    uint8_t is_last;
} SlInfoIntercomFrame;

static_assert(sizeof(SlInfoIntercomFrame) == 259, "an information item is 259 bytes on the link");

typedef struct {
    uint32_t items;      /* kept, the final one included */
    uint32_t wrong_size; /* frames of another size than 259 bytes */
    uint32_t unterminated; /* a key or value without its NUL */
    uint32_t overflow;   /* items beyond SL_INFO_ITEMS_MAX before the final one */
    uint32_t after_last; /* frames after the final item */
} SlInfoCounters;

/** An empty component; never freed on the device. */
SlInfo* sl_info_alloc(void);
void sl_info_free(SlInfo* instance);
/** The information channel's receiver (context: the component). */
void sl_info_receive(const void* data, size_t data_size, void* context);
SlInfoCounters sl_info_get_counters(SlInfo* instance);
