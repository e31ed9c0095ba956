// ISO 8601 timestamps with an offset: strict parsing and fixed-width formatting.

#include "datetime.h"
#include "datetime_private.h"

#include <cstdio>
#include <cstdlib>

namespace {

class Reader {
public:
    explicit Reader(const char* text)
        : at_(text) {
    }

    // Exactly `width` decimal digits.
    bool number(int width, int& value) {
        value = 0;
        for(int i = 0; i < width; i++) {
            if(*at_ < '0' || *at_ > '9') return false;
            value = value * 10 + (*at_ - '0');
            at_++;
        }
        return true;
    }

    bool accept(char c) {
        if(*at_ != c) return false;
        at_++;
        return true;
    }

    bool at_end() const {
        return *at_ == '\0';
    }

    // Three two-or-four-digit fields with an optional separator between each pair, used both
    // times or neither time.
    bool fields(int first_width, char separator, int (&out)[3]) {
        if(!number(first_width, out[0])) return false;
        const bool first_separator = accept(separator);
        if(!number(2, out[1])) return false;
        const bool second_separator = accept(separator);
        return first_separator == second_separator && number(2, out[2]);
    }

private:
    const char* at_;
};

constexpr uint16_t kFirstYear = 2000;
constexpr uint16_t kLastYear = 2255;
constexpr int kMaxOffsetMinutes = 14 * 60;

bool parse_offset(Reader& reader, utz_offset_t& offset) {
    if(reader.accept('Z')) {
        offset = utz_offset_init(false, 0, 0);
        return reader.at_end();
    }
    bool negative = false;
    if(reader.accept('-')) {
        negative = true;
    } else if(!reader.accept('+')) {
        return false;
    }
    int hours = 0;
    int minutes = 0;
    if(!reader.number(2, hours)) return false;
    reader.accept(':');
    if(!reader.at_end() && !reader.number(2, minutes)) return false;
    // No place on earth is further from UTC than 14 hours; anything beyond, or minutes that
    // would carry into the hours, is a typing error rather than an offset.
    if(minutes >= 60 || hours * 60 + minutes > kMaxOffsetMinutes) return false;
    offset = utz_offset_init(negative, static_cast<uint8_t>(hours), static_cast<uint8_t>(minutes));
    return reader.at_end();
}

} // namespace

extern "C" {

bool datetime_parse_timestamp(const char* text, DateTime* dt) {
    if(text == nullptr || dt == nullptr) datetime::crash("datetime_parse_timestamp: NULL argument");
    Reader reader(text);
    int date[3];
    int time[3];
    DateTime parsed{};
    utz_offset_t offset{};
    if(!reader.fields(4, '-', date)) return false;
    if(!utz_date_init_checked(static_cast<uint16_t>(date[0]), static_cast<uint8_t>(date[1]), static_cast<uint8_t>(date[2]), &parsed.date)) {
        return false;
    }
    if(!reader.accept('T') || !reader.fields(2, ':', time)) return false;
    if(!utz_time_init_checked(static_cast<uint8_t>(time[0]), static_cast<uint8_t>(time[1]), static_cast<uint8_t>(time[2]), &parsed.time)) {
        return false;
    }
    if(!parse_offset(reader, offset)) return false;
    utz_udatetime_sub(&parsed, &offset);
    // The offset may move a date at either end of the zone rules out of them.
    if(parsed.date.year < kFirstYear || parsed.date.year > kLastYear) return false;
    *dt = parsed;
    return true;
}

void datetime_format_offset(const utz_offset_t* offset, char* buf) {
    if(offset == nullptr || buf == nullptr) datetime::crash("datetime_format_offset: NULL argument");
    const int minutes = offset->hours * 60 + offset->minutes;
    const int magnitude = std::abs(minutes);
    std::snprintf(buf, DATETIME_OFFSET_TEXT_SIZE, "%c%02hhu:%02hhu", minutes < 0 ? '-' : '+',
                  static_cast<unsigned char>(magnitude / 60), static_cast<unsigned char>(magnitude % 60));
}

void datetime_format_timestamp(const LocalTime* local_time, char* buf) {
    if(local_time == nullptr || buf == nullptr) datetime::crash("datetime_format_timestamp: NULL argument");
    char offset[DATETIME_OFFSET_TEXT_SIZE];
    datetime_format_offset(&local_time->offset, offset);
    const DateTime& dt = local_time->dt;
    std::snprintf(buf, DATETIME_TIMESTAMP_TEXT_SIZE, "%04hu-%02hhu-%02hhuT%02hhu:%02hhu:%02hhu%6s", dt.date.year,
                  dt.date.month, dt.date.dayofmonth, dt.time.hour, dt.time.minute, dt.time.second, offset);
}

} // extern "C"
