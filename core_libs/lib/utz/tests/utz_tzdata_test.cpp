// Compares every place of the built-in zone table with the system's tz database (Debian's
// tzdata, read through glibc) from 2026 to 2037: the UTC offset, whether daylight saving time
// is on and, where tzdata has a lettered one, the abbreviation. Probed at every change that
// either side knows of, one second before, at and after it, and on the first of every month.

#include "utz.h"
#include "utz_private.h"

#include "utz_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The name must match the table's spelling exactly, because it is the lookup key; tz_id is a path
// below kZoneinfo. Several places may share one tz_id, as Boston and Miami do.
struct Place {
    const char* name;
    const char* tz_id;
};

// Each place of the table and the tz database zone that keeps its time today.
constexpr Place kPlaces[] = {
    {"Adelaide", "Australia/Adelaide"},
    {"Almaty", "Asia/Almaty"},
    {"Amman", "Asia/Amman"},
    {"Amsterdam", "Europe/Amsterdam"},
    {"Anchorage", "America/Anchorage"},
    {"Ankara", "Europe/Istanbul"},
    {"Ashgabat", "Asia/Ashgabat"},
    {"Athens", "Europe/Athens"},
    {"Atlanta", "America/New_York"},
    {"Auckland", "Pacific/Auckland"},
    {"Azores", "Atlantic/Azores"},
    {"Baghdad", "Asia/Baghdad"},
    {"Baku", "Asia/Baku"},
    {"Bangkok", "Asia/Bangkok"},
    {"Barbados", "America/Barbados"},
    {"Beijing", "Asia/Shanghai"},
    {"Beirut", "Asia/Beirut"},
    {"Belgrade", "Europe/Belgrade"},
    {"Belo Horizonte", "America/Sao_Paulo"},
    {"Berlin", "Europe/Berlin"},
    {"Bishkek", "Asia/Bishkek"},
    {"Bogota", "America/Bogota"},
    {"Boston", "America/New_York"},
    {"Brazzaville", "Africa/Brazzaville"},
    {"Brisbane", "Australia/Brisbane"},
    {"Brussels", "Europe/Brussels"},
    {"Buenos Aires", "America/Argentina/Buenos_Aires"},
    {"Cairo", "Africa/Cairo"},
    {"Cape Verde", "Atlantic/Cape_Verde"},
    {"Caracas", "America/Caracas"},
    {"Casablanca", "Africa/Casablanca"},
    {"Chicago", "America/Chicago"},
    {"Chihuahua", "America/Chihuahua"},
    {"Colombo", "Asia/Colombo"},
    {"Costa Rica", "America/Costa_Rica"},
    {"Darwin", "Australia/Darwin"},
    {"Delhi", "Asia/Kolkata"},
    {"Denver", "America/Denver"},
    {"Dubai", "Asia/Dubai"},
    {"Dushanbe", "Asia/Dushanbe"},
    {"Fiji", "Pacific/Fiji"},
    {"Godthab", "America/Nuuk"},
    {"Guadalajara", "America/Mexico_City"},
    {"Guam", "Pacific/Guam"},
    {"Halifax", "America/Halifax"},
    {"Harare", "Africa/Harare"},
    {"Helsinki", "Europe/Helsinki"},
    {"Hobart", "Australia/Hobart"},
    {"Hong Kong", "Asia/Hong_Kong"},
    {"Honolulu", "Pacific/Honolulu"},
    {"Houston", "America/Chicago"},
    {"Inland Empire", "America/Los_Angeles"},
    {"Irkutsk", "Asia/Irkutsk"},
    {"Istanbul", "Europe/Istanbul"},
    {"Jakarta", "Asia/Jakarta"},
    {"Jerusalem", "Asia/Jerusalem"},
    {"Kabul", "Asia/Kabul"},
    {"Kaliningrad", "Europe/Kaliningrad"},
    {"Karachi", "Asia/Karachi"},
    {"Katmandu", "Asia/Kathmandu"},
    {"Kiev", "Europe/Kyiv"},
    {"Krasnoyarsk", "Asia/Krasnoyarsk"},
    {"Kuala Lumpur", "Asia/Kuala_Lumpur"},
    {"Kuwait", "Asia/Kuwait"},
    {"Lahore", "Asia/Karachi"},
    {"London", "Europe/London"},
    {"Los Angeles", "America/Los_Angeles"},
    {"Madrid", "Europe/Madrid"},
    {"Magadan", "Asia/Magadan"},
    {"Majuro", "Pacific/Majuro"},
    {"Manaus", "America/Manaus"},
    {"Mexico City", "America/Mexico_City"},
    {"Miami", "America/New_York"},
    {"Midway", "Pacific/Midway"},
    {"Milan", "Europe/Rome"},
    {"Minsk", "Europe/Minsk"},
    {"Montevideo", "America/Montevideo"},
    {"Moscow", "Europe/Moscow"},
    {"Nairobi", "Africa/Nairobi"},
    {"New York", "America/New_York"},
    {"Novosibirsk", "Asia/Novosibirsk"},
    {"Omsk", "Asia/Omsk"},
    {"Perth", "Australia/Perth"},
    {"Philadelphia", "America/New_York"},
    {"Phoenix", "America/Phoenix"},
    {"Rangoon", "Asia/Yangon"},
    {"Regina", "America/Regina"},
    {"Rio de Janeiro", "America/Sao_Paulo"},
    {"Rome", "Europe/Rome"},
    {"Samara", "Europe/Samara"},
    {"San Francisco", "America/Los_Angeles"},
    {"Santiago", "America/Santiago"},
    {"Sao Paulo", "America/Sao_Paulo"},
    {"Sarajevo", "Europe/Sarajevo"},
    {"Seoul", "Asia/Seoul"},
    {"South Georgia", "Atlantic/South_Georgia"},
    {"St Johns", "America/St_Johns"},
    {"Sydney", "Australia/Sydney"},
    {"Taipei", "Asia/Taipei"},
    {"Tbilisi", "Asia/Tbilisi"},
    {"Tehran", "Asia/Tehran"},
    {"Tijuana", "America/Tijuana"},
    {"Tokyo", "Asia/Tokyo"},
    {"Tongatapu", "Pacific/Tongatapu"},
    {"Ulaanbaatar", "Asia/Ulaanbaatar"},
    {"Universal", "Etc/UTC"},
    {"Vladivostok", "Asia/Vladivostok"},
    {"Washington, D.C.", "America/New_York"},
    {"Windhoek", "Africa/Windhoek"},
    {"Yakutsk", "Asia/Yakutsk"},
    {"Yekaterinburg", "Asia/Yekaterinburg"},
    {"Yerevan", "Asia/Yerevan"},
    {"Zhengzhou", "Asia/Shanghai"},
};

// Rules the packed format cannot express. While tzdata gives the place this UTC offset the
// place is not compared.
struct Inexpressible {
    const char* name;
    // Seconds, compared directly with tm_gmtoff, so a value in minutes would never match.
    long tzdata_utc_offset;
    const char* why;
};

// Each entry must exclude at least one instant, or the comparison test fails. An entry that has
// outlived its reason therefore shows up.
constexpr Inexpressible kInexpressible[] = {
    {"Casablanca", 0, "Morocco goes back to +00 during Ramadan, which follows the lunar calendar"},
};

// Both years are included: the scan runs from the start of 2026 up to, but not including, the
// start of 2038.
constexpr int kFirstYear = 2026;
constexpr int kLastYear = 2037;
constexpr char kZoneinfo[] = "/usr/share/zoneinfo/";

// The common form both sides are reduced to before they are compared, so same() needs no knowledge
// of where a value came from.
struct Local {
    long utc_offset; // seconds
    bool dst;
    std::string abbreviation;
};

// glibc keeps one zone for the whole process, so the comparison runs on this one thread and
// puts TZ back when it is done.
class Tzdata {
public:
    explicit Tzdata(const std::string& tz_id) {
        // Copied into a string at once, because the pointer from getenv may not survive the setenv
        // below. An unset TZ leaves saved_ empty, which the destructor tells apart from a TZ set
        // to "".
        if(const char* tz = std::getenv("TZ")) saved_ = tz;
        // A full path makes glibc read exactly this file. The setting only takes hold with the
        // tzset that follows.
        setenv("TZ", (kZoneinfo + tz_id).c_str(), 1);
        tzset();
    }

    ~Tzdata() {
        if(saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            // Removing the variable differs from setting it to "": glibc reads an empty TZ as UTC,
            // but an unset one as the system's default zone.
            unsetenv("TZ");
        }
        tzset();
    }

    // A copy would restore TZ a second time, possibly while another object has its own zone set.
    Tzdata(const Tzdata&) = delete;
    Tzdata& operator=(const Tzdata&) = delete;

    Local at(time_t t) const {
        // localtime_r converts with whatever zone the process has now, so the answer belongs to
        // tz_id only while this is the one live Tzdata object.
        std::tm tm{};
        localtime_r(&t, &tm);
        // tm_isdst is negative when the state is unknown, which counts as no daylight saving. The
        // name is copied because tm_zone points into storage of the C library that a later tzset
        // may change.
        return Local{tm.tm_gmtoff, tm.tm_isdst > 0, tm.tm_zone != nullptr ? tm.tm_zone : ""};
    }

private:
    std::optional<std::string> saved_;
};

// All three fields count, so a change of abbreviation or of the daylight-saving flag is a change
// even when the offset stays.
bool same(const Local& a, const Local& b) {
    return a.utc_offset == b.utc_offset && a.dst == b.dst && a.abbreviation == b.abbreviation;
}

time_t year_start(int year) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    // The day of the month starts at 1; a 0 would mean the last day of December before. The month
    // stays 0, which is January.
    tm.tm_mday = 1;
    return timegm(&tm);
}

// The first second of every change of tzdata's local time in [from, to). No zone changes twice
// within the scan step.
std::vector<time_t> tzdata_changes(const Tzdata& tz, time_t from, time_t to) {
    // Walks in steps of three hours and halves the step in which the local time differs. Two
    // changes inside one step could cancel out or merge into one, so the step must stay shorter
    // than the gap between changes.
    constexpr time_t kStep = 3 * 3600;
    std::vector<time_t> changes;
    Local before = tz.at(from);
    // The bound runs one step past the end so that the last stretch before it is covered too. A
    // change at or after the end can therefore be returned, and the caller drops it.
    for(time_t t = from + kStep; t < to + kStep; t += kStep) {
        const Local now = tz.at(t);
        if(same(now, before)) continue;
        time_t unchanged = t - kStep;
        time_t changed = t;
        // The state at unchanged still equals before and the state at changed does not. When the
        // two are one second apart, changed is the first second of the new state; 10800 seconds
        // take at most 14 halvings.
        while(changed - unchanged > 1) {
            const time_t middle = unchanged + (changed - unchanged) / 2;
            if(same(tz.at(middle), before)) {
                unchanged = middle;
            } else {
                changed = middle;
            }
        }
        changes.push_back(changed);
        before = now;
    }
    return changes;
}

// The instants at which the table's own rules start, from the first to the last year.
std::vector<time_t> table_changes(const utz_zone_t& zone) {
    // The result is ordered by year and then by rule index, not by time, and may hold duplicates.
    // The caller's set sorts and merges them.
    std::vector<time_t> changes;
    for(int year = kFirstYear; year <= kLastYear; year++) {
        for(uint8_t i = 0; i < zone.rules_len; i++) {
            // A rule spans a range of years, so each one is unpacked anew for every year it
            // covers: its weekday falls on another date each time.
            if(!utz::rule_covers_year(zone.rules[i], static_cast<uint16_t>(year))) continue;
            const utz::utz_rule_t rule = utz::rule_unpack(zone.rules[i], static_cast<uint16_t>(year));
            std::tm tm{};
            tm.tm_year = rule.datetime.date.year - 1900;
            tm.tm_mon = rule.datetime.date.month - 1;
            tm.tm_mday = rule.datetime.date.dayofmonth;
            tm.tm_hour = rule.datetime.time.hour;
            tm.tm_min = rule.datetime.time.minute;
            const time_t start = timegm(&tm);
            // Local rule times are taken as standard time, so only the standard offset is removed,
            // even for a rule that ends summer time. At -300 minutes, 02:00 local becomes 07:00
            // UTC.
            changes.push_back(rule.is_local_time ? start - utz_test::minutes(zone.offset) * 60 : start);
        }
    }
    return changes;
}

Local table_at(const utz_zone_t& zone, time_t t) {
    // The table is asked in UTC, so the instant is split with gmtime_r, which does not depend on
    // the TZ that Tzdata has set.
    std::tm tm{};
    gmtime_r(&t, &tm);
    const utz_datetime_t utc = utz_test::utc(static_cast<uint16_t>(tm.tm_year + 1900), static_cast<uint8_t>(tm.tm_mon + 1),
                                             static_cast<uint8_t>(tm.tm_mday), static_cast<uint8_t>(tm.tm_hour),
                                             static_cast<uint8_t>(tm.tm_min), static_cast<uint8_t>(tm.tm_sec));
    utz_offset_t offset{};
    const char* letters = utz_get_current_offset(&zone, &utc, &offset);
    // The table's answer has no daylight-saving flag, so it is derived: any offset other than the
    // standard one counts as summer time.
    return Local{utz_test::minutes(offset) * 60L, utz_test::minutes(offset) != utz_test::minutes(zone.offset),
                 utz_test::abbreviation(zone, letters)};
}

// False for numeric names such as "+03", which tzdata uses where a zone has no lettered
// abbreviation. The empty text needs its own test because all_of is true for an empty range.
bool lettered(const std::string& abbreviation) {
    return !abbreviation.empty() &&
           std::all_of(abbreviation.begin(), abbreviation.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
}

// The match goes by tzdata's offset at the instant, not by date, so the place is compared again as
// soon as that offset ends. The returned pointer lies inside kInexpressible, and the caller
// derives the entry's index from it.
const Inexpressible* inexpressible_at(const Place& place, const Local& tzdata) {
    for(const Inexpressible& rule : kInexpressible) {
        if(std::strcmp(rule.name, place.name) == 0 && rule.tzdata_utc_offset == tzdata.utc_offset) return &rule;
    }
    return nullptr;
}

std::string describe(const Local& local) {
    std::ostringstream out;
    out << local.utc_offset / 60 << " min, " << (local.dst ? "dst" : "std") << ", \"" << local.abbreviation << "\"";
    return out.str();
}

class UtzTzdata : public testing::Test {
protected:
    // glibc silently falls back to UTC when it cannot read a zone file, so missing data would look
    // like wrong table entries. A failed assertion here keeps the test body from running.
    void SetUp() override {
        for(const char* probe : {"Europe/Berlin", "Etc/UTC"}) {
            std::ifstream file(std::string(kZoneinfo) + probe, std::ios::binary);
            char magic[4] = {};
            file.read(magic, sizeof(magic));
            // The stream is good only if all four bytes were read, so a shorter file fails before
            // its contents matter.
            ASSERT_TRUE(file && std::memcmp(magic, "TZif", 4) == 0)
                << kZoneinfo << probe << " is missing: install the tzdata package (scripts/setup.sh)";
        }
    }
};

TEST_F(UtzTzdata, PlacesListEveryZoneOfTheTableInOrder) {
    size_t i = 0;
    for(const char* name = utz_zone_names; name != nullptr; name = utz_next_zone_name(name), i++) {
        // Stops the test before kPlaces is read past its end when the table has more names than
        // the list. The count after the loop catches the opposite case.
        ASSERT_LT(i, std::size(kPlaces));
        EXPECT_STREQ(kPlaces[i].name, name);
    }
    EXPECT_EQ(i, std::size(kPlaces));
}

// For each place, collects the instants worth probing from both sides, then compares the two
// answers at each. Changes known to only one side are probed as well, so a missing or an extra
// rule is found.
TEST_F(UtzTzdata, EveryPlaceAgreesFrom2026To2037) {
    const time_t from = year_start(kFirstYear);
    const time_t to = year_start(kLastYear + 1);
    size_t probes = 0;
    std::vector<size_t> excluded(std::size(kInexpressible), 0);

    for(const Place& place : kPlaces) {
        SCOPED_TRACE(std::string(place.name) + " (" + place.tz_id + ")");
        utz_zone_t zone{};
        ASSERT_TRUE(utz_get_zone_by_name(place.name, &zone));
        std::ifstream file(std::string(kZoneinfo) + place.tz_id);
        ASSERT_TRUE(file.good()) << "no tzdata file for " << place.tz_id;
        // Lives for one pass of the loop, so TZ is restored before the next place sets its own.
        const Tzdata tz(place.tz_id);

        // Both sides usually name the same changes, and the set keeps each instant once, in order
        // of time.
        std::set<time_t> instants;
        for(int year = kFirstYear; year <= kLastYear; year++) {
            for(int month = 0; month < 12; month++) {
                std::tm tm{};
                tm.tm_year = year - 1900;
                tm.tm_mon = month;
                tm.tm_mday = 1;
                instants.insert(timegm(&tm));
            }
        }
        for(const auto& changes : {tzdata_changes(tz, from, to), table_changes(zone)}) {
            for(time_t change : changes) {
                for(time_t t : {change - 1, change, change + 1}) {
                    // A change exactly at the start would add the second before it, and one at the
                    // end lies outside the compared years.
                    if(t >= from && t < to) instants.insert(t);
                }
            }
        }

        int mismatches = 0;
        for(time_t t : instants) {
            const Local want = tz.at(t);
            // Tested before the probe is counted, so the printed total holds only instants that
            // were really compared.
            if(const Inexpressible* rule = inexpressible_at(place, want)) {
                excluded[static_cast<size_t>(rule - kInexpressible)]++;
                continue;
            }
            probes++;
            Local got = table_at(zone, t);
            // A numeric name has no counterpart in the table, so it is copied over and same() then
            // judges only the offset and the daylight-saving flag.
            if(!lettered(want.abbreviation)) got.abbreviation = want.abbreviation;
            // Every mismatch is counted but only the first four of a place are printed, so one
            // wrong rule does not flood the output.
            if(!same(got, want) && ++mismatches <= 4) {
                char when[32];
                std::tm tm{};
                gmtime_r(&t, &tm);
                std::strftime(when, sizeof(when), "%Y-%m-%d %H:%M:%S UTC", &tm);
                ADD_FAILURE() << when << ": table " << describe(got) << ", tzdata " << describe(want);
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
    for(size_t i = 0; i < std::size(kInexpressible); i++) {
        EXPECT_GT(excluded[i], 0u) << kInexpressible[i].name << " no longer needs its exclusion";
    }
    std::printf("compared %zu instants of %zu places\n", probes, std::size(kPlaces));
}

} // namespace
