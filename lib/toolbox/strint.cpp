/*
 * Parses text into a 64-bit magnitude and a separate sign, so one parser serves signed and
 * unsigned results. The public functions choose the result type through their out pointer;
 * parse_as derives the limits from that type, calls parse and converts the magnitude. Errors
 * return before anything reaches the caller's variables.
 */
#include "strint.h"

#include <core/check.h>

#include <cstdint>
#include <limits>

namespace {

struct Limits {
    uint64_t positive;
    // Largest magnitude a negative result may have; 0 where no minus sign is allowed.
    uint64_t negative;
};

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Letters count from 10 in either case, whatever the base; the caller rejects values not below the
// radix, such as 'G' (16) in base 16.
int digit_value(char c) {
    if(c >= '0' && c <= '9') {
        return c - '0';
    }
    if(c >= 'A' && c <= 'Z') {
        return c - 'A' + 10;
    }
    if(c >= 'a' && c <= 'z') {
        return c - 'a' + 10;
    }
    return -1;
}

struct Parsed {
    uint64_t magnitude;
    bool negative;
    const char* end;
};

StrintParseError parse(const char* str, uint8_t base, const Limits& limits, Parsed& parsed) {
    vexo_check(str != nullptr);
    const char* p = str;
    while(is_space(*p)) {
        p++;
    }

    bool negative = false;
    if(*p == '+' || *p == '-') {
        negative = *p == '-';
        p++;
        if(*p == '+' || *p == '-') {
            return StrintParseSignError;
        }
        // The sign alone decides, so even "-0" is refused for an unsigned result.
        if(negative && limits.negative == 0) {
            return StrintParseSignError;
        }
    }

    unsigned inferred = 10;
    if(p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        inferred = 16;
        p += 2;
    } else if(p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
        inferred = 2;
        p += 2;
    } else if(p[0] == '0') {
        inferred = 8;
        p += 1;
    }
    const unsigned radix = base != 0 ? base : inferred;
    const uint64_t limit = negative ? limits.negative : limits.positive;

    uint64_t value = 0;
    bool any_digit = false;
    // Example for uint32_t in base 10, limit 4294967295: after 429496729 a digit 5 passes, since
    // (limit - 5) / 10 is 429496729, but a 6 lowers that bound to 429496728 and overflows.
    for(;; p++) {
        const int digit = digit_value(*p);
        if(digit < 0 || static_cast<unsigned>(digit) >= radix) {
            break;
        }
        // value * radix + digit > limit, without overflowing 64 bits.
        if(static_cast<uint64_t>(digit) > limit ||
           value > (limit - static_cast<uint64_t>(digit)) / radix) {
            return StrintParseOverflowError;
        }
        value = value * radix + static_cast<uint64_t>(digit);
        any_digit = true;
    }

    // After an octal prefix the skipped '0' was the whole number.
    if(!any_digit && inferred != 8) {
        return StrintParseAbsentError;
    }
    // The end is the first character not used. "08" with base 0 is read as octal: the 8 is no
    // octal digit, so the value is 0 and the end points at the 8.
    parsed = {value, negative, p};
    return StrintParseNoError;
}

template <typename T>
StrintParseError parse_as(const char* str, char** end, T* out, uint8_t base) {
    vexo_check(out != nullptr);
    // For int32_t the limits are 2147483647 and 2147483648, so "-2147483648" is accepted and
    // "2147483648" is not. The 1 is added after widening to uint64_t, as it would overflow
    // int64_t.
    constexpr Limits limits = {
        static_cast<uint64_t>(std::numeric_limits<T>::max()),
        std::numeric_limits<T>::is_signed
            ? static_cast<uint64_t>(std::numeric_limits<T>::max()) + 1
            : 0,
    };
    Parsed parsed = {};
    const StrintParseError error = parse(str, base, limits, parsed);
    if(error != StrintParseNoError) {
        return error;
    }
    if(parsed.negative) {
        // The magnitude may be one above T's maximum; negate in unsigned arithmetic.
        *out = static_cast<T>(0 - parsed.magnitude);
    } else {
        *out = static_cast<T>(parsed.magnitude);
    }
    if(end != nullptr) {
        *end = const_cast<char*>(parsed.end);
    }
    return StrintParseNoError;
}

} // namespace

StrintParseError strint_to_int64(const char* str, char** end, int64_t* out, uint8_t base) {
    return parse_as(str, end, out, base);
}

StrintParseError strint_to_int32(const char* str, char** end, int32_t* out, uint8_t base) {
    return parse_as(str, end, out, base);
}

StrintParseError strint_to_uint32(const char* str, char** end, uint32_t* out, uint8_t base) {
    return parse_as(str, end, out, base);
}
