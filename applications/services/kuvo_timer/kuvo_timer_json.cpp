/*
 * Wraps cJSON so that the timer's stored and received forms are read strictly and written with
 * whole UTF-8 characters. Text first becomes a document the caller owns; the readers then pick
 * members from it by case-sensitive key and report a missing, mistyped or out-of-range one as a
 * failure without touching the output. The integer readers share one path that truncates and
 * checks the range. Writing goes the other way: members are added one by one, each reporting
 * whether it succeeded, and the finished document is printed.
 */
#include "kuvo_timer_json_private.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kuvo_timer_json {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The number's value with its fraction dropped, when it is a finite number within [low, high].
bool whole_number(const cJSON* object, const char* key, double low, double high, double* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if(!cJSON_IsNumber(item) || !std::isfinite(item->valuedouble)) {
        return false;
    }
    // Truncation comes before the range check, so 4294967295.9 still passes an upper bound of
    // 4294967295.
    const double whole = std::trunc(item->valuedouble);
    if(whole < low || whole > high) {
        return false;
    }
    *out = whole;
    return true;
}

} // namespace

cJSON* parse_object(const char* text, size_t length) {
    if(text == nullptr || length == 0) {
        return nullptr;
    }
    const char* end = nullptr;
    // The last argument lets cJSON accept text after the value; end tells where it stopped, and
    // the checks below decide. An object followed by a newline passes, one followed by a letter
    // does not.
    cJSON* document = cJSON_ParseWithLengthOpts(text, length, &end, false);
    if(document == nullptr) {
        return nullptr;
    }
    const char* const limit = text + length;
    while(end < limit && is_blank(*end)) {
        end++;
    }
    // A terminated caller may count its terminator in the length.
    if(end < limit && *end == '\0' && end + 1 == limit) {
        end++;
    }
    // Ownership passes to the caller on success alone, so a refused document is deleted here.
    if(end != limit || !cJSON_IsObject(document)) {
        cJSON_Delete(document);
        return nullptr;
    }
    return document;
}

bool read_u32(const cJSON* object, const char* key, uint32_t* out) {
    double whole = 0;
    // A negative number is refused even when its fraction alone is negative: -0.5 is not a count.
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if(cJSON_IsNumber(item) && item->valuedouble < 0) {
        return false;
    }
    if(!whole_number(object, key, 0.0, 4294967295.0, &whole)) {
        return false;
    }
    *out = static_cast<uint32_t>(whole);
    return true;
}

// Unlike read_u32, this accepts -0.5, which truncates to 0.
bool read_i32(const cJSON* object, const char* key, int32_t* out) {
    double whole = 0;
    if(!whole_number(object, key, -2147483648.0, 2147483647.0, &whole)) {
        return false;
    }
    *out = static_cast<int32_t>(whole);
    return true;
}

// cJSON keeps numbers as doubles, so whole values beyond 2^53 may arrive rounded: 9007199254740993
// reads as 9007199254740992.
bool read_i64(const cJSON* object, const char* key, int64_t* out) {
    double whole = 0;
    // 2^63 itself is not representable; the largest double below it is.
    if(!whole_number(object, key, -9223372036854775808.0, 9223372036854774784.0, &whole)) {
        return false;
    }
    *out = static_cast<int64_t>(whole);
    return true;
}

bool read_bool(const cJSON* object, const char* key, bool* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    if(!cJSON_IsBool(item)) {
        return false;
    }
    *out = cJSON_IsTrue(item);
    return true;
}

// The text belongs to the document and is gone once that is deleted; copy it if it must last
// longer.
const char* read_string(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

// The size must be at least 1, for the terminator. With size 4 and the bytes a, b, C3, A9, the
// length drops to 3; byte 3 is a continuation, so it drops to 2 and "ab" is kept. The rest is
// zeroed, which terminates the text and leaves no old bytes behind.
void copy_cut(char* destination, size_t size, const char* text) {
    size_t length = std::strlen(text);
    if(length >= size) {
        length = size - 1;
        // The first byte left out continues a character: leave out that whole character.
        while(length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) {
            length--;
        }
    }
    std::memcpy(destination, text, length);
    std::memset(destination + length, 0, size - length);
}

bool add_number(cJSON* object, const char* key, double value) {
    return cJSON_AddNumberToObject(object, key, value) != nullptr;
}

bool add_bool(cJSON* object, const char* key, bool value) {
    return cJSON_AddBoolToObject(object, key, value) != nullptr;
}

bool add_string(cJSON* object, const char* key, const char* value) {
    return cJSON_AddStringToObject(object, key, value) != nullptr;
}

bool add_field(cJSON* object, const char* key, const char* field, size_t size) {
    const size_t length = strnlen(field, size);
    if(length < size) {
        return add_string(object, key, field);
    }
    // copy_cut measures its input with strlen, so the unterminated field first needs a terminated
    // copy. A 4-byte field holding "abcd" goes out as "abc", the longest text that fits the field
    // with its terminator.
    char* bounded = static_cast<char*>(std::malloc(size + 1));
    std::memcpy(bounded, field, size);
    bounded[size] = '\0';
    char* cut = static_cast<char*>(std::malloc(size));
    copy_cut(cut, size, bounded);
    const bool added = add_string(object, key, cut);
    std::free(cut);
    std::free(bounded);
    return added;
}

char* print(const cJSON* document) {
    return cJSON_PrintUnformatted(document);
}

} // namespace kuvo_timer_json
