/*
 * Finds a text by comparing the table's entries in order, and maps it to the same position in a
 * second table. A miss shares index 0 with a first-entry match, so mapping reads `dst_array`[0]
 * even when `count` is 0.
 */
#include "value_index.h"

#include <core/check.h>

#include <cstring>

size_t value_index_string(const char* value, const char* const* values, size_t count) {
    vexo_check(value != nullptr);
    vexo_check(values != nullptr);
    for(size_t i = 0; i < count; i++) {
        if(values[i] != nullptr && std::strcmp(values[i], value) == 0) {
            return i;
        }
    }
    return 0;
}

const char* value_index_map_string(
    const char* const* src_array, const char* const* dst_array, size_t count, const char* input) {
    vexo_check(dst_array != nullptr);
    return dst_array[value_index_string(input, src_array, count)];
}
