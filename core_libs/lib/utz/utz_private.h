#pragma once

// Internals of the time-zone module shared by its own files and its tests.
//
// Packed formats (all little-endian bytes):
//
// Zone definition, 6 bytes:
//   0  int8   standard offset in 15-minute steps
//   1  uint8  index of the first rule in utz_zone_rules
//   2  uint8  number of rules
//   3         pad (0)
//   4  uint16 byte offset of the abbreviation pattern in utz_zone_abrevs
//
// Rule, 5 bytes:
//   0  first year - 2000          1  last year - 2000
//   2  bits 0-2 weekday (0 = the fixed day itself, 1..7 Monday..Sunday),
//      bits 3-7 day of month (with a weekday: the first such weekday on or after this day;
//      0 with a weekday: the last such weekday of the month)
//   3  bit 0 time is local standard time (else UTC), bits 1-5 hours (may reach 24 or more:
//      the time carries into the next day), bits 6-7 further 15-minute steps
//   4  bits 0-1 letters (index into "", "S", "D"), bits 2-5 month, bits 6-7 added hours
//
// Abbreviation pool: NUL-terminated printf patterns. A pattern that is exactly "%s" is followed
// by two more strings, the standard and the daylight-saving abbreviation, for zones whose two
// abbreviations cannot be written as one pattern with letters (London's "GMT" and "BST").

#include "utz.h"

#include <cstddef>
#include <cstdint>

namespace utz {

inline constexpr int kRuleYearBase = 2000;
inline constexpr int kRuleYearLast = 2255;
inline constexpr size_t kMaxNameLength = 16;
// Rules of one zone that can be in force in one year; the cache has one more slot for the rule
// carried over from the year before.
inline constexpr size_t kMaxRulesPerYear = 4;

inline constexpr const char* kLetters[] = {"", "S", "D"};

struct RuleFields {
    uint8_t from_year; // years after 2000
    uint8_t to_year;
    uint8_t on_dayofweek; // 0 fixed day, 1..7
    uint8_t on_dayofmonth; // 0 with a weekday: last
    bool at_is_local_time;
    uint8_t at_hours;
    uint8_t at_inc_minutes; // 15-minute steps
    uint8_t letter; // index into kLetters
    uint8_t in_month;
    uint8_t offset_hours;
};

constexpr RuleFields rule_fields(const utz_rule_packed_t& rule) {
    const uint8_t* b = rule.bytes;
    return RuleFields{
        .from_year = b[0],
        .to_year = b[1],
        .on_dayofweek = static_cast<uint8_t>(b[2] & 0x07),
        .on_dayofmonth = static_cast<uint8_t>(b[2] >> 3),
        .at_is_local_time = (b[3] & 0x01) != 0,
        .at_hours = static_cast<uint8_t>((b[3] >> 1) & 0x1F),
        .at_inc_minutes = static_cast<uint8_t>(b[3] >> 6),
        .letter = static_cast<uint8_t>(b[4] & 0x03),
        .in_month = static_cast<uint8_t>((b[4] >> 2) & 0x0F),
        .offset_hours = static_cast<uint8_t>(b[4] >> 6),
    };
}

constexpr utz_rule_packed_t rule_pack(const RuleFields& f) {
    return utz_rule_packed_t{{
        f.from_year,
        f.to_year,
        static_cast<uint8_t>(f.on_dayofweek | (f.on_dayofmonth << 3)),
        static_cast<uint8_t>((f.at_is_local_time ? 1 : 0) | (f.at_hours << 1) | (f.at_inc_minutes << 6)),
        static_cast<uint8_t>(f.letter | (f.in_month << 2) | (f.offset_hours << 6)),
    }};
}

struct ZoneFields {
    int8_t offset_inc_minutes;
    uint8_t rules_idx;
    uint8_t rules_len;
    uint16_t abrev_formatter;
};

constexpr ZoneFields zone_fields(const utz_zone_packed_t& zone) {
    const uint8_t* b = zone.bytes;
    return ZoneFields{
        .offset_inc_minutes = static_cast<int8_t>(b[0]),
        .rules_idx = b[1],
        .rules_len = b[2],
        .abrev_formatter = static_cast<uint16_t>(b[4] | (b[5] << 8)),
    };
}

constexpr utz_zone_packed_t zone_pack(const ZoneFields& f) {
    return utz_zone_packed_t{{
        static_cast<uint8_t>(f.offset_inc_minutes),
        f.rules_idx,
        f.rules_len,
        0,
        static_cast<uint8_t>(f.abrev_formatter & 0xFF),
        static_cast<uint8_t>(f.abrev_formatter >> 8),
    }};
}

// 15-minute steps to an offset whose minutes stay positive.
constexpr utz_offset_t offset_from_steps(int steps) {
    int hours = steps / 4;
    int minutes = (steps % 4) * 15;
    if(minutes < 0) {
        hours -= 1;
        minutes += 60;
    }
    return utz_offset_t{static_cast<uint8_t>(minutes), static_cast<int8_t>(hours)};
}

constexpr int offset_minutes(const utz_offset_t& offset) {
    return offset.hours * 60 + offset.minutes;
}

// The zone named `name` whose packed definition is `src`, with its rules and pattern resolved
// against the given tables (the data file uses it at compile time for the default zone).
constexpr utz_zone_t zone_unpack(
    const char* name,
    const utz_zone_packed_t* src,
    const utz_rule_packed_t* rules,
    const char* abrevs) {
    const ZoneFields f = zone_fields(*src);
    return utz_zone_t{
        .name = name,
        .offset = offset_from_steps(f.offset_inc_minutes),
        .rules = rules + f.rules_idx,
        .rules_len = f.rules_len,
        .abrev_formatter = abrevs + f.abrev_formatter,
        .src = src,
    };
}

// A rule unpacked for one year.
struct utz_rule_t {
    utz_datetime_t datetime; // when it starts; UTC or local standard time
    bool is_local_time;
    const char* letters;
    uint8_t offset_hours;
};

// Days in the month, 0 for a month outside 1..12.
uint8_t days_in_month(uint16_t year, uint8_t month);

// Moves `dt` by any number of minutes; the date and its day of week follow.
void add_minutes(utz_datetime_t& dt, int32_t minutes);

// The rule's start in `year` (2000..2255), with the time carried into the date.
utz_rule_t rule_unpack(const utz_rule_packed_t& rule, uint16_t year);

bool rule_covers_year(const utz_rule_packed_t& rule, uint16_t year);

// Until the runtime's crash routine is linked in, misuse aborts the process.
[[noreturn]] void crash(const char* message);

} // namespace utz

// The packed tables besides the names; sizes in entries (bytes for the pool and the names).
extern "C" {
extern const utz_zone_packed_t* const utz_zone_defns;
extern const uint8_t utz_num_zone_defns;
extern const utz_rule_packed_t* const utz_zone_rules;
extern const uint8_t utz_num_zone_rules;
extern const char* const utz_zone_abrevs;
extern const uint16_t utz_zone_abrevs_size;
extern const uint16_t utz_zone_names_size;
}
