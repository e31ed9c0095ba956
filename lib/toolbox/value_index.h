#pragma once

/*
 * Looking a text up in a table of texts, and mapping it through a pair of parallel tables (for
 * example a setting's stored names to its display names).
 *
 * A value that is not in the table yields index 0, so the first entry doubles as the default;
 * there is no "not found" result.
 *
 * Reentrant; any thread; nothing blocks or allocates. A NULL `value`, `input` or table stops the
 * system.
 */

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Index of the first entry equal to `value` (NULL entries are skipped); 0 when none is. */
size_t value_index_string(const char* value, const char* const* values, size_t count);

/** `dst_array`[value_index_string(input, src_array, count)]: an unknown input maps to
 * `dst_array`[0]. Both tables hold at least `count` entries (at least one). */
const char* value_index_map_string(
    const char* const* src_array, const char* const* dst_array, size_t count, const char* input);

#ifdef __cplusplus
}
#endif
