// The zone list: every built-in zone once, sorted by offset then name, with the rule in force at
// the instant asked for; single-zone look-ups and abbreviations.

#include <toolbox/tzutil.h>

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// The time is fixed at 12:00:00, so instants made here differ only by their date.
DateTime utc(uint16_t year, uint8_t month, uint8_t day) {
    DateTime dt = {};
    dt.date = utz_date_init(year, month, day);
    dt.time = {12, 0, 0};
    return dt;
}

// Puts an offset on one scale for comparing: 5 hours 30 gives 330, and -3 hours -30 gives -210.
int minutes(const utz_offset_t& offset) {
    return offset.hours * 60 + offset.minutes;
}

TEST(Tzutil, ZoneListIsCompleteAndSorted) {
    const DateTime dt = utc(2026, 7, 1);
    const TzutilTzInfoList list = tzutil_compile_zone_list(&dt);
    // Pins the size of the built-in table, so a zone added or removed there needs this number
    // changed too.
    ASSERT_EQ(list.count, 113u);
    ASSERT_EQ(list.count, utz_num_zone_names);

    std::set<std::string> names;
    for(size_t i = 0; i < list.count; i++) {
        names.insert(list.entries[i].name);
        if(i == 0) {
            continue;
        }
        const TzutilTzInfo& prev = list.entries[i - 1];
        const TzutilTzInfo& cur = list.entries[i];
        // Comparing neighbours is enough to prove the whole order. Within one offset the names
        // must rise strictly.
        ASSERT_LE(minutes(prev.offset), minutes(cur.offset)) << prev.name << " / " << cur.name;
        if(minutes(prev.offset) == minutes(cur.offset)) {
            EXPECT_LT(std::strcmp(prev.name, cur.name), 0) << prev.name << " / " << cur.name;
        }
    }
    // The set drops repeated names, so equal sizes mean that no zone is listed twice.
    EXPECT_EQ(names.size(), list.count);
    EXPECT_LT(minutes(list.entries[0].offset), 0);
    EXPECT_GT(minutes(list.entries[list.count - 1].offset), 0);
    tzutil_info_list_free(&list);
}

TEST(Tzutil, SummerTimeMovesAZoneInTheList) {
    // Berlin is one hour ahead of UTC in winter and two in summer.
    for(const auto& [dt, expected] : {std::pair{utc(2026, 1, 15), 60}, std::pair{utc(2026, 7, 15), 120}}) {
        const TzutilTzInfoList list = tzutil_compile_zone_list(&dt);
        bool found = false;
        for(size_t i = 0; i < list.count; i++) {
            if(std::strcmp(list.entries[i].name, "Berlin") == 0) {
                EXPECT_EQ(minutes(list.entries[i].offset), expected);
                // Without this flag a list that lacks the zone would pass, as the comparison above
                // would never run.
                found = true;
            }
        }
        EXPECT_TRUE(found);
        tzutil_info_list_free(&list);
    }
}

TEST(Tzutil, InfoAndAbbreviation) {
    // The same zone in January and July shows that offset and abbreviation both follow the
    // instant.
    struct Case {
        const char* name;
        DateTime dt;
        int offset_minutes;
        const char* abbreviation;
    };
    const Case cases[] = {
        {"Berlin", utc(2026, 1, 15), 60, "CET"},
        {"Berlin", utc(2026, 7, 15), 120, "CEST"},
        {"London", utc(2026, 1, 15), 0, "GMT"},
        {"London", utc(2026, 7, 15), 60, "BST"},
    };
    for(const Case& c : cases) {
        TzutilTzInfo info = {};
        ASSERT_TRUE(tzutil_get_info_by_name(c.name, &c.dt, &info)) << c.name;
        EXPECT_STREQ(info.name, c.name);
        EXPECT_EQ(minutes(info.offset), c.offset_minutes) << c.name;
        char abbreviation[16];
        tzutil_get_abbr(&info, abbreviation, sizeof(abbreviation));
        EXPECT_STREQ(abbreviation, c.abbreviation) << c.name;
    }

    // Filled with markers, so a failed look-up that wrote to the record would show. The second
    // name fails only by its lower-case b.
    TzutilTzInfo untouched = {"x", "y", "z", {7, 7}};
    const DateTime dt = utc(2026, 1, 15);
    EXPECT_FALSE(tzutil_get_info_by_name("Nowhere/City", &dt, &untouched));
    EXPECT_FALSE(tzutil_get_info_by_name("berlin", &dt, &untouched));
    EXPECT_STREQ(untouched.name, "x");

    // The abbreviation is cut to the buffer.
    TzutilTzInfo info = {};
    ASSERT_TRUE(tzutil_get_info_by_name("Berlin", &cases[1].dt, &info));
    // Room for two letters and the terminator, so "CEST" in July becomes "CE".
    char small[3];
    tzutil_get_abbr(&info, small, sizeof(small));
    EXPECT_STREQ(small, "CE");
}

} // namespace
