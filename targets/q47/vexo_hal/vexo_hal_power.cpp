#include "vexo_hal_power.h"

#include "internal/critical.h"
#include "internal/log_outlet.h"
#include "internal/process.h"
#include "internal/wire.h"
#include "vexo_hal_gpio.h"
#include "vexo_hal_sram.h"

#include <core/check.h>
#include <core/kernel.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// How long a reset waits for the log's last lines to reach the board.
constexpr uint32_t kLogFlushMs = 500;

// Changed inside critical sections, read by the idle task without one.
std::atomic<uint8_t> insomnia{0};

std::atomic<VexoHalPowerReset917Callback> reset_917_callback{nullptr};
std::atomic<void*> reset_917_context{nullptr};
std::atomic<bool> in_bootloader_917{false};


} // namespace

extern "C" {

void vexo_hal_power_reset(void) {
    std::vector<std::string> arguments = vexo_hal::process::own_arguments();
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // A real port has sent its last lines by now; here they may still wait for credit.
    vexo_hal::log_outlet::flush(kLogFlushMs);
    // Nothing half-sent may cross the reset; the wire itself stays open for the new image.
    vexo_hal::wire::prepare_reset();
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    // The flash by its path: after an update swapped it, the process's own image is the old one.
    const char* flash = std::getenv(VEXO_HAL_FLASH_IMAGE_ENV);
    execv(flash != nullptr ? flash : "/proc/self/exe", argv.data());
    vexo_crash("Reset failed");
}

void vexo_hal_power_reset_917(bool to_dfu) {
    in_bootloader_917.store(to_dfu);
    vexo_hal_gpio_write(&gpio_917_rst, true);
    vexo_hal_gpio_write(&gpio_917_swo, true);
    vexo_hal_gpio_init_simple(&gpio_917_rst, GpioModeOutputPushPull);
    vexo_hal_gpio_init_simple(&gpio_917_swo, GpioModeOutputPushPull);
    if (to_dfu) {
        vexo_hal_gpio_write(&gpio_917_swo, false);
    }
    vexo_hal_gpio_write(&gpio_917_rst, false);
    vexo_delay_ms(20);
    vexo_hal_gpio_write(&gpio_917_rst, true);
    if (to_dfu) {
        vexo_delay_ms(150);
    }
    vexo_hal_gpio_init_simple(&gpio_917_rst, GpioModeAnalog);
    vexo_hal_gpio_init_simple(&gpio_917_swo, GpioModeAnalog);
    if (const VexoHalPowerReset917Callback callback = reset_917_callback.load(); callback != nullptr) {
        callback(to_dfu, reset_917_context.load());
    }
}

void vexo_hal_power_set_reset_917_callback(VexoHalPowerReset917Callback callback, void* context) {
    reset_917_context.store(context);
    reset_917_callback.store(callback);
}

bool vexo_hal_power_is_917_in_bootloader(void) {
    return in_bootloader_917.load();
}

void vexo_hal_power_insomnia_enter(void) {
    vexo_hal::Critical critical;
    const uint8_t requests = insomnia.load(std::memory_order_relaxed);
    vexo_check(requests < UINT8_MAX);
    insomnia.store(requests + 1, std::memory_order_relaxed);
}

void vexo_hal_power_insomnia_exit(void) {
    vexo_hal::Critical critical;
    const uint8_t requests = insomnia.load(std::memory_order_relaxed);
    vexo_check(requests > 0);
    insomnia.store(requests - 1, std::memory_order_relaxed);
}

bool vexo_hal_power_sleep_available(void) {
    return insomnia.load(std::memory_order_relaxed) == 0;
}

} // extern "C"

std::vector<std::string> vexo_hal::process::own_arguments() {
    std::vector<std::string> arguments;
    const int fd = open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    if (fd >= 0) {
        close(fd);
    }
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\0', start);
        arguments.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return arguments;
}
