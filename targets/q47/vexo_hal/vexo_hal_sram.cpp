#include "vexo_hal_sram.h"

#include "internal/process.h"
#include "internal/sram.h"
#include "internal/wire.h"
#include "vexo_hal_power.h"

#include <core/check.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

int g_image = -1;

bool write_all(int fd, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while(size > 0) {
        const ssize_t written = write(fd, bytes, size);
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

} // namespace

extern "C" bool vexo_hal_sram_load(const void* image, size_t size) {
    vexo_check(image != nullptr && size > 0);
    const int fd = memfd_create("sram", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if(fd < 0) {
        return false;
    }
    // Sealed, the bytes that run are the bytes that were checked, whoever else holds the file.
    if(!write_all(fd, image, size)
       || fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
        close(fd);
        return false;
    }
    if(g_image >= 0) {
        close(g_image);
    }
    g_image = fd;
    return true;
}

namespace vexo_hal::sram {

void run() {
    char flash[PATH_MAX];
    // The board names its flash; a firmware started without a board falls back to its own image.
    const char* named = std::getenv(VEXO_HAL_FLASH_IMAGE_ENV);
    const ssize_t length = named != nullptr ? static_cast<ssize_t>(std::strlen(named))
                                            : readlink("/proc/self/exe", flash, sizeof(flash) - 1);
    if(g_image < 0 || length <= 0 || length >= static_cast<ssize_t>(sizeof flash)) {
        vexo_hal_power_reset();
    }
    if(named != nullptr) {
        std::memcpy(flash, named, static_cast<size_t>(length));
    }
    flash[length] = '\0';
    setenv(VEXO_HAL_FLASH_IMAGE_ENV, flash, 1);
    std::vector<std::string> arguments = vexo_hal::process::own_arguments();
    std::vector<char*> argv;
    for(std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // Nothing half-sent may cross into the stage; the wire itself stays open for it.
    vexo_hal::wire::prepare_reset();
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    fexecve(g_image, argv.data(), environ);
    // An image the host cannot execute: the reset into a normal start, the wire already quiet.
    execv(flash, argv.data());
    vexo_crash("Reset failed");
}

} // namespace vexo_hal::sram
