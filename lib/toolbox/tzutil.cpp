/*
 * Resolves zones of the constant utz tables at an instant the caller gives. The list is made by
 * running the single look-up over each table name and sorting the results. Entries only point into
 * the tables, so freeing a list releases just its array.
 */
#include "tzutil.h"

#include <core/check.h>
#include <core/log.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kTag = "tzutil";

// qsort does not keep equal elements in order, so the name settles ties between zones that share
// an offset.
int compare_entries(const void* a, const void* b) {
    const auto* left = static_cast<const TzutilTzInfo*>(a);
    const auto* right = static_cast<const TzutilTzInfo*>(b);
    const int by_offset = utz_offset_cmp(&left->offset, &right->offset);
    return by_offset != 0 ? by_offset : std::strcmp(left->name, right->name);
}

} // namespace

bool tzutil_get_info_by_name(const char* name, const DateTime* dt, TzutilTzInfo* out) {
    vexo_check(name != nullptr);
    vexo_check(dt != nullptr);
    vexo_check(out != nullptr);
    utz_zone_t zone;
    if(!utz_get_zone_by_name(name, &zone)) {
        return false;
    }
    out->name = zone.name;
    out->abbr_formatter = zone.abrev_formatter;
    // One call yields both parts: it returns the letters and writes the offset into the record.
    out->abbr_param = utz_get_current_offset(&zone, dt, &out->offset);
    return true;
}

TzutilTzInfoList tzutil_compile_zone_list(const DateTime* dt) {
    vexo_check(dt != nullptr);
    const size_t capacity = utz_num_zone_names;
    auto* entries = static_cast<TzutilTzInfo*>(std::calloc(capacity, sizeof(TzutilTzInfo)));
    size_t count = 0;
    // The second condition keeps the writes inside the array, whatever the walk over the names
    // yields.
    for(const char* name = utz_zone_names; name != nullptr && count < capacity;
        name = utz_next_zone_name(name)) {
        // The name comes from the table itself, so a failed look-up means inconsistent tables and
        // stops the system.
        if(!tzutil_get_info_by_name(name, dt, &entries[count])) {
            VEXO_LOG_E(kTag, "Cannot get zone %s", name);
            vexo_crash("utz_get_zone_by_name");
        }
        count++;
    }
    std::qsort(entries, count, sizeof(TzutilTzInfo), compare_entries);
    return TzutilTzInfoList{entries, count};
}

void tzutil_info_list_free(const TzutilTzInfoList* list) {
    vexo_check(list != nullptr);
    std::free(list->entries);
}

// A pattern without "%s" ignores the extra argument, so both kinds of pattern work.
void tzutil_get_abbr(const TzutilTzInfo* info, char* buf, size_t buf_size) {
    vexo_check(info != nullptr);
    vexo_check(buf != nullptr);
    // The pattern comes from the constant zone table, never from input.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(buf, buf_size, info->abbr_formatter, info->abbr_param);
#pragma GCC diagnostic pop
}
