// Zone lookup, rule unpacking and the offset in force at a UTC date-time.

#include "utz.h"
#include "utz_private.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace utz {

// Being noreturn, it lets utz_next_zone_name end without a return value.
void crash(const char* message) {
    std::fprintf(stderr, "utz: %s\n", message);
    std::abort();
}

// Both ends are inclusive. A year outside 2000..2255 matches no rule, which leaves the zone at its
// standard offset.
bool rule_covers_year(const utz_rule_packed_t& rule, uint16_t year) {
    if(year < kRuleYearBase || year > kRuleYearLast) return false;
    const RuleFields f = rule_fields(rule);
    const int after_base = year - kRuleYearBase;
    return after_base >= f.from_year && after_base <= f.to_year;
}

utz_rule_t rule_unpack(const utz_rule_packed_t& rule, uint16_t year) {
    const RuleFields f = rule_fields(rule);
    uint8_t day = f.on_dayofmonth;
    if(f.on_dayofweek != 0) {
        if(f.on_dayofmonth == 0) {
            const uint8_t last = days_in_month(year, f.in_month);
            // Steps back from the month's last day: 31 October 2025 is a Friday, five days after a
            // Sunday, so the last Sunday is the 26th.
            day = static_cast<uint8_t>(last - utz_next_dayofweek_offset(f.on_dayofweek, utz_dayofweek(year, f.in_month, last)));
        } else {
            // Steps forward instead, so the arguments are swapped: 8 March 2025 is a Saturday, one
            // day before the Sunday wanted, which gives the 9th.
            day += utz_next_dayofweek_offset(utz_dayofweek(year, f.in_month, day), f.on_dayofweek);
        }
    }
    // Counted from the first of the month so that a day past the month's end, or a time of
    // 24:00 or later, carries into the following days.
    utz_datetime_t start{utz_date_init(year, f.in_month, 1), utz_time_t{0, 0, 0}};
    add_minutes(start, (day - 1) * 24 * 60 + f.at_hours * 60 + f.at_inc_minutes * 15);
    return utz_rule_t{
        .datetime = start,
        .is_local_time = f.at_is_local_time,
        .letters = f.letter < std::size(kLetters) ? kLetters[f.letter] : "",
        .offset_hours = f.offset_hours,
    };
}

namespace {

constexpr size_t kSlots = kMaxRulesPerYear + 1;

// One zone's rules unpacked for one year. Slot 0 holds the rule carried over from the year
// before; an empty slot has no letters.
struct RuleCache {
    // Compared as part of the cache key and not read through. Zones with the same rule set, such
    // as Berlin and London, share the cached year.
    const utz_rule_packed_t* rules = nullptr;
    uint8_t rules_len = 0;
    uint16_t year = 0;
    std::array<utz_rule_t, kSlots> slots{};
};

// Per thread, so that concurrent callers asking for different zones never see each other's
// rules and need no lock.
thread_local RuleCache t_cache;

void cache_fill(RuleCache& cache, const utz_zone_t& zone, uint16_t year) {
    cache.rules = zone.rules;
    cache.rules_len = zone.rules_len;
    cache.year = year;
    // Clears the letters of all slots, since a null there marks the end of the rules in use.
    cache.slots = {};
    size_t used = 0;
    // Rules beyond the fourth that cover the year are ignored, which keeps slot 0 and the array
    // bound intact.
    for(size_t i = 0; i < zone.rules_len && used < kMaxRulesPerYear; i++) {
        if(rule_covers_year(zone.rules[i], year)) cache.slots[1 + used++] = rule_unpack(zone.rules[i], year);
    }
    if(used == 0) return;
    const utz_rule_t* latest = &cache.slots[1];
    for(size_t i = 2; i <= used; i++) {
        // On equal starts the later row wins.
        if(utz_udatetime_cmp(&cache.slots[i].datetime, &latest->datetime) >= 0) latest = &cache.slots[i];
    }
    // The year's last rule stands in for the one in force on 1 January. For Sydney that is the
    // October rule, so January begins with one added hour and the letter D.
    cache.slots[0] = *latest;
    cache.slots[0].datetime = utz_datetime_t{utz_date_init(year, 1, 1), utz_time_t{0, 0, 0}};
}

const utz_rule_t* active_rule(const RuleCache& cache, const utz_datetime_t& utc, const utz_datetime_t& local_standard) {
    // Applies when all slots are filled and have started; otherwise the loop sets the slot before
    // the first empty or future one.
    size_t taken = kSlots - 1;
    for(size_t i = 1; i < kSlots; i++) {
        const utz_rule_t& rule = cache.slots[i];
        const utz_datetime_t& now = rule.is_local_time ? local_standard : utc;
        // A rule counts from the exact moment it starts. Slot 0 is not compared, so a local time
        // still in the previous year also gets the carried-over rule.
        if(rule.letters == nullptr || utz_udatetime_cmp(&rule.datetime, &now) > 0) {
            taken = i - 1;
            break;
        }
    }
    const utz_rule_t* rule = &cache.slots[taken];
    return rule->letters != nullptr ? rule : nullptr;
}

// A pool pattern of exactly "%s" is followed by the standard and the daylight-saving name.
bool is_name_pair(const char* pattern) {
    // Only a pattern inside the pool is known to have names behind it.
    const bool in_pool = pattern >= utz_zone_abrevs && pattern < utz_zone_abrevs + utz_zone_abrevs_size;
    return in_pool && std::strcmp(pattern, "%s") == 0;
}

const char* letters_of(const utz_zone_t& zone, const utz_rule_t* rule) {
    if(is_name_pair(zone.abrev_formatter)) {
        // Skips "%s" and its NUL to reach "GMT"; the summer name follows one NUL later.
        const char* standard = zone.abrev_formatter + 3;
        const bool summer = rule != nullptr && rule->offset_hours > 0;
        return summer ? standard + std::strlen(standard) + 1 : standard;
    }
    return rule != nullptr ? rule->letters : "";
}

const char* next_name(const char* name) {
    // Skips the NUL and the index byte together, so an index of 0 does not end the list.
    const char* next = name + std::strlen(name) + 2;
    return *next != '\0' ? next : nullptr;
}

} // namespace
} // namespace utz

extern "C" {

// Matches the exact spelling, case included. When nothing matches, it returns false and leaves the
// output untouched.
bool utz_get_zone_by_name(const char* name, utz_zone_t* zone) {
    if(name == nullptr || zone == nullptr) utz::crash("utz_get_zone_by_name: NULL argument");
    for(const char* candidate = utz_zone_names; candidate != nullptr; candidate = utz::next_name(candidate)) {
        if(std::strcmp(candidate, name) != 0) continue;
        const auto defn = static_cast<uint8_t>(candidate[std::strlen(candidate) + 1]);
        if(defn >= utz_num_zone_defns) utz::crash("utz_get_zone_by_name: broken zone table");
        *zone = utz::zone_unpack(candidate, utz_zone_defns + defn, utz_zone_rules, utz_zone_abrevs);
        return true;
    }
    return false;
}

const char* utz_next_zone_name(const char* prev) {
    for(const char* name = utz_zone_names; name != nullptr; name = utz::next_name(name)) {
        // Compares addresses, not text, so a copy of a name ends in the crash below, as does NULL.
        // The last name gives NULL.
        if(name == prev) return utz::next_name(name);
    }
    utz::crash("utz_next_zone_name: not a zone name");
}

const char* utz_get_current_offset(const utz_zone_t* zone, const utz_datetime_t* utc, utz_offset_t* offset) {
    if(zone == nullptr || utc == nullptr || offset == nullptr) utz::crash("utz_get_current_offset: NULL argument");
    *offset = zone->offset;
    if(zone->rules_len == 0) return utz::letters_of(*zone, nullptr);

    utz::RuleCache& cache = utz::t_cache;
    // Only the UTC year selects the rules, even when the local date is already in another year.
    if(cache.rules != zone->rules || cache.rules_len != zone->rules_len || cache.year != utc->date.year) {
        utz::cache_fill(cache, *zone, utc->date.year);
    }
    utz_datetime_t local_standard = *utc;
    // Rules in local time are written in standard time, so the summer hour must not be added
    // before comparing.
    utz::add_minutes(local_standard, utz::offset_minutes(zone->offset));

    const utz::utz_rule_t* rule = utz::active_rule(cache, *utc, local_standard);
    // Only the hours change: St Johns is held as -4 hours plus 30 minutes and becomes -3 plus 30,
    // which is -2:30.
    if(rule != nullptr) offset->hours = static_cast<int8_t>(offset->hours + rule->offset_hours);
    return utz::letters_of(*zone, rule);
}

} // extern "C"
