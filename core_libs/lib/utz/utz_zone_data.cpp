// The built-in zone table, written as readable rows and packed at compile time into the byte
// tables the device carries. Rule sets follow the tz database's current rules (2025b) for the
// years they are written for; places whose law changed are described as they are now.

#include "utz_private.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using namespace std::string_view_literals;
using utz::RuleFields;

// Weekdays are numbered as the packed rule stores them: 0 keeps the fixed day of the month, 1 to 7
// run from Monday to Sunday. rule_unpack hands the values to the weekday helpers unchanged, so
// they cannot be renumbered here alone.
enum : uint8_t { kFixed = 0, kMon, kTue, kWed, kThu, kFri, kSat, kSun };
enum : uint8_t { kJan = 1, kFeb, kMar, kApr, kMay, kJun, kJul, kAug, kSep, kOct, kNov, kDec };
// Indexes into utz::kLetters, so the numbering must follow the order of that array.
enum : uint8_t { kNoLetters = 0, kLetterS = 1, kLetterD = 2 };
// Has the value 0, which is no real day, so rule_is_valid accepts it only together with a weekday.
constexpr uint8_t kLast = 0;
enum class At : bool { kUtc = false, kLocal = true };

// One rule as a readable row, which kRules turns into five bytes. The int years let rule_is_valid
// refuse a year that does not fit a byte before it is narrowed.
struct RuleSource {
    int from_year;
    int to_year;
    uint8_t month;
    uint8_t weekday;
    uint8_t day; // with a weekday: on or after this day; kLast: the last one of the month
    // Counted on the clock that the at field names, and never in daylight time: a change at 02:00
    // daylight time is written as hour 1 with kLocal.
    uint8_t hour;
    uint8_t minute;
    At at; // kLocal: local standard time
    // The total added to the standard offset while the rule is in force, not a step from the
    // previous rule, so a return to standard time has 0.
    uint8_t add_hours;
    uint8_t letters;
};

// Rules of one set are in the order their changes happen within a year.
constexpr RuleSource kRuleSource[] = {
    // 0 Australia (New South Wales, Victoria, South Australia)
    {2008, 2255, kApr, kSun, 1, 2, 0, At::kLocal, 0, kLetterS},
    {2008, 2255, kOct, kSun, 1, 2, 0, At::kLocal, 1, kLetterD},
    // 2 Tasmania
    {2008, 2255, kApr, kSun, 1, 2, 0, At::kLocal, 0, kLetterS},
    {2001, 2255, kOct, kSun, 1, 2, 0, At::kLocal, 1, kLetterD},
    // 4 United States and Canada: the autumn change is at 02:00 daylight time
    {2007, 2255, kMar, kSun, 8, 2, 0, At::kLocal, 1, kLetterD},
    {2007, 2255, kNov, kSun, 1, 1, 0, At::kLocal, 0, kLetterS},
    // 6 European Union
    {2000, 2255, kMar, kSun, kLast, 1, 0, At::kUtc, 1, kLetterS},
    {2000, 2255, kOct, kSun, kLast, 1, 0, At::kUtc, 0, kNoLetters},
    // 8 Chile
    {2023, 2255, kApr, kSun, 2, 3, 0, At::kUtc, 0, kNoLetters},
    {2023, 2255, kSep, kSun, 2, 4, 0, At::kUtc, 1, kLetterS},
    // 10 Egypt: back on summer time since 2023; it ends at 24:00 daylight time on the last Thursday
    {2023, 2255, kApr, kFri, kLast, 0, 0, At::kLocal, 1, kLetterS},
    {2023, 2255, kOct, kThu, kLast, 23, 0, At::kLocal, 0, kNoLetters},
    // 12 Lebanon: summer time ends at 00:00 daylight time on the last Sunday, which is 23:00
    // standard time on the Saturday before it
    {2000, 2255, kMar, kSun, kLast, 0, 0, At::kLocal, 1, kLetterS},
    {2000, 2255, kOct, kSat, 24, 23, 0, At::kLocal, 0, kNoLetters},
    // 14 New Zealand
    {2008, 2255, kApr, kSun, 1, 2, 0, At::kLocal, 0, kLetterS},
    {2007, 2255, kSep, kSun, kLast, 2, 0, At::kLocal, 1, kLetterD},
    // 16 Israel
    {2013, 2255, kMar, kFri, 23, 2, 0, At::kLocal, 1, kLetterD},
    {2013, 2255, kOct, kSun, kLast, 1, 0, At::kLocal, 0, kLetterS},
};

// A run of neighbouring rows in kRuleSource. The order of the rows matters because active_rule
// stops at the first rule that has not started yet.
struct RuleSet {
    uint8_t first;
    uint8_t count;
};

// A count of 0 makes utz_get_current_offset return the standard offset before it looks at a rule.
constexpr RuleSet kNoRules{0, 0};
// First row and number of rows, matching the numbers in the kRuleSource comments. Inserting a row
// there shifts the sets behind it, and tables_are_valid checks only that a set ends inside the
// table, not that it covers the intended rows.
constexpr RuleSet kAustralia{0, 2};
constexpr RuleSet kTasmania{2, 2};
constexpr RuleSet kNorthAmerica{4, 2};
constexpr RuleSet kEurope{6, 2};
constexpr RuleSet kChile{8, 2};
constexpr RuleSet kEgypt{10, 2};
constexpr RuleSet kLebanon{12, 2};
constexpr RuleSet kNewZealand{14, 2};
constexpr RuleSet kIsrael{16, 2};

struct ZoneSource {
    std::string_view name;
    int utc_minutes; // standard offset
    // London's pattern holds NUL characters, so its literal needs the sv suffix; a plain literal
    // would be cut at the first NUL.
    std::string_view abbreviation; // pattern; "%s" with two names for a standard/summer pair
    RuleSet rules;
};

// Minutes are passed as a positive number and follow the sign of the hours: hm(-3, 30) is -180 -
// 30 = -210, which is packed as -14 steps.
constexpr int hm(int hours, int minutes = 0) {
    return hours < 0 ? hours * 60 - minutes : hours * 60 + minutes;
}

// Alphabetical. Abbreviations that the tz database writes only as numbers keep their lettered
// names.
constexpr ZoneSource kZoneSource[] = {
    {"Adelaide", hm(9, 30), "AC%sT", kAustralia},
    {"Almaty", hm(5), "KZT", kNoRules},
    {"Amman", hm(3), "AST", kNoRules},
    {"Amsterdam", hm(1), "CE%sT", kEurope},
    {"Anchorage", hm(-9), "AK%sT", kNorthAmerica},
    {"Ankara", hm(3), "TRT", kNoRules},
    {"Ashgabat", hm(5), "TMT", kNoRules},
    {"Athens", hm(2), "EE%sT", kEurope},
    {"Atlanta", hm(-5), "E%sT", kNorthAmerica},
    {"Auckland", hm(12), "NZ%sT", kNewZealand},
    {"Azores", hm(-1), "AZO%sT", kEurope},
    {"Baghdad", hm(3), "AST", kNoRules},
    {"Baku", hm(4), "AZT", kNoRules},
    {"Bangkok", hm(7), "ICT", kNoRules},
    {"Barbados", hm(-4), "AST", kNoRules},
    {"Beijing", hm(8), "CST", kNoRules},
    {"Beirut", hm(2), "EE%sT", kLebanon},
    {"Belgrade", hm(1), "CE%sT", kEurope},
    {"Belo Horizonte", hm(-3), "BRT", kNoRules},
    {"Berlin", hm(1), "CE%sT", kEurope},
    {"Bishkek", hm(6), "KGT", kNoRules},
    {"Bogota", hm(-5), "COT", kNoRules},
    {"Boston", hm(-5), "E%sT", kNorthAmerica},
    {"Brazzaville", hm(1), "WAT", kNoRules},
    {"Brisbane", hm(10), "AEST", kNoRules},
    {"Brussels", hm(1), "CE%sT", kEurope},
    {"Buenos Aires", hm(-3), "ART", kNoRules},
    {"Cairo", hm(2), "EE%sT", kEgypt},
    {"Cape Verde", hm(-1), "CVT", kNoRules},
    {"Caracas", hm(-4), "VET", kNoRules},
    // Morocco moves back to +00 during Ramadan, which follows the lunar calendar.
    {"Casablanca", hm(1), "+01", kNoRules},
    {"Chicago", hm(-6), "C%sT", kNorthAmerica},
    {"Chihuahua", hm(-6), "CST", kNoRules},
    {"Colombo", hm(5, 30), "SLST", kNoRules},
    {"Costa Rica", hm(-6), "CST", kNoRules},
    {"Darwin", hm(9, 30), "ACST", kNoRules},
    {"Delhi", hm(5, 30), "IST", kNoRules},
    {"Denver", hm(-7), "M%sT", kNorthAmerica},
    {"Dubai", hm(4), "GST", kNoRules},
    {"Dushanbe", hm(5), "TJT", kNoRules},
    {"Fiji", hm(12), "FJT", kNoRules},
    {"Godthab", hm(-2), "WG%sT", kEurope},
    {"Guadalajara", hm(-6), "CST", kNoRules},
    {"Guam", hm(10), "ChST", kNoRules},
    {"Halifax", hm(-4), "A%sT", kNorthAmerica},
    {"Harare", hm(2), "CAT", kNoRules},
    {"Helsinki", hm(2), "EE%sT", kEurope},
    {"Hobart", hm(10), "AE%sT", kTasmania},
    {"Hong Kong", hm(8), "HKT", kNoRules},
    {"Honolulu", hm(-10), "HST", kNoRules},
    {"Houston", hm(-6), "C%sT", kNorthAmerica},
    {"Inland Empire", hm(-8), "P%sT", kNorthAmerica},
    {"Irkutsk", hm(8), "IRKT", kNoRules},
    {"Istanbul", hm(3), "TRT", kNoRules},
    {"Jakarta", hm(7), "WIB", kNoRules},
    {"Jerusalem", hm(2), "I%sT", kIsrael},
    {"Kabul", hm(4, 30), "AFT", kNoRules},
    {"Kaliningrad", hm(2), "EET", kNoRules},
    {"Karachi", hm(5), "PKT", kNoRules},
    {"Katmandu", hm(5, 45), "NPT", kNoRules},
    {"Kiev", hm(2), "EE%sT", kEurope},
    {"Krasnoyarsk", hm(7), "KRAT", kNoRules},
    {"Kuala Lumpur", hm(8), "MYT", kNoRules},
    {"Kuwait", hm(3), "AST", kNoRules},
    {"Lahore", hm(5), "PKT", kNoRules},
    {"London", hm(0), "%s\0GMT\0BST"sv, kEurope},
    {"Los Angeles", hm(-8), "P%sT", kNorthAmerica},
    {"Madrid", hm(1), "CE%sT", kEurope},
    {"Magadan", hm(11), "MAGT", kNoRules},
    {"Majuro", hm(12), "MHT", kNoRules},
    {"Manaus", hm(-4), "AMT", kNoRules},
    {"Mexico City", hm(-6), "CST", kNoRules},
    {"Miami", hm(-5), "E%sT", kNorthAmerica},
    {"Midway", hm(-11), "SST", kNoRules},
    {"Milan", hm(1), "CE%sT", kEurope},
    {"Minsk", hm(3), "MSK", kNoRules},
    {"Montevideo", hm(-3), "UYT", kNoRules},
    {"Moscow", hm(3), "MSK", kNoRules},
    {"Nairobi", hm(3), "EAT", kNoRules},
    {"New York", hm(-5), "E%sT", kNorthAmerica},
    {"Novosibirsk", hm(7), "KRAT", kNoRules},
    {"Omsk", hm(6), "OMST", kNoRules},
    {"Perth", hm(8), "AWST", kNoRules},
    {"Philadelphia", hm(-5), "E%sT", kNorthAmerica},
    {"Phoenix", hm(-7), "MST", kNoRules},
    {"Rangoon", hm(6, 30), "MMT", kNoRules},
    {"Regina", hm(-6), "CST", kNoRules},
    {"Rio de Janeiro", hm(-3), "BRT", kNoRules},
    {"Rome", hm(1), "CE%sT", kEurope},
    {"Samara", hm(4), "SAMT", kNoRules},
    {"San Francisco", hm(-8), "P%sT", kNorthAmerica},
    {"Santiago", hm(-4), "CL%sT", kChile},
    {"Sao Paulo", hm(-3), "BRT", kNoRules},
    {"Sarajevo", hm(1), "CE%sT", kEurope},
    {"Seoul", hm(9), "KST", kNoRules},
    {"South Georgia", hm(-2), "GST", kNoRules},
    {"St Johns", hm(-3, 30), "N%sT", kNorthAmerica},
    {"Sydney", hm(10), "AE%sT", kAustralia},
    {"Taipei", hm(8), "CST", kNoRules},
    {"Tbilisi", hm(4), "GET", kNoRules},
    {"Tehran", hm(3, 30), "IRST", kNoRules},
    {"Tijuana", hm(-8), "P%sT", kNorthAmerica},
    {"Tokyo", hm(9), "JST", kNoRules},
    {"Tongatapu", hm(13), "TOT", kNoRules},
    {"Ulaanbaatar", hm(8), "ULAT", kNoRules},
    {"Universal", hm(0), "UTC", kNoRules},
    {"Vladivostok", hm(10), "VLAT", kNoRules},
    {"Washington, D.C.", hm(-5), "E%sT", kNorthAmerica},
    {"Windhoek", hm(2), "CAT", kNoRules},
    {"Yakutsk", hm(9), "YAKT", kNoRules},
    {"Yekaterinburg", hm(5), "YEKT", kNoRules},
    {"Yerevan", hm(4), "AMT", kNoRules},
    {"Zhengzhou", hm(8), "CST", kNoRules},
};

constexpr size_t kNumZones = std::size(kZoneSource);
constexpr size_t kNumRules = std::size(kRuleSource);

// Consumers pass the pattern to printf: "%s" is the only conversion it may hold, at most once.
constexpr bool pattern_is_safe(std::string_view pattern, bool has_rules) {
    // The sv suffix makes this compare three characters, the NUL included, so only a pattern with
    // something stored behind its "%s" takes this branch.
    if(pattern.starts_with("%s\0"sv)) {
        // "%s", the standard name, the summer name.
        const std::string_view names = pattern.substr(3);
        const size_t split = names.find('\0');
        // For GMT and BST the split is 3 and the second name starts at 4, below the length of 7,
        // so neither name is empty. A third string is refused, and so is a pair on a zone without
        // rules, where the summer name could not be selected.
        return has_rules && split != 0 && split != std::string_view::npos && split + 1 < names.size() &&
               names.find('%') == std::string_view::npos && names.find('\0', split + 1) == std::string_view::npos;
    }
    // A NUL elsewhere would end the pattern early for printf.
    if(pattern.find('\0') != std::string_view::npos) return false;
    const size_t percent = pattern.find('%');
    if(percent == std::string_view::npos) return true;
    // The first percent sign has to begin "%s" and no other may follow, so "%d", "%%" and a single
    // percent sign at the end are refused.
    return pattern.substr(percent, 2) == "%s" && pattern.find('%', percent + 1) == std::string_view::npos;
}

// Keeps each value inside its packed field, because rule_pack shifts and joins the values without
// masking them: an hour of 32 would spill into the minute bits. Hours from 24 to 31 are allowed
// and carry into the next day.
constexpr bool rule_is_valid(const RuleSource& r) {
    const bool weekday_rule = r.weekday != kFixed;
    return r.from_year >= utz::kRuleYearBase && r.from_year <= r.to_year && r.to_year <= utz::kRuleYearLast &&
           r.month >= kJan && r.month <= kDec && r.weekday <= kSun && r.day <= 31 && (weekday_rule || r.day >= 1) &&
           r.hour <= 31 && r.minute % 15 == 0 && r.minute < 60 && r.add_hours <= 3 && r.letters <= kLetterD;
}

constexpr bool tables_are_valid() {
    for(const RuleSource& r : kRuleSource) {
        if(!rule_is_valid(r)) return false;
    }
    for(size_t i = 0; i < kNumZones; i++) {
        const ZoneSource& z = kZoneSource[i];
        // An empty name would read as the end of the list, which is marked by an empty string.
        if(z.name.empty() || z.name.size() > utz::kMaxNameLength) return false;
        // A walk over the names would take the characters after an inner NUL for the index byte
        // and the next entry.
        if(z.name.find('\0') != std::string_view::npos) return false;
        // The offset becomes a signed byte of 15-minute steps, which reaches from -32:00 to
        // +31:45.
        if(z.utc_minutes % 15 != 0 || z.utc_minutes / 15 < -128 || z.utc_minutes / 15 > 127) return false;
        if(z.rules.first + z.rules.count > kNumRules) return false;
        if(!pattern_is_safe(z.abbreviation, z.rules.count > 0)) return false;
        // Strictly ascending by byte value, so a repeated name fails as well.
        if(i > 0 && !(kZoneSource[i - 1].name < z.name)) return false;
        // No name may be the beginning of another: a zone called "San" next to "San Francisco"
        // stops the build.
        for(const ZoneSource& other : kZoneSource) {
            if(&other != &z && other.name.starts_with(z.name)) return false;
        }
    }
    return true;
}
static_assert(tables_are_valid(), "zone table rows break the packed format's limits");

// Patterns are stored once each, in order of first use; so are zone definitions.
constexpr bool same_pattern(size_t a, size_t b) {
    // The views are compared at full length, past inner NULs, so London's three strings count as
    // one pattern.
    return kZoneSource[a].abbreviation == kZoneSource[b].abbreviation;
}

// Hobart and Sydney agree in offset and pattern but not in their rule set, so each has its own
// definition; Amsterdam and Berlin agree in everything and share one.
constexpr bool same_definition(size_t a, size_t b) {
    const ZoneSource& x = kZoneSource[a];
    const ZoneSource& y = kZoneSource[b];
    return same_pattern(a, b) && x.utc_minutes == y.utc_minutes && x.rules.first == y.rules.first &&
           x.rules.count == y.rules.count;
}

// True for the first zone in table order among those that the comparison treats as equal. That
// zone's row is the one written to the pool or to the definition table.
template <bool (*same)(size_t, size_t)>
constexpr bool first_of_kind(size_t zone) {
    for(size_t i = 0; i < zone; i++) {
        if(same(i, zone)) return false;
    }
    return true;
}

// Position of the zone's kind among the distinct ones. For definitions Adelaide is 0, Almaty 1 and
// Amman 2; Baghdad equals Amman in offset, pattern and lack of rules, so the walk stops at Amman
// and returns 2.
template <bool (*same)(size_t, size_t)>
constexpr size_t kind_index(size_t zone) {
    size_t index = 0;
    for(size_t i = 0; i < zone; i++) {
        if(first_of_kind<same>(i)) {
            if(same(i, zone)) return index;
            index++;
        }
    }
    // No earlier zone matched, so this one is the first of its kind and takes the next free index.
    return index;
}

// Byte offset of the zone's pattern in the pool; kNumZones gives the pool's size.
constexpr size_t pool_offset(size_t zone) {
    size_t offset = 0;
    for(size_t i = 0; i < kNumZones; i++) {
        if(!first_of_kind<same_pattern>(i)) continue;
        // The bound is tested first because kNumZones is a valid argument here but not a valid
        // row.
        if(zone < kNumZones && same_pattern(i, zone)) return offset;
        // One byte is added for the closing NUL: "AC%sT" takes 0 to 5, "KZT" starts at 6 and "AST"
        // at 10.
        offset += kZoneSource[i].abbreviation.size() + 1;
    }
    return offset;
}

constexpr size_t count_definitions() {
    size_t n = 0;
    for(size_t i = 0; i < kNumZones; i++) n += first_of_kind<same_definition>(i) ? 1 : 0;
    return n;
}

constexpr size_t kNumDefns = count_definitions();
constexpr size_t kPoolSize = pool_offset(kNumZones);

constexpr size_t names_size() {
    // Starts at 1 for the empty string that ends the list; each name then adds its NUL and its
    // index byte.
    size_t n = 1;
    for(const ZoneSource& z : kZoneSource) n += z.name.size() + 2;
    return n;
}

constexpr size_t kNamesSize = names_size();

// Counts are exported as uint8_t, a definition index has one byte in the name table, and a pattern
// offset has two bytes in the definition.
static_assert(kNumZones <= 255 && kNumDefns <= 255 && kNumRules <= 255 && kPoolSize <= 0xFFFF);

// Packs the rows in their order, so the indexes in the rule sets hold for the packed table too.
// The European March row becomes the bytes 0, 255, 7, 2 and 77, the last being letter 1 + month 3
// * 4 + 1 added hour * 64.
constexpr auto kRules = [] {
    std::array<utz_rule_packed_t, kNumRules> rules{};
    for(size_t i = 0; i < kNumRules; i++) {
        const RuleSource& r = kRuleSource[i];
        rules[i] = utz::rule_pack(RuleFields{
            .from_year = static_cast<uint8_t>(r.from_year - utz::kRuleYearBase),
            .to_year = static_cast<uint8_t>(r.to_year - utz::kRuleYearBase),
            .on_dayofweek = r.weekday,
            .on_dayofmonth = r.day,
            .at_is_local_time = r.at == At::kLocal,
            .at_hours = r.hour,
            .at_inc_minutes = static_cast<uint8_t>(r.minute / 15),
            .letter = r.letters,
            .in_month = r.month,
            .offset_hours = r.add_hours,
        });
    }
    return rules;
}();

constexpr auto kAbrevs = [] {
    // Zero-filled, so the NUL after each pattern is already in place and only the characters are
    // copied.
    std::array<char, kPoolSize> pool{};
    for(size_t i = 0; i < kNumZones; i++) {
        if(!first_of_kind<same_pattern>(i)) continue;
        const std::string_view pattern = kZoneSource[i].abbreviation;
        for(size_t c = 0; c < pattern.size(); c++) pool[pool_offset(i) + c] = pattern[c];
    }
    return pool;
}();

constexpr auto kDefns = [] {
    std::array<utz_zone_packed_t, kNumDefns> defns{};
    for(size_t i = 0; i < kNumZones; i++) {
        if(!first_of_kind<same_definition>(i)) continue;
        const ZoneSource& z = kZoneSource[i];
        // The pattern may have been stored for an earlier zone with another definition: Barbados
        // has its own definition at -16 steps but points to offset 10, where Amman's "AST" lies.
        defns[kind_index<same_definition>(i)] = utz::zone_pack(utz::ZoneFields{
            .offset_inc_minutes = static_cast<int8_t>(z.utc_minutes / 15),
            .rules_idx = z.rules.count > 0 ? z.rules.first : uint8_t{0},
            .rules_len = z.rules.count,
            .abrev_formatter = static_cast<uint16_t>(pool_offset(i)),
        });
    }
    return defns;
}();

// Lays out each entry as the name, a NUL and the index of its definition, which is what next_name
// and utz_get_zone_by_name step through.
constexpr auto kNames = [] {
    std::array<char, kNamesSize> names{};
    size_t at = 0;
    for(size_t i = 0; i < kNumZones; i++) {
        for(char c : kZoneSource[i].name) names[at++] = c;
        names[at++] = '\0';
        // An index above 127 may turn negative as a char, so readers cast the byte back to
        // uint8_t. It may also be 0, as for Adelaide, and must not be taken for a terminator.
        names[at++] = static_cast<char>(kind_index<same_definition>(i));
    }
    // This empty string, found where the next name would start, ends the walk.
    names[at] = '\0';
    return names;
}();

constexpr size_t name_offset(std::string_view name) {
    size_t at = 0;
    for(const ZoneSource& z : kZoneSource) {
        if(z.name == name) return at;
        at += z.name.size() + 2;
    }
    // An unknown name yields the position of the closing NUL, kNamesSize - 1, which default_zone
    // tests for.
    return at;
}

// Builds the same value that a lookup of "Universal" gives, with pointers into the same tables, so
// its name can also be passed to utz_next_zone_name, which compares addresses.
constexpr utz_zone_t default_zone() {
    constexpr size_t at = name_offset("Universal");
    static_assert(at < kNamesSize - 1, "the default zone must be in the table");
    // The index byte lies behind the name and its NUL, hence the length plus one.
    const auto defn = static_cast<uint8_t>(kNames[at + std::string_view("Universal").size() + 1]);
    return utz::zone_unpack(kNames.data() + at, kDefns.data() + defn, kRules.data(), kAbrevs.data());
}

} // namespace

extern "C" {
const char* const utz_zone_names = kNames.data();
const uint8_t utz_num_zone_names = kNumZones;
const uint16_t utz_zone_names_size = kNamesSize;
// A const object at namespace scope is local to its file by default; the extern declaration in the
// included header is what makes this one visible to the lookup code.
const utz_zone_packed_t* const utz_zone_defns = kDefns.data();
const uint8_t utz_num_zone_defns = kNumDefns;
const utz_rule_packed_t* const utz_zone_rules = kRules.data();
const uint8_t utz_num_zone_rules = kNumRules;
const char* const utz_zone_abrevs = kAbrevs.data();
const uint16_t utz_zone_abrevs_size = kPoolSize;
// constinit guarantees that no code runs at start-up to fill this in, so static constructors in
// other files can already use it.
constinit const utz_zone_t utz_zone_default = default_zone();
}
