// The host's second bank: a file beside the flash file, renamed over it once it is durable.

#include "vexo_hal_flash.h"
#include "vexo_hal_sram.h"

#include <core/check.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Handle to one open bank file. Exactly one call of swap or discard must end it: both delete the
// handle, so it can't be used afterwards.
struct VexoHalFlashBank {
    std::string flash;
    std::string bank;
    int fd;
};

namespace {

// Syncing a file doesn't cover its directory entry, so a rename needs its folder synced as well.
bool sync_folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/data/flash.bin" gives "/data", a bare "flash.bin" gives ".", and "/flash.bin" needs its
    // own case because cutting at slash 0 would leave an empty path.
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if(fd < 0) {
        return false;
    }
    const bool synced = fsync(fd) == 0;
    close(fd);
    return synced;
}

} // namespace

extern "C" {

VexoHalFlashBank* vexo_hal_flash_bank_open(void) {
    const char* flash = std::getenv(VEXO_HAL_FLASH_IMAGE_ENV);
    if(flash == nullptr || flash[0] == '\0') {
        return nullptr;
    }
    // The suffix keeps the bank in the flash file's folder, hence on the same file system, where a
    // rename replaces the target in one step.
    auto* bank = new VexoHalFlashBank{flash, std::string(flash) + ".bank", -1};
    bank->fd = open(bank->bank.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    if(bank->fd < 0) {
        delete bank;
        return nullptr;
    }
    return bank;
}

bool vexo_hal_flash_bank_write(VexoHalFlashBank* bank, const void* data, size_t size) {
    vexo_check(bank != nullptr && (data != nullptr || size == 0));
    const auto* bytes = static_cast<const char*>(data);
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped; size 0
    // succeeds without a write.
    while(size > 0) {
        const ssize_t written = write(bank->fd, bytes, size);
        if(written < 0 && errno == EINTR) {
            continue;
        }
        if(written <= 0) {
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

bool vexo_hal_flash_bank_swap(VexoHalFlashBank* bank) {
    vexo_check(bank != nullptr);
    // Durable before it is named the flash: a cut right after the rename must find it whole.
    bool swapped = fchmod(bank->fd, 0755) == 0 && fsync(bank->fd) == 0;
    // The close stands first so that the descriptor is released even when the sync failed.
    swapped = close(bank->fd) == 0 && swapped;
    bank->fd = -1;
    swapped = swapped && std::rename(bank->bank.c_str(), bank->flash.c_str()) == 0 && sync_folder_of(bank->flash);
    if(!swapped) {
        unlink(bank->bank.c_str());
    }
    delete bank;
    return swapped;
}

void vexo_hal_flash_bank_discard(VexoHalFlashBank* bank) {
    vexo_check(bank != nullptr);
    close(bank->fd);
    unlink(bank->bank.c_str());
    delete bank;
}

} // extern "C"
