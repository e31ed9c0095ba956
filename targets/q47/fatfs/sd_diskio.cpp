#include "sd_diskio.h"

#include "vexo_hal_sdmmc.h"

#include <array>

namespace {

DSTATUS sd_initialize(uint8_t /*lun*/) {
    // The storage service brings the card up before it mounts. Asked again, the drive brings up
    // a card that a failure left not alive (or that was taken out and put back): the file system
    // asks this of a drive that reports itself not initialised before it uses the volume again.
    if (!vexo_hal_sd_alive()) {
        vexo_hal_sdmmc_init_card();
    }
    return vexo_hal_sd_alive() ? 0 : STA_NOINIT;
}

DSTATUS sd_status(uint8_t /*lun*/) {
    return vexo_hal_sd_alive() ? 0 : STA_NOINIT;
}

DRESULT sd_read(uint8_t /*lun*/, uint8_t* buff, uint32_t sector, uint32_t count) {
    return vexo_hal_sdmmc_read_blocks(buff, sector, count, SD_DISKIO_TIMEOUT_MS) ? RES_OK : RES_ERROR;
}

DRESULT sd_write(uint8_t /*lun*/, const uint8_t* buff, uint32_t sector, uint32_t count) {
    return vexo_hal_sdmmc_write_blocks(buff, sector, count, SD_DISKIO_TIMEOUT_MS) ? RES_OK : RES_ERROR;
}

DRESULT sd_ioctl(uint8_t /*lun*/, uint8_t cmd, void* buff) {
    if (!vexo_hal_sd_alive()) {
        return RES_NOTRDY;
    }
    VexoHalSdInfo info{};
    vexo_hal_sdmmc_get_card_info(&info);
    switch (cmd) {
    case CTRL_SYNC:
        // Block writes are complete when they return.
        return RES_OK;
    case GET_SECTOR_COUNT:
        *static_cast<uint32_t*>(buff) = info.logical_block_count;
        return RES_OK;
    case GET_SECTOR_SIZE:
        *static_cast<uint16_t*>(buff) = VEXO_HAL_SD_BLOCK_SIZE;
        return RES_OK;
    case GET_BLOCK_SIZE:
        *static_cast<uint32_t*>(buff) = info.logical_block_size;
        return RES_OK;
    default:
        return RES_PARERR;
    }
}

std::array<const DiskioDriver*, SD_DISKIO_VOLUMES> linked{};

const DiskioDriver* driver_of(uint8_t lun) {
    return lun < linked.size() ? linked[lun] : nullptr;
}

} // namespace

extern "C" {

const DiskioDriver sd_fatfs_driver = {sd_initialize, sd_status, sd_read, sd_write, sd_ioctl};

const DiskioPartition VolToPart[SD_DISKIO_VOLUMES] = {{0, 1}, {0, 2}};

bool fatfs_init(char* path, uint8_t logical_unit_number) {
    if (logical_unit_number >= SD_DISKIO_VOLUMES) {
        return false;
    }
    linked[logical_unit_number] = &sd_fatfs_driver;
    path[0] = static_cast<char>('0' + logical_unit_number);
    path[1] = ':';
    path[2] = '\0';
    return true;
}

DSTATUS disk_initialize(uint8_t logical_unit_number) {
    const DiskioDriver* driver = driver_of(logical_unit_number);
    return driver ? driver->disk_initialize(logical_unit_number) : STA_NOINIT;
}

DSTATUS disk_status(uint8_t logical_unit_number) {
    const DiskioDriver* driver = driver_of(logical_unit_number);
    return driver ? driver->disk_status(logical_unit_number) : STA_NOINIT;
}

DRESULT disk_read(uint8_t logical_unit_number, uint8_t* buff, uint32_t sector, uint32_t count) {
    const DiskioDriver* driver = driver_of(logical_unit_number);
    return driver ? driver->disk_read(logical_unit_number, buff, sector, count) : RES_PARERR;
}

DRESULT disk_write(uint8_t logical_unit_number, const uint8_t* buff, uint32_t sector, uint32_t count) {
    const DiskioDriver* driver = driver_of(logical_unit_number);
    return driver ? driver->disk_write(logical_unit_number, buff, sector, count) : RES_PARERR;
}

DRESULT disk_ioctl(uint8_t logical_unit_number, uint8_t cmd, void* buff) {
    const DiskioDriver* driver = driver_of(logical_unit_number);
    return driver ? driver->disk_ioctl(logical_unit_number, cmd, buff) : RES_PARERR;
}

} // extern "C"
