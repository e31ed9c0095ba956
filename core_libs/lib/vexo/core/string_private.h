#pragma once

// Views into a VexoString's form, for its tests. Not a public header.

#include <core/string.h>

#ifdef __cplusplus
extern "C" {
#endif

/** True while the text lives inside the handle. */
bool vexo_string_is_inline(const VexoString* string);
/** Bytes the text may take, NUL included, before the string must grow. */
size_t vexo_string_capacity(const VexoString* string);

#ifdef __cplusplus
}
#endif
