/*
 * Checks the ISO 8601 parser and formatters against tables of literal timestamps. An accepted text
 * is parsed to UTC, moved back by its own offset and formatted, so a sign error in either
 * direction shows. Refused texts must also leave the caller's date-time as it was. The last two
 * tests call the formatters directly, for signs and for values that fill or exceed the buffers.
 */
#include "datetime.h"

#include "datetime_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using datetime_test::at;
using datetime_test::describe;

// One row of the table. For a refused text only the first two fields matter; the rest stay empty
// and formatted is null.
struct IsoCase {
    const char* text;
    bool accepted;
    DateTime utc; // what the text stands for
    utz_offset_t offset; // the text's own offset
    const char* formatted; // the UTC time moved by that offset, formatted again
};

// Minutes come first and are never negative here; the hours carry the sign. So -01:30 is written
// {30, -2}: -2 * 60 + 30 = -90 minutes.
constexpr utz_offset_t kUtc{0, 0};
constexpr utz_offset_t kPlus3{0, 3};
constexpr utz_offset_t kMinus0130{30, -2};
constexpr utz_offset_t kPlus1{0, 1};
constexpr utz_offset_t kPlus5{0, 5};
constexpr utz_offset_t kPlus14{0, 14};
constexpr utz_offset_t kMinus14{0, -14};
constexpr utz_offset_t kMinus1{0, -1};

// Accepted rows give the UTC instant with its weekday: 15:47:50+03:00 stands for 12:47:50. Refused
// rows include mixed separators, a missing offset, fields out of range, a lowercase zone letter
// and trailing characters.
const IsoCase kCases[] = {
    {"2026-01-30T15:47:50Z", true, at(2026, 1, 30, UTZ_FRIDAY, 15, 47, 50), kUtc, "2026-01-30T15:47:50+00:00"},
    {"20260201T114230Z", true, at(2026, 2, 1, UTZ_SUNDAY, 11, 42, 30), kUtc, "2026-02-01T11:42:30+00:00"},
    {"2026-01-30T15:47:50+03:00", true, at(2026, 1, 30, UTZ_FRIDAY, 12, 47, 50), kPlus3, "2026-01-30T15:47:50+03:00"},
    {"2026-01-30T15:47:50-01:30", true, at(2026, 1, 30, UTZ_FRIDAY, 17, 17, 50), kMinus0130, "2026-01-30T15:47:50-01:30"},
    {"2026-01-26T14:56:12-01:30", true, at(2026, 1, 26, UTZ_MONDAY, 16, 26, 12), kMinus0130, "2026-01-26T14:56:12-01:30"},
    // The offset moves the date across a year and a month end.
    {"2026-01-01T00:30:00+01:00", true, at(2025, 12, 31, UTZ_WEDNESDAY, 23, 30, 0), kPlus1, "2026-01-01T00:30:00+01:00"},
    {"2026-03-01T00:00:00+0100", true, at(2026, 2, 28, UTZ_SATURDAY, 23, 0, 0), kPlus1, "2026-03-01T00:00:00+01:00"},
    {"2028-02-29T12:00:00+05", true, at(2028, 2, 29, UTZ_TUESDAY, 7, 0, 0), kPlus5, "2028-02-29T12:00:00+05:00"},
    // The widest offsets, and instants moved onto the ends of the range.
    {"2026-01-30T15:47:50+14:00", true, at(2026, 1, 30, UTZ_FRIDAY, 1, 47, 50), kPlus14, "2026-01-30T15:47:50+14:00"},
    {"2026-01-30T15:47:50-14:00", true, at(2026, 1, 31, UTZ_SATURDAY, 5, 47, 50), kMinus14, "2026-01-30T15:47:50-14:00"},
    {"2000-01-01T01:00:00+01:00", true, at(2000, 1, 1, UTZ_SATURDAY, 0, 0, 0), kPlus1, "2000-01-01T01:00:00+01:00"},
    {"2255-12-31T22:59:59-01:00", true, at(2255, 12, 31, UTZ_MONDAY, 23, 59, 59), kMinus1, "2255-12-31T22:59:59-01:00"},
    {"2026-01-30T15:47:50", false, {}, {}, nullptr},
    {"2026-01-30T15:47:50-01:30:31", false, {}, {}, nullptr},
    {"2026-0130T15:47:50-01:30", false, {}, {}, nullptr},
    {"20260130T1547:50-01:30", false, {}, {}, nullptr},
    {"", false, {}, {}, nullptr},
    {"1999-12-31T23:59:59Z", false, {}, {}, nullptr},
    {"2256-01-01T00:00:00Z", false, {}, {}, nullptr},
    {"2026-02-29T00:00:00Z", false, {}, {}, nullptr},
    {"2026-13-01T00:00:00Z", false, {}, {}, nullptr},
    {"2026-01-30T24:00:00Z", false, {}, {}, nullptr},
    {"2026-01-30T15:60:00Z", false, {}, {}, nullptr},
    {"2026-01-30 15:47:50Z", false, {}, {}, nullptr},
    {"2026-01-30T15:47:50z", false, {}, {}, nullptr},
    {"2026-01-30T15:47:50Z ", false, {}, {}, nullptr},
    {"2026-01-30T15:47:50+3:00", false, {}, {}, nullptr},
    {"2026-01-30T15:47:50+03:0", false, {}, {}, nullptr},
    {"2026-01-30T15:47", false, {}, {}, nullptr},
    {"2026-1-30T15:47:50Z", false, {}, {}, nullptr},
};

TEST(DatetimeIso, ParsesAndFormatsTheTable) {
    for(const IsoCase& c : kCases) {
        SCOPED_TRACE(std::string("\"") + c.text + "\"");
        // The year 1111 lies outside the range the parser accepts, so this value cannot be
        // mistaken for a parsed result.
        const DateTime untouched = at(1111, 1, 1, 1, 1, 1, 1);
        DateTime parsed = untouched;
        // A mismatch ends the whole test, and the trace above names the text that caused it.
        ASSERT_EQ(datetime_parse_timestamp(c.text, &parsed), c.accepted);
        if(!c.accepted) {
            EXPECT_EQ(describe(parsed), describe(untouched));
            continue;
        }
        EXPECT_EQ(describe(parsed), describe(c.utc));

        LocalTime local{parsed, c.offset};
        // Parsing subtracted the offset, so adding it restores the local time, across day and year
        // ends too: 2025-12-31 23:30 plus one hour is 2026-01-01 00:30.
        utz_udatetime_add(&local.dt, &local.offset);
        char text[DATETIME_TIMESTAMP_TEXT_SIZE];
        datetime_format_timestamp(&local, text);
        // The output has one fixed form, so it can differ from the input: "20260201T114230Z" comes
        // back with separators and "+00:00".
        EXPECT_STREQ(text, c.formatted);
    }
}

// Outside input (the "date" command, the time route) reaches the clock through the parser, so
// nothing it accepts may be an impossible offset or an instant beyond the zone rules.
TEST(DatetimeIso, RefusesImpossibleOffsetsAndInstants) {
    // The first eight fail on the offset itself: +14:01 is 841 minutes against a limit of 840, and
    // +00:75 is refused for its minutes alone. The last four have valid offsets but move the
    // instant out of range: 2000-01-01T00:59:59+01:00 is still 1999 in UTC.
    const char* const refused[] = {
        "2026-01-30T15:47:50-99:99",
        "2026-01-30T15:47:50+24:00",
        "2026-01-30T15:47:50+00:75",
        "2026-01-30T15:47:50+0060",
        "2026-01-30T15:47:50+14:01",
        "2026-01-30T15:47:50-14:30",
        "2026-01-30T15:47:50+15",
        "2026-01-30T15:47:50-99",
        "2000-01-01T00:59:59+01:00",
        "2000-01-01T00:00:00+14:00",
        "2255-12-31T23:00:00-01:00",
        "2255-12-31T12:00:00-14:00",
    };
    for(const char* text : refused) {
        SCOPED_TRACE(text);
        const DateTime untouched = at(1111, 1, 1, 1, 1, 1, 1);
        DateTime parsed = untouched;
        EXPECT_FALSE(datetime_parse_timestamp(text, &parsed));
        EXPECT_EQ(describe(parsed), describe(untouched));
    }
}

// The row for -00:30 matters most: its hour part prints as 00, so the sign has to come from the
// total of -30 minutes.
TEST(DatetimeIso, FormatsOffsetsWithTheirSign) {
    const struct {
        utz_offset_t offset;
        const char* text;
    } cases[] = {
        {utz_offset_init(true, 1, 30), "-01:30"},
        {utz_offset_init(false, 5, 30), "+05:30"},
        {utz_offset_init(false, 5, 45), "+05:45"},
        {utz_offset_init(false, 0, 0), "+00:00"},
        {utz_offset_init(true, 5, 0), "-05:00"},
        {utz_offset_init(true, 0, 30), "-00:30"},
        {utz_offset_init(true, 3, 30), "-03:30"},
        {utz_offset_init(false, 14, 0), "+14:00"},
    };
    for(const auto& c : cases) {
        char text[DATETIME_OFFSET_TEXT_SIZE];
        datetime_format_offset(&c.offset, text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST(DatetimeIso, ExtremeFieldsStayInsideTheBuffers) {
    // The eight spare bytes keep a formatter that wrote past its stated size inside the array,
    // where the comparison can still report it.
    char offset_text[DATETIME_OFFSET_TEXT_SIZE + 8];
    // -128 * 60 + 59 = -7621 minutes, which is 127 hours and 1 minute: seven characters and the
    // NUL fill the 8-byte size exactly.
    const utz_offset_t widest{59, -128};
    datetime_format_offset(&widest, offset_text);
    EXPECT_STREQ(offset_text, "-127:01");

    char text[DATETIME_TIMESTAMP_TEXT_SIZE + 8];
    // INT64_MAX is clamped to the last second of 65535. Date and time take 20 characters and the
    // offset 7, so with the NUL the text would need 28 bytes where 27 are allowed.
    const LocalTime last{datetime_timestamp_to_datetime(INT64_MAX), widest};
    datetime_format_timestamp(&last, text);
    // Both extremes at once are one character too long: the text is cut, never overrun.
    EXPECT_STREQ(text, "65535-12-31T23:59:59-127:0");
}

} // namespace
