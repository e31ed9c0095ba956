// SPI2 as the scan shift registers' feed: settings and state only; the scan report tells the
// board what it shifts out.

#include "vexo_hal_spi2.h"

#include "internal/clocked.h"
#include "internal/spi2.h"
#include "vexo_hal_bus.h"

#include <core/check.h>

namespace {

struct Spi2 {
    bool on = false;
    bool enabled = false;
    VexoHalSpiBusCfg config{};
};

Spi2 spi2;

} // namespace

namespace vexo_hal::spi2 {

bool feed_ready() {
    return ::spi2.on && ::spi2.enabled;
}

} // namespace vexo_hal::spi2

extern "C" {

void vexo_hal_spi2_init(const VexoHalSpiBusCfg* config) {
    vexo_check(config != nullptr && config->mode == VexoHalSpiModeMaster &&
               config->transfer_dir == VexoHalSpiTransferDirSimplexTx && config->nss_mode == VexoHalSpiNssSoft);
    vexo_hal_bus_enable(VexoHalBusSPI2);
    std::lock_guard guard(vexo_hal::clocked::lock());
    vexo_check(!spi2.on);
    spi2.on = true;
    spi2.enabled = false;
    spi2.config = *config;
    vexo_hal::clocked::poke();
}

void vexo_hal_spi2_enable(void) {
    std::lock_guard guard(vexo_hal::clocked::lock());
    vexo_check(spi2.on);
    spi2.enabled = true;
    vexo_hal::clocked::poke();
}

void vexo_hal_spi2_write_data8(uint8_t byte) {
    (void)byte; // the first byte the shift registers get is the scan's business, not the board's
    std::lock_guard guard(vexo_hal::clocked::lock());
    vexo_check(spi2.on && spi2.enabled);
}

void vexo_hal_spi2_deinit(void) {
    {
        std::lock_guard guard(vexo_hal::clocked::lock());
        spi2 = Spi2{};
        vexo_hal::clocked::poke();
    }
    vexo_hal_bus_disable(VexoHalBusSPI2);
}

} // extern "C"
