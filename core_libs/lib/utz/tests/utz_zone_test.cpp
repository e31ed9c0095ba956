/*
 * Checks the zone names, the answers at chosen instants and the packed tables behind them against
 * fixed expectations, without the system's tz database. The name tests walk the list and look each
 * entry up again, while the offset test goes the way a caller does: find the zone, ask for a UTC
 * time, and put the returned letters through the zone's pattern. The table tests read the packed
 * entries directly, because a bad index there might not show in any answer. Tests share no state
 * of their own, so their order does not matter.
 */
#include "utz.h"
#include "utz_private.h"

#include "utz_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using utz_test::abbreviation;
using utz_test::utc;

TEST(UtzZoneNames, EveryNameFindsItselfInOrder) {
    int count = 0;
    std::string previous;
    for(const char* name = utz_zone_names; name != nullptr; name = utz_next_zone_name(name)) {
        SCOPED_TRACE(name);
        count++;
        // Strictly less, so the list is both sorted and free of duplicates. The first name is
        // compared with the empty string, which sorts before it.
        EXPECT_LT(previous, name);
        EXPECT_LE(std::strlen(name), 16u);
        utz_zone_t zone{};
        ASSERT_TRUE(utz_get_zone_by_name(name, &zone));
        // Compares pointers, not text: the unpacked zone must refer to the name inside the table,
        // since utz_next_zone_name accepts only such pointers.
        EXPECT_EQ(zone.name, name);
        previous = name;
    }
    EXPECT_EQ(count, 113);
    EXPECT_EQ(utz_num_zone_names, 113);
}

TEST(UtzZoneNames, NearMissesAreNotZones) {
    const char* misses[] = {
        "",  "B",  "Berlin123",   "berlin",         "BERLIN",          "Berlin ",           " Berlin",
        "Berli", "New", "New York City", "Washington, D.C.!", "UniversalUniversal", "Sao Paulo\n", "Rio de",
    };
    // Starts from a filled zone so that a failed lookup that writes to its output is noticed.
    const utz_zone_t untouched = utz_zone_default;
    for(const char* miss : misses) {
        SCOPED_TRACE(std::string("\"") + miss + "\"");
        utz_zone_t zone = untouched;
        EXPECT_FALSE(utz_get_zone_by_name(miss, &zone));
        EXPECT_EQ(zone.name, untouched.name);
        EXPECT_EQ(zone.src, untouched.src);
    }
}

TEST(UtzZoneNames, DefaultZoneIsUniversal) {
    utz_zone_t universal{};
    ASSERT_TRUE(utz_get_zone_by_name("Universal", &universal));
    EXPECT_STREQ(utz_zone_default.name, "Universal");
    EXPECT_EQ(utz_zone_default.src, universal.src);
    EXPECT_EQ(utz_zone_default.rules_len, 0);
    EXPECT_EQ(utz_test::minutes(utz_zone_default.offset), 0);

    utz_offset_t offset{};
    const utz_datetime_t now = utc(2026, 7, 1, 12);
    const char* letters = utz_get_current_offset(&utz_zone_default, &now, &offset);
    EXPECT_STREQ(letters, "");
    EXPECT_EQ(abbreviation(utz_zone_default, letters), "UTC");
    EXPECT_EQ(utz_test::minutes(offset), 0);
}

// The hours and minutes are in the form of utz_offset_t, where the minutes are positive: -4 and 30
// make -210 minutes, which is -03:30.
struct OffsetCase {
    const char* zone;
    utz_datetime_t utc;
    int8_t hours;
    uint8_t minutes;
    const char* letters;
    const char* abbreviation;
};

TEST(UtzCurrentOffset, RuleChangesTakeEffectOnTheirSecond) {
    const OffsetCase cases[] = {
        {"Berlin", utc(2026, 3, 29, 0, 59, 59), 1, 0, "", "CET"},
        {"Berlin", utc(2026, 3, 29, 1, 0, 0), 2, 0, "S", "CEST"},
        {"Berlin", utc(2026, 10, 25, 0, 59, 59), 2, 0, "S", "CEST"},
        {"Berlin", utc(2026, 10, 25, 1, 0, 0), 1, 0, "", "CET"},
        {"New York", utc(2026, 3, 8, 6, 59, 59), -5, 0, "S", "EST"},
        {"New York", utc(2026, 3, 8, 7, 0, 0), -4, 0, "D", "EDT"},
        {"New York", utc(2026, 11, 1, 5, 59, 59), -4, 0, "D", "EDT"},
        {"New York", utc(2026, 11, 1, 6, 0, 0), -5, 0, "S", "EST"},
        // Negative offsets with minutes keep them positive when summer time adds an hour.
        {"St Johns", utc(2026, 1, 15), -4, 30, "S", "NST"},
        {"St Johns", utc(2026, 7, 15), -3, 30, "D", "NDT"},
        {"Adelaide", utc(2026, 1, 15), 10, 30, "D", "ACDT"},
        {"Adelaide", utc(2026, 7, 15), 9, 30, "S", "ACST"},
        {"Katmandu", utc(2026, 7, 15), 5, 45, "", "NPT"},
        // London's two abbreviations come whole from the table.
        {"London", utc(2026, 1, 15), 0, 0, "GMT", "GMT"},
        {"London", utc(2026, 7, 15), 1, 0, "BST", "BST"},
        // Outside 2000..2255 no rule applies.
        {"Berlin", utc(1999, 7, 1), 1, 0, "", "CET"},
        {"Berlin", utc(2256, 7, 1), 1, 0, "", "CET"},
        {"London", utc(1999, 7, 1), 0, 0, "GMT", "GMT"},
    };
    for(const OffsetCase& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + utz_test::describe(c.utc));
        utz_zone_t zone{};
        ASSERT_TRUE(utz_get_zone_by_name(c.zone, &zone));
        utz_offset_t offset{};
        const char* letters = utz_get_current_offset(&zone, &c.utc, &offset);
        // Hours and minutes are checked apart, because a wrong split such as -3 and -30 could add
        // up to the same total.
        EXPECT_EQ(offset.hours, c.hours);
        EXPECT_EQ(offset.minutes, c.minutes);
        EXPECT_STREQ(letters, c.letters);
        EXPECT_EQ(abbreviation(zone, letters), c.abbreviation);
    }
}

TEST(UtzPackedTables, EveryReferenceStaysInsideItsTable) {
    for(const char* name = utz_zone_names; name != nullptr; name = utz_next_zone_name(name)) {
        SCOPED_TRACE(name);
        // The byte after a name's NUL is the index of its definition. It is checked before it is
        // used, hence the assertion that stops the test.
        const auto defn_index = static_cast<uint8_t>(name[std::strlen(name) + 1]);
        ASSERT_LT(defn_index, utz_num_zone_defns);
        const utz::ZoneFields defn = utz::zone_fields(utz_zone_defns[defn_index]);
        EXPECT_EQ(utz_zone_defns[defn_index].bytes[3], 0);
        // The end is exclusive, so a sum equal to the number of rules is still inside the table.
        EXPECT_LE(defn.rules_idx + defn.rules_len, utz_num_zone_rules);
        ASSERT_LT(defn.abrev_formatter, utz_zone_abrevs_size);
        // A pattern must begin at the start of the table or right after a NUL; otherwise the index
        // points into the middle of another pattern.
        EXPECT_TRUE(defn.abrev_formatter == 0 || utz_zone_abrevs[defn.abrev_formatter - 1] == '\0');
    }
    EXPECT_EQ(utz_zone_abrevs[utz_zone_abrevs_size - 1], '\0');
    EXPECT_EQ(utz_zone_names[utz_zone_names_size - 1], '\0');

    for(uint8_t i = 0; i < utz_num_zone_rules; i++) {
        SCOPED_TRACE(testing::Message() << "rule " << int{i});
        const utz::RuleFields rule = utz::rule_fields(utz_zone_rules[i]);
        EXPECT_GE(rule.in_month, 1);
        EXPECT_LE(rule.in_month, 12);
        EXPECT_LE(rule.from_year, rule.to_year);
        EXPECT_LT(rule.letter, 3);
        // Packing the unpacked fields must give back the same bytes, which shows that the two
        // functions agree on the layout and that no bit is lost.
        const utz_rule_packed_t repacked = utz::rule_pack(rule);
        EXPECT_EQ(std::memcmp(&repacked, &utz_zone_rules[i], sizeof(repacked)), 0);
    }
}

TEST(UtzPackedTables, RuleDaysFollowTheirKind) {
    // Rule 6 is the European spring change: last Sunday of March at 01:00 UTC.
    const utz::utz_rule_t spring = utz::rule_unpack(utz_zone_rules[6], 2026);
    EXPECT_EQ(spring.datetime.date.month, 3);
    // 31 March 2026 is a Tuesday, so the last Sunday is the 29th.
    EXPECT_EQ(spring.datetime.date.dayofmonth, 29);
    EXPECT_EQ(spring.datetime.date.dayofweek, UTZ_SUNDAY);
    EXPECT_EQ(spring.datetime.time.hour, 1);
    EXPECT_FALSE(spring.is_local_time);

    // A time of 24:00 or later and a day past the month's end carry into the next days.
    const utz_rule_packed_t late = utz::rule_pack(utz::RuleFields{
        .from_year = 26, .to_year = 26, .on_dayofweek = UTZ_SUNDAY, .on_dayofmonth = 30,
        .at_is_local_time = true, .at_hours = 24, .at_inc_minutes = 2, .letter = 1, .in_month = 4,
        .offset_hours = 1,
    });
    // 30 April 2026 is a Thursday, so the first Sunday from there is 3 May. Two increments come
    // back as 30 minutes, and 24:30 on that Sunday is 00:30 on Monday.
    const utz::utz_rule_t unpacked = utz::rule_unpack(late, 2026);
    EXPECT_EQ(unpacked.datetime.date.month, 5);
    EXPECT_EQ(unpacked.datetime.date.dayofmonth, 4); // Sunday 3 May, then 24:30
    EXPECT_EQ(unpacked.datetime.date.dayofweek, UTZ_MONDAY);
    EXPECT_EQ(unpacked.datetime.time.hour, 0);
    EXPECT_EQ(unpacked.datetime.time.minute, 30);
    EXPECT_STREQ(unpacked.letters, "S");
}

TEST(UtzZoneDeathTest, MisuseStopsTheSystem) {
    utz_zone_t zone{};
    EXPECT_DEATH(utz_get_zone_by_name(nullptr, &zone), "NULL");
    // The literal has the right spelling but is not a pointer into the name table, and that is
    // what the function goes by.
    EXPECT_DEATH(utz_next_zone_name("Berlin"), "not a zone name");
}

} // namespace
