#pragma once

// Strict member readers shared by the profile, snapshot and settings forms. Each reader fails
// unless the member exists with the right JSON type and, for numbers, a value the target holds.

#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>

namespace kuvo_timer_json {

// Parses `length` bytes of `text` (terminated or not) into an object; nullptr for anything else,
// also when more than white space follows the object. The caller deletes the result.
cJSON* parse_object(const char* text, size_t length);

// Fractions truncate toward zero; a number outside the target's range or not finite fails.
bool read_u32(const cJSON* object, const char* key, uint32_t* out);
bool read_i32(const cJSON* object, const char* key, int32_t* out);
bool read_i64(const cJSON* object, const char* key, int64_t* out);
bool read_bool(const cJSON* object, const char* key, bool* out);
// The member's text, or nullptr when it is not a string.
const char* read_string(const cJSON* object, const char* key);

// Copies `text` into `size` bytes, cut at a UTF-8 character boundary when it does not fit.
void copy_cut(char* destination, size_t size, const char* text);

// Adds a number member; false only when cJSON could not allocate.
bool add_number(cJSON* object, const char* key, double value);
bool add_bool(cJSON* object, const char* key, bool value);
bool add_string(cJSON* object, const char* key, const char* value);
// Adds the text of a char array of `size` bytes; one that is not terminated within its size is
// cut as copy_cut does, so only whole characters go out.
bool add_field(cJSON* object, const char* key, const char* field, size_t size);

// The unformatted text of `document` on the heap (free() it); nullptr when printing fails.
char* print(const cJSON* document);

} // namespace kuvo_timer_json
