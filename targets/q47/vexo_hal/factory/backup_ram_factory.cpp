/*
 * Builds the backup RAM contents of a new board, with the clock registers already set up, and
 * places them as a file in the board folder only if none is there yet.
 */
#include "backup_ram_factory.h"

#include "internal/backup_domain.h"
#include "internal/backup_ram.h"
#include "vexo_hal_nvm.h"
#include "vexo_hal_rtc.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

using vexo_hal::backup_domain::BackupDomain;
namespace domain = vexo_hal::backup_domain;

constexpr uint32_t kPredivA = 127;
constexpr uint32_t kPredivS = 255;
constexpr int64_t kSecondsPerDay = 86'400;

int64_t floor_div(int64_t value, int64_t divisor) {
    const int64_t quotient = value / divisor;
    // Division rounds toward zero, so a negative remainder takes one more off: second -1 falls in
    // day -1, not day 0. The divisor must be positive.
    return quotient - ((value % divisor) < 0 ? 1 : 0);
}

} // namespace

extern "C" {

void vexo_hal_backup_ram_factory_image(uint8_t* image, size_t size, int64_t unix_seconds) {
    static_assert(vexo_hal::backup_ram::kBackupDomainOffset + sizeof(BackupDomain) <= VEXO_HAL_BACKUP_RAM_SIZE);
    std::memset(image, 0, size);
    // An image too small for the domain stays all zero.
    if (size < vexo_hal::backup_ram::kBackupDomainOffset + sizeof(BackupDomain)) {
        return;
    }
    BackupDomain d{};
    d.bdcr = domain::kBdcrLseOn | domain::kBdcrLseReady | domain::kBdcrRtcSelLse;
    d.prer = (kPredivA << 16) | kPredivS;
    // The calendar counts from the host's real time: the offset is the time set minus it.
    d.offset_ns = 0;
    d.shown_second = domain::kNoShift;
    d.anchor_day = floor_div(unix_seconds, kSecondsPerDay);
    // 1970-01-01 was a Thursday; the calendar counts Monday as 1.
    d.anchor_weekday = static_cast<uint32_t>((d.anchor_day % 7 + 7 + 3) % 7 + 1);
    d.backup[0] = VEXO_HAL_RTC_SET_MARKER;
    std::memcpy(image + vexo_hal::backup_ram::kBackupDomainOffset, &d, sizeof d);
}

bool vexo_hal_backup_ram_factory_write(const char* board_dir, int64_t unix_seconds) {
    std::vector<uint8_t> image(VEXO_HAL_BACKUP_RAM_SIZE);
    vexo_hal_backup_ram_factory_image(image.data(), image.size(), unix_seconds);
    const std::string path = std::string(board_dir) + "/" VEXO_HAL_BACKUP_RAM_FILE;
    const std::string temporary = path + ".new";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool written = write(fd, image.data(), image.size()) == static_cast<ssize_t>(image.size());
    const bool closed = close(fd) == 0;
    // link() refuses an existing target: a file that appeared meanwhile is kept.
    const bool placed = written && closed && link(temporary.c_str(), path.c_str()) == 0;
    // Once linked, the image has two names and this removes only the temporary one; after a
    // failure it clears the leftover.
    unlink(temporary.c_str());
    return placed;
}

} // extern "C"
