// Octal-SPI 1 in dual-line indirect writes; what it clocks out goes to the board as DualSpiData, or
// as a DualSpiRepeat when it is what the last burst was.

#include "vexo_hal_ospi.h"

#include "internal/clocked.h"
#include "internal/ospi.h"
#include "internal/wire.h"
#include "vexo_hal_bus.h"
#include "vexo_hal_clock.h"

#include <core/check.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Ospi {
    bool on = false;
    VexoHalOspiConfig config{};
};

Ospi ospi;

// The bytes of the last burst, as the board last heard them: the same again goes as a repeat.
struct LastBurst {
    std::vector<uint8_t> bytes;
    uint32_t hellos = 0;
};

LastBurst last_burst;

} // namespace

namespace vexo_hal::ospi {

bool dma_ready() {
    return ::ospi.on && ::ospi.config.dma_requests;
}

clocked::Ns ns_per_byte() {
    const uint64_t cycles = 8u / ::ospi.config.data_lines;
    return cycles * ::ospi.config.clock_prescaler * 1000000000ull / VEXO_HAL_CLOCK_SYSTEM_HZ;
}

void send_burst(const uint8_t* data, size_t size) {
    static uint8_t out[BOARD_WIRE_MAX_ENVELOPE];
    // A board that said hello again has forgotten the last burst.
    const uint32_t hellos = wire::board_hellos();
    if (hellos == last_burst.hellos && size == last_burst.bytes.size() &&
        std::memcmp(data, last_burst.bytes.data(), size) == 0) {
        wire::send(out, board_wire_encode_dual_spi_repeat(out, sizeof out, static_cast<uint32_t>(size)));
        return;
    }
    last_burst.bytes.assign(data, data + size);
    last_burst.hellos = hellos;
    while (size > 0) {
        const size_t piece = std::min<size_t>(size, BOARD_WIRE_DUAL_SPI_MAX_BYTES);
        const uint8_t flags = piece == size ? BOARD_WIRE_DUAL_SPI_FLAG_END : 0;
        wire::send(out, board_wire_encode_dual_spi_data(out, sizeof out, flags, data, piece));
        data += piece;
        size -= piece;
    }
}

} // namespace vexo_hal::ospi

extern "C" {

void vexo_hal_ospi1_init(const VexoHalOspiConfig* config) {
    vexo_check(config != nullptr && config->clock_prescaler >= 1 && config->clock_prescaler <= 256);
    // Only what the LED chain needs: two lines, so that a byte is four clock cycles.
    vexo_check(config->data_lines == 2);
    vexo_hal_bus_enable(VexoHalBusOCTOSPIM);
    vexo_hal_bus_enable(VexoHalBusOCTOSPI1);
    std::lock_guard guard(vexo_hal::clocked::lock());
    vexo_check(!ospi.on);
    ospi.on = true;
    ospi.config = *config;
    vexo_hal::clocked::poke();
}

void vexo_hal_ospi1_deinit(void) {
    {
        std::lock_guard guard(vexo_hal::clocked::lock());
        ospi = Ospi{};
        vexo_hal::clocked::poke();
    }
    vexo_hal_bus_disable(VexoHalBusOCTOSPI1);
    vexo_hal_bus_disable(VexoHalBusOCTOSPIM);
}

void vexo_hal_ospi1_write_data8(uint8_t byte) {
    std::lock_guard guard(vexo_hal::clocked::lock());
    vexo_check(ospi.on);
    vexo_hal::ospi::send_burst(&byte, 1);
}

} // extern "C"
