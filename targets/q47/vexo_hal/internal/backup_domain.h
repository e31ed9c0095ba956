#pragma once

// The backup domain as the backup RAM file keeps it, from kBackupDomainOffset: shared by the
// clock's registers and by the factory image a board writes into a new board folder.

#include <cstdint>
#include <limits>

namespace vexo_hal::backup_domain {

constexpr uint32_t kRegisterCount = 32;
constexpr uint32_t kBdcrLseOn = 1u << 0;
constexpr uint32_t kBdcrLseReady = 1u << 1;
constexpr uint32_t kBdcrRtcSelLse = 1u << 8;
constexpr uint32_t kBdcrRtcSelMask = 3u << 8;
constexpr int64_t kNoShift = std::numeric_limits<int64_t>::min();

struct BackupDomain {
    uint32_t bdcr;
    uint32_t prer;
    int64_t offset_ns;       // calendar time minus the host's real time
    int64_t shown_second;    // while a shift is pending: the second the registers already show
    int64_t anchor_day;      // a day since 1970 ...
    uint32_t anchor_weekday; // ... and its day of week, from which the calendar counts on
    uint32_t reserved;
    uint32_t backup[kRegisterCount];
};

} // namespace vexo_hal::backup_domain
