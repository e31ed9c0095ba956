/*
 * Implements a growable text that stays inside its own record while short and moves to a heap
 * buffer when it outgrows it. The small helpers hide which form is in use; the rest reads through
 * text_of, size_of and capacity_of and changes lengths through set_size, which keeps the closing
 * NUL. Edits of a range go through replace_range, which copes with text taken from the string
 * itself and makes room first. Formatting measures, makes room and then writes, in a separate
 * string. Pointers into the text last until the next change, since growing can move the buffer.
 */
#include <core/string.h>

#include "string_private.h"

#include <core/check.h>
#include <print.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

// Three words: the heap form {data, size, alloc}, or up to 6 bytes of text with its NUL inline and
// the length in the last byte with the top bit set. The top bit can never be set in the heap form,
// where the last byte is the high byte of `alloc`.
struct VexoString {
    // Both forms share the same bytes, so writing one destroys the other; read what you need from
    // the old form before switching.
    union {
        struct {
            char* data;
            size_t size;
            // Bytes allocated, the closing NUL included, so the longest text is one shorter.
            size_t alloc;
        } heap;
        struct {
            char text[sizeof(char*) * 3 - 1];
            uint8_t tag;
        } small;
    };
};

namespace {

constexpr uint8_t kInlineTag = 0x80;
// This constant sets the limit, not the larger `text` array: a text of 7 bytes already goes to the
// heap.
constexpr size_t kInlineCapacity = 7; // 6 bytes and the NUL

bool is_inline(const VexoString* s) {
    return (s->small.tag & kInlineTag) != 0;
}

char* text_of(VexoString* s) {
    return is_inline(s) ? s->small.text : s->heap.data;
}

const char* text_of(const VexoString* s) {
    return is_inline(s) ? s->small.text : s->heap.data;
}

size_t size_of(const VexoString* s) {
    // A tag of 0x83 gives a length of 3.
    return is_inline(s) ? static_cast<size_t>(s->small.tag & ~kInlineTag) : s->heap.size;
}

size_t capacity_of(const VexoString* s) {
    return is_inline(s) ? kInlineCapacity : s->heap.alloc;
}

// Overwrites the record without freeing a heap buffer; use release_buffer for a string that may
// own one.
void make_empty_inline(VexoString* s) {
    std::memset(s, 0, sizeof(*s));
    s->small.tag = kInlineTag;
}

// The buffer must already have room for `size` + 1 bytes. Bytes between the old and the new end
// are not filled in, so the caller writes them itself.
void set_size(VexoString* s, size_t size) {
    if(is_inline(s)) {
        s->small.tag = static_cast<uint8_t>(kInlineTag | size);
    } else {
        s->heap.size = size;
    }
    text_of(s)[size] = '\0';
}

// Moves to a heap buffer of exactly `alloc` bytes when that is more than the string has.
void grow_to(VexoString* s, size_t alloc) {
    if(alloc <= capacity_of(s)) {
        return;
    }
    if(is_inline(s)) {
        const size_t size = size_of(s);
        auto* data = static_cast<char*>(std::malloc(alloc));
        // Copied before any heap field is written, because those fields lie over the inline text.
        std::memcpy(data, s->small.text, size + 1);
        s->heap.data = data;
        s->heap.size = size;
    } else {
        s->heap.data = static_cast<char*>(std::realloc(s->heap.data, alloc));
    }
    // Written last: in the inline case this overwrites the tag, and from here on the string counts
    // as being in heap form.
    s->heap.alloc = alloc;
}

// Room for a text of `size` bytes: a change that needs more than the buffer has gets 1.5 times
// what it needs, NUL included.
void make_room(VexoString* s, size_t size) {
    const size_t needed = size + 1;
    if(needed > capacity_of(s)) {
        // A text of 7 bytes needs 8 and gets 12, so the next 4 bytes appended cause no further
        // move.
        grow_to(s, needed + needed / 2);
    }
}

void release_buffer(VexoString* s) {
    if(!is_inline(s)) {
        std::free(s->heap.data);
    }
    // Leaves a valid empty string, so the record can be reused at once or freed.
    make_empty_inline(s);
}

// A text that may point into the string's own buffer must be copied before the buffer moves.
bool aliases(const VexoString* s, const char* text) {
    const char* begin = text_of(s);
    // The end is included, since a pointer to the closing NUL is also a pointer into the buffer.
    return text >= begin && text <= begin + size_of(s);
}

// Replaces `length` bytes at `position` with `text`; a length of 0 inserts and an empty text
// deletes. The caller guarantees that the range lies inside the string. Replacing 3 bytes at 1 in
// "hello" with "ey" moves the "o" from 4 to 3, copies "ey" to 1 and ends with "heyo", size 4.
void replace_range(VexoString* s, size_t position, size_t length, const char* text, size_t text_length) {
    if(aliases(s, text)) {
        const std::string copy(text, text_length);
        // Recurses once at most, because the copy lies outside the string's buffer.
        replace_range(s, position, length, copy.c_str(), text_length);
        return;
    }
    const size_t size = size_of(s);
    const size_t new_size = size - length + text_length;
    make_room(s, new_size);
    // Fetched after make_room, which may have moved the text.
    char* data = text_of(s);
    // The tail moves before the new text is written, which could otherwise overwrite it; memmove
    // because the two places can overlap.
    std::memmove(data + position + text_length, data + position + length, size - position - length);
    std::memcpy(data + position, text, text_length);
    set_size(s, new_size);
}

// Writes the formatted text from `position` on, dropping what stood there, and returns its length.
// On a negative result from the formatter the string is left as it was.
int format_into(VexoString* s, size_t position, const char* format, va_list args) {
    va_list measure;
    // Formatting uses up a va_list, and it is needed twice: once to measure and once to write.
    va_copy(measure, args);
    const int length = vexo_vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if(length < 0) {
        return length;
    }
    make_room(s, position + static_cast<size_t>(length));
    // The size given includes the NUL, for which make_room has already left a byte.
    vexo_vsnprintf(text_of(s) + position, static_cast<size_t>(length) + 1, format, args);
    set_size(s, position + static_cast<size_t>(length));
    return length;
}

// Returns an offset from the beginning of the string, not from `start`. An empty needle matches at
// `start`, also when that is the very end. The search stops at the first NUL.
size_t find(const VexoString* s, const char* needle, size_t start) {
    const size_t size = size_of(s);
    if(start > size) {
        return VEXO_STRING_FAILURE;
    }
    const char* data = text_of(s);
    const char* found = std::strstr(data + start, needle);
    return found == nullptr ? VEXO_STRING_FAILURE : static_cast<size_t>(found - data);
}

} // namespace

bool vexo_string_is_inline(const VexoString* string) {
    return is_inline(string);
}

size_t vexo_string_capacity(const VexoString* string) {
    return capacity_of(string);
}

VexoString* vexo_string_alloc(void) {
    auto* s = static_cast<VexoString*>(std::malloc(sizeof(VexoString)));
    make_empty_inline(s);
    return s;
}

VexoString* vexo_string_alloc_set(const VexoString* source) {
    VexoString* s = vexo_string_alloc();
    vexo_string_set(s, source);
    return s;
}

VexoString* vexo_string_alloc_set_str(const char* text) {
    VexoString* s = vexo_string_alloc();
    vexo_string_set_str(s, text);
    return s;
}

VexoString* vexo_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    VexoString* s = vexo_string_alloc_vprintf(format, args);
    va_end(args);
    return s;
}

VexoString* vexo_string_alloc_vprintf(const char* format, va_list args) {
    VexoString* s = vexo_string_alloc();
    vexo_string_vprintf(s, format, args);
    return s;
}

void vexo_string_free(VexoString* string) {
    vexo_assert(string != nullptr);
    release_buffer(string);
    std::free(string);
}

void vexo_string_reserve(VexoString* string, size_t alloc) {
    vexo_assert(string != nullptr);
    grow_to(string, alloc);
}

void vexo_string_reset(VexoString* string) {
    vexo_assert(string != nullptr);
    release_buffer(string);
}

void vexo_string_move(VexoString* destination, VexoString* source) {
    vexo_assert(destination != nullptr && source != nullptr && destination != source);
    release_buffer(destination);
    // Moves the record as it is: a heap buffer changes owner without a copy, and inline text holds
    // no pointer to itself. The source handle is freed below and must not be used again.
    std::memcpy(destination, source, sizeof(VexoString));
    std::free(source);
}

void vexo_string_set(VexoString* string, const VexoString* source) {
    // Checked here because size_of reads `source` before vexo_string_set_n can check it.
    vexo_assert(source != nullptr);
    vexo_string_set_n(string, source, 0, size_of(source));
}

void vexo_string_set_str(VexoString* string, const char* text) {
    vexo_assert(string != nullptr && text != nullptr);
    replace_range(string, 0, size_of(string), text, std::strlen(text));
}

void vexo_string_set_n(VexoString* string, const VexoString* reference, size_t offset, size_t length) {
    vexo_assert(string != nullptr && reference != nullptr);
    const size_t reference_size = size_of(reference);
    vexo_assert(offset <= reference_size);
    // A length past the end is cut to what is there: offset 2 and length 10 in a text of 5 bytes
    // give 3. The offset check above keeps the subtraction from wrapping.
    length = std::min(length, reference_size - offset);
    // `reference` may be `string` itself; replace_range then copies the part first.
    replace_range(string, 0, size_of(string), text_of(reference) + offset, length);
}

int vexo_string_printf(VexoString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = vexo_string_vprintf(string, format, args);
    va_end(args);
    return length;
}

int vexo_string_vprintf(VexoString* string, const char* format, va_list args) {
    vexo_assert(string != nullptr && format != nullptr);
    // Formatted apart first: the arguments may point into the string itself.
    VexoString formatted;
    make_empty_inline(&formatted);
    const int length = format_into(&formatted, 0, format, args);
    release_buffer(string);
    // Takes over the buffer of `formatted`, which must therefore not be released here. If
    // formatting failed, it is still empty and so the string ends up empty.
    std::memcpy(string, &formatted, sizeof(VexoString));
    return length;
}

void vexo_string_cat(VexoString* string, const VexoString* other) {
    vexo_assert(string != nullptr && other != nullptr);
    const size_t size = size_of(string);
    // Appending a string to itself works, as replace_range copies text that lies in its own
    // buffer.
    replace_range(string, size, 0, text_of(other), size_of(other));
}

void vexo_string_cat_str(VexoString* string, const char* text) {
    vexo_assert(string != nullptr && text != nullptr);
    replace_range(string, size_of(string), 0, text, std::strlen(text));
}

void vexo_string_push_back(VexoString* string, char character) {
    // A NUL would end the text early for the functions that read it as a C string.
    vexo_assert(string != nullptr && character != '\0');
    const size_t size = size_of(string);
    make_room(string, size + 1);
    text_of(string)[size] = character;
    set_size(string, size + 1);
}

int vexo_string_cat_printf(VexoString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = vexo_string_cat_vprintf(string, format, args);
    va_end(args);
    return length;
}

int vexo_string_cat_vprintf(VexoString* string, const char* format, va_list args) {
    vexo_assert(string != nullptr && format != nullptr);
    VexoString formatted;
    make_empty_inline(&formatted);
    const int length = format_into(&formatted, 0, format, args);
    // Unlike vexo_string_vprintf, a failure leaves the old text in place.
    if(length >= 0) {
        vexo_string_cat(string, &formatted);
    }
    release_buffer(&formatted);
    return length;
}

const char* vexo_string_get_cstr(const VexoString* string) {
    vexo_assert(string != nullptr);
    return text_of(string);
}

char vexo_string_get_char(const VexoString* string, size_t index) {
    vexo_assert(string != nullptr && index < size_of(string));
    return text_of(string)[index];
}

size_t vexo_string_size(const VexoString* string) {
    vexo_assert(string != nullptr);
    return size_of(string);
}

bool vexo_string_empty(const VexoString* string) {
    return vexo_string_size(string) == 0;
}

int vexo_string_cmp(const VexoString* string1, const VexoString* string2) {
    vexo_assert(string1 != nullptr && string2 != nullptr);
    return std::strcmp(text_of(string1), text_of(string2));
}

int vexo_string_cmp_str(const VexoString* string, const char* text) {
    vexo_assert(string != nullptr && text != nullptr);
    return std::strcmp(text_of(string), text);
}

int vexo_string_cmpi_str(const VexoString* string, const char* text) {
    vexo_assert(string != nullptr && text != nullptr);
    // Unsigned, because tolower is not defined for negative values other than EOF, which a plain
    // char can have.
    const auto* a = reinterpret_cast<const unsigned char*>(text_of(string));
    const auto* b = reinterpret_cast<const unsigned char*>(text);
    for(;; a++, b++) {
        const int difference = std::tolower(*a) - std::tolower(*b);
        // Checking one side for the end is enough: with no difference, the other side is at its
        // NUL too.
        if(difference != 0 || *a == '\0') {
            return difference;
        }
    }
}

bool vexo_string_equal(const VexoString* string1, const VexoString* string2) {
    vexo_assert(string1 != nullptr && string2 != nullptr);
    // Differing sizes settle it without looking at the text, and memcmp compares the full length
    // where strcmp would stop at a NUL.
    return size_of(string1) == size_of(string2) &&
           std::memcmp(text_of(string1), text_of(string2), size_of(string1)) == 0;
}

bool vexo_string_equal_str(const VexoString* string, const char* text) {
    return vexo_string_cmp_str(string, text) == 0;
}

bool vexo_string_start_with(const VexoString* string, const VexoString* prefix) {
    vexo_assert(prefix != nullptr);
    return vexo_string_start_with_str(string, text_of(prefix));
}

bool vexo_string_start_with_str(const VexoString* string, const char* prefix) {
    vexo_assert(string != nullptr && prefix != nullptr);
    const size_t length = std::strlen(prefix);
    // The length test comes first so that memcmp does not read past the text.
    return length <= size_of(string) && std::memcmp(text_of(string), prefix, length) == 0;
}

bool vexo_string_end_with(const VexoString* string, const VexoString* suffix) {
    vexo_assert(suffix != nullptr);
    return vexo_string_end_with_str(string, text_of(suffix));
}

bool vexo_string_end_with_str(const VexoString* string, const char* suffix) {
    vexo_assert(string != nullptr && suffix != nullptr);
    const size_t length = std::strlen(suffix);
    const size_t size = size_of(string);
    // The length test also keeps `size - length` from wrapping below zero.
    return length <= size && std::memcmp(text_of(string) + size - length, suffix, length) == 0;
}

size_t vexo_string_search_str(const VexoString* string, const char* needle, size_t start) {
    vexo_assert(string != nullptr && needle != nullptr);
    return find(string, needle, start);
}

size_t vexo_string_search_char(const VexoString* string, char character, size_t start) {
    vexo_assert(string != nullptr && start <= size_of(string));
    const char* data = text_of(string);
    // Searches the text without its closing NUL and returns an offset from the beginning.
    const void* found = std::memchr(data + start, character, size_of(string) - start);
    return found == nullptr ? VEXO_STRING_FAILURE : static_cast<size_t>(static_cast<const char*>(found) - data);
}

size_t vexo_string_search_rchar(const VexoString* string, char character, size_t start) {
    vexo_assert(string != nullptr && start <= size_of(string));
    const char* data = text_of(string);
    // `i` is one past the byte looked at, so the unsigned counter can stop at `start` = 0 without
    // wrapping. In "a/b/c" a search for '/' from 0 returns 3.
    for(size_t i = size_of(string); i > start; i--) {
        if(data[i - 1] == character) {
            return i - 1;
        }
    }
    return VEXO_STRING_FAILURE;
}

void vexo_string_replace_at(VexoString* string, size_t position, size_t length, const char* text) {
    vexo_assert(string != nullptr && text != nullptr);
    const size_t size = size_of(string);
    // Written as a subtraction, since `position + length` could overflow and pass.
    vexo_assert(position <= size && length <= size - position);
    replace_range(string, position, length, text, std::strlen(text));
}

size_t vexo_string_replace_str(VexoString* string, const char* old_text, const char* new_text, size_t start) {
    vexo_assert(string != nullptr && old_text != nullptr && new_text != nullptr);
    // Replaces the first match at or after `start`; an empty `old_text` matches at `start`, so
    // `new_text` is inserted there.
    const size_t position = find(string, old_text, start);
    if(position != VEXO_STRING_FAILURE) {
        replace_range(string, position, std::strlen(old_text), new_text, std::strlen(new_text));
    }
    return position;
}

void vexo_string_replace_all_str(VexoString* string, const char* old_text, const char* new_text) {
    vexo_assert(string != nullptr && old_text != nullptr && new_text != nullptr);
    const size_t old_length = std::strlen(old_text);
    // An empty text would match again at each new position, and the loop would not end.
    if(old_length == 0) {
        return;
    }
    // Copied once up front: `new_text` may point into the string, which changes with each round.
    const std::string replacement(new_text);
    size_t position = find(string, old_text, 0);
    while(position != VEXO_STRING_FAILURE) {
        replace_range(string, position, old_length, replacement.c_str(), replacement.size());
        // Goes on behind the inserted text so that it is not searched again: replacing "a" with
        // "aa" in "aba" gives "aaba", continues at 2 and ends with "aabaa".
        position = find(string, old_text, position + replacement.size());
    }
}

void vexo_string_left(VexoString* string, size_t count) {
    vexo_assert(string != nullptr);
    // A count at or above the size changes nothing. Shortening keeps the buffer and its capacity.
    if(count < size_of(string)) {
        set_size(string, count);
    }
}

// Drops the first `count` bytes and keeps the rest; a count beyond the size leaves an empty
// string.
void vexo_string_right(VexoString* string, size_t count) {
    vexo_assert(string != nullptr);
    const size_t size = size_of(string);
    count = std::min(count, size);
    char* data = text_of(string);
    std::memmove(data, data + count, size - count);
    set_size(string, size - count);
}

void vexo_string_mid(VexoString* string, size_t index, size_t size) {
    // The front goes first, so that `size` counts from `index`: index 2 and size 3 turn "abcdef"
    // into "cdef" and then "cde".
    vexo_string_right(string, index);
    vexo_string_left(string, size);
}

void vexo_string_trim(VexoString* string, const char* chars) {
    vexo_assert(string != nullptr && chars != nullptr);
    const char* data = text_of(string);
    size_t end = size_of(string);
    while(end > 0 && std::strchr(chars, data[end - 1]) != nullptr) {
        end--;
    }
    size_t begin = 0;
    while(begin < end && std::strchr(chars, data[begin]) != nullptr) {
        begin++;
    }
    // The end is cut first, while `end` still counts from the old beginning. For "  ab " and a
    // space, end is 4 and begin is 2, which leaves "ab".
    vexo_string_left(string, end);
    vexo_string_right(string, begin);
}

// Counts code points and checks the encoding on the way; one malformed sequence makes the whole
// result VEXO_STRING_FAILURE. The bytes C3 A9 give 0xE9 and count as one.
size_t vexo_string_utf8_length(const VexoString* string) {
    vexo_assert(string != nullptr);
    const auto* data = reinterpret_cast<const unsigned char*>(text_of(string));
    const size_t size = size_of(string);
    size_t count = 0;
    // The count goes up in the loop header, so the `continue` for a single-byte character counts
    // as well.
    for(size_t i = 0; i < size; count++) {
        const unsigned char lead = data[i];
        size_t length;
        uint32_t minimum;
        uint32_t value;
        if(lead < 0x80) {
            i++;
            continue;
        } else if((lead & 0xE0) == 0xC0) {
            length = 2;
            // The smallest value that needs this many bytes; anything lower is an overlong form.
            // C0 80 decodes to 0 and is refused.
            minimum = 0x80;
            value = lead & 0x1F;
        } else if((lead & 0xF0) == 0xE0) {
            length = 3;
            minimum = 0x800;
            value = lead & 0x0F;
        } else if((lead & 0xF8) == 0xF0) {
            length = 4;
            minimum = 0x10000;
            value = lead & 0x07;
        } else {
            return VEXO_STRING_FAILURE;
        }
        // Checked before the continuation bytes are read, as a sequence cut off at the end would
        // run past the text.
        if(length > size - i) {
            return VEXO_STRING_FAILURE;
        }
        for(size_t k = 1; k < length; k++) {
            if((data[i + k] & 0xC0) != 0x80) {
                return VEXO_STRING_FAILURE;
            }
            value = (value << 6) | (data[i + k] & 0x3F);
        }
        // Surrogates and values above the Unicode range are refused even when their bytes are well
        // formed.
        if(value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return VEXO_STRING_FAILURE;
        }
        i += length;
    }
    return count;
}

size_t vexo_string_hash(const VexoString* string) {
    vexo_assert(string != nullptr);
    // FNV-1a.
    uint64_t hash = 0xCBF29CE484222325ull;
    const auto* data = reinterpret_cast<const unsigned char*>(text_of(string));
    for(size_t i = 0; i < size_of(string); i++) {
        hash = (hash ^ data[i]) * 0x100000001B3ull;
    }
    // Where size_t has 32 bits, this keeps the low half of the 64-bit hash.
    return static_cast<size_t>(hash);
}
