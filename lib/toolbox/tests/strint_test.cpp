// Text-to-integer parsing: prefixes, bases, signs, limits of each width and where parsing stops.

#include <toolbox/strint.h>

#include <core/check.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// One parse and its expected outcome. In failing cases value and end_offset are fillers that are
// not compared.
struct StrintCase {
    const char* text;
    uint8_t base;
    StrintParseError error;
    int64_t value;     // when no error
    size_t end_offset; // when no error
};

std::string describe(const StrintCase& c) {
    // std::to_string takes the base as an integer, so it prints as a number and not as a
    // character.
    return std::string("\"") + c.text + "\" base " + std::to_string(c.base);
}

// Base 0 picks the base from the prefix: 0x for 16, 0b for 2, a leading 0 for 8, otherwise 10.
// Given base 10, "017" is 17 and "0x10" stops after its 0. The end offset counts blanks, sign and
// prefix too, so " -42" ends at 4, and "0b102" ends at 4 with value 2 because 2 is no binary
// digit. A second sign is a sign error, while a sign or prefix with no digit behind it counts as
// an absent number. Hexadecimal text is a value, not a bit pattern, so 0x80000000 overflows and
// only its negative fits.
const StrintCase kInt32Cases[] = {
    {" -42", 0, StrintParseNoError, -42, 4},
    {"\t\n\v\f\r 7", 0, StrintParseNoError, 7, 7},
    {"+7", 0, StrintParseNoError, 7, 2},
    {"0x1F", 0, StrintParseNoError, 31, 4},
    {"0X1f", 0, StrintParseNoError, 31, 4},
    {"0b101", 0, StrintParseNoError, 5, 5},
    {"0B101", 0, StrintParseNoError, 5, 5},
    {"017", 0, StrintParseNoError, 15, 3},
    {"0", 0, StrintParseNoError, 0, 1},
    {"-0", 0, StrintParseNoError, 0, 2},
    {"08", 0, StrintParseNoError, 0, 1}, // 8 is no octal digit: the number is the lone 0
    {"12ab", 0, StrintParseNoError, 12, 2},
    {"0b102", 0, StrintParseNoError, 2, 4},
    {"zz", 36, StrintParseNoError, 35 * 36 + 35, 2},
    {"017", 10, StrintParseNoError, 17, 3},
    {"0x10", 10, StrintParseNoError, 10, 4},
    {"ff", 16, StrintParseNoError, 255, 2},
    {"2147483647", 0, StrintParseNoError, 2147483647, 10},
    {"-2147483648", 0, StrintParseNoError, -2147483648LL, 11},
    {"0x7fffffff", 0, StrintParseNoError, 2147483647, 10},
    {"-0x80000000", 0, StrintParseNoError, -2147483648LL, 11},
    {"+-1", 0, StrintParseSignError, 0, 0},
    {"-+1", 0, StrintParseSignError, 0, 0},
    {"--1", 0, StrintParseSignError, 0, 0},
    {"", 0, StrintParseAbsentError, 0, 0},
    {"   ", 0, StrintParseAbsentError, 0, 0},
    {"abc", 0, StrintParseAbsentError, 0, 0},
    {"-", 0, StrintParseAbsentError, 0, 0},
    {"- 1", 0, StrintParseAbsentError, 0, 0},
    {"0x", 0, StrintParseAbsentError, 0, 0},
    {"0xg", 0, StrintParseAbsentError, 0, 0},
    {"0b2", 0, StrintParseAbsentError, 0, 0},
    {"2147483648", 0, StrintParseOverflowError, 0, 0},
    {"-2147483649", 0, StrintParseOverflowError, 0, 0},
    {"0x80000000", 0, StrintParseOverflowError, 0, 0},
    {"99999999999999999999999", 0, StrintParseOverflowError, 0, 0},
};

// A value the parser never produces, to see that failures leave the output alone.
constexpr int32_t kUntouched32 = 0x5A5A5A5A;

TEST(Strint, Int32Table) {
    for(const StrintCase& c : kInt32Cases) {
        // Both outputs start from known values, so the failure branch can tell that neither was
        // written.
        int32_t out = kUntouched32;
        char* end = nullptr;
        const StrintParseError error = strint_to_int32(c.text, &end, &out, c.base);
        EXPECT_EQ(error, c.error) << describe(c);
        if(c.error == StrintParseNoError) {
            EXPECT_EQ(out, c.value) << describe(c);
            // The end pointer refers into the text that was passed in, so it is compared as an
            // address: for "12ab" it points at the "a".
            EXPECT_EQ(end, c.text + c.end_offset) << describe(c);
        } else {
            EXPECT_EQ(out, kUntouched32) << describe(c);
            EXPECT_EQ(end, nullptr) << describe(c);
        }
    }
}

// An unsigned parse refuses the minus sign itself, so even "-0" is a sign error although its value
// would fit. With base 16 the 0x prefix is optional: both spellings of 00FF00FF give the same
// value and differ only in the end offset, 8 against 10.
const StrintCase kUint32Cases[] = {
    {"4294967295", 0, StrintParseNoError, 4294967295LL, 10},
    {"0xFFFFFFFF", 0, StrintParseNoError, 4294967295LL, 10},
    {"00FF00FF", 16, StrintParseNoError, 0x00FF00FF, 8},
    {"0x00FF00FF", 16, StrintParseNoError, 0x00FF00FF, 10},
    {"+1", 0, StrintParseNoError, 1, 2},
    {"-1", 0, StrintParseSignError, 0, 0},
    {"-0", 0, StrintParseSignError, 0, 0},
    {"4294967296", 0, StrintParseOverflowError, 0, 0},
    {"0x100000000", 0, StrintParseOverflowError, 0, 0},
};

TEST(Strint, Uint32Table) {
    for(const StrintCase& c : kUint32Cases) {
        uint32_t out = kUntouched32;
        char* end = nullptr;
        const StrintParseError error = strint_to_uint32(c.text, &end, &out, c.base);
        EXPECT_EQ(error, c.error) << describe(c);
        if(c.error == StrintParseNoError) {
            // The expected value is held in 64 signed bits, wide enough for 4294967295; the cast
            // brings it to the type of the output.
            EXPECT_EQ(out, static_cast<uint32_t>(c.value)) << describe(c);
            EXPECT_EQ(end, c.text + c.end_offset) << describe(c);
        } else {
            EXPECT_EQ(out, static_cast<uint32_t>(kUntouched32)) << describe(c);
        }
    }
}

// The negative limit reaches one further than the positive one, so 9223372036854775808 parses only
// with a minus sign. In 64 bits, 18446744073709551617 is 2^64 + 1 and would wrap to 1, and
// 0x10000000000000000 is 2^64 and would wrap to 0; both have to be reported as overflow instead.
TEST(Strint, Int64Limits) {
    struct Limit {
        const char* text;
        StrintParseError error;
        int64_t value;
    };
    const Limit limits[] = {
        {"9223372036854775807", StrintParseNoError, INT64_MAX},
        {"-9223372036854775808", StrintParseNoError, INT64_MIN},
        {"0x7FFFFFFFFFFFFFFF", StrintParseNoError, INT64_MAX},
        {"9223372036854775808", StrintParseOverflowError, 0},
        {"-9223372036854775809", StrintParseOverflowError, 0},
        // Would wrap a 64-bit accumulator back into range if the check came after the multiply.
        {"18446744073709551617", StrintParseOverflowError, 0},
        {"0x10000000000000000", StrintParseOverflowError, 0},
    };
    for(const Limit& l : limits) {
        int64_t out = 0;
        // The end pointer is optional: passing null here is no error.
        EXPECT_EQ(strint_to_int64(l.text, nullptr, &out, 0), l.error) << l.text;
        if(l.error == StrintParseNoError) {
            EXPECT_EQ(out, l.value) << l.text;
        }
    }
}

TEST(StrintDeathTest, NullTextOrOutputIsACheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto crashed = ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS);
    int32_t out = 0;
    // Each call leaves out one required argument. The null end pointer in both is allowed, so it
    // cannot be what stops them.
    EXPECT_EXIT(strint_to_int32(nullptr, nullptr, &out, 0), crashed, "vexo_check failed");
    EXPECT_EXIT(strint_to_int32("1", nullptr, nullptr, 0), crashed, "vexo_check failed");
}

} // namespace
