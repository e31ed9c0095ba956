// The sink's port on the hardware layer's UCPD1.

#include "power_usb_pd_phy.h"

#include <vexo_hal_ucpd.h>

namespace {

// Forwards each port operation straight to the hardware layer and drops the port pointer.
void start(void*, const PowerUsbPdPhyEvents* events, void* context) {
    vexo_hal_ucpd_start(events, context);
}

void read_cc(void*, uint8_t* cc1, uint8_t* cc2) {
    vexo_hal_ucpd_read_cc(cc1, cc2);
}

void enable_cc_events(void*) {
    vexo_hal_ucpd_enable_cc_events();
}

void select_line(void*, uint8_t line) {
    vexo_hal_ucpd_select_line(line);
}

void transmit(void*, uint8_t ordered_set, const uint8_t* data, size_t size) {
    vexo_hal_ucpd_transmit(ordered_set, data, size);
}

constexpr PowerUsbPdPhyOps kOps = {start, read_cc, enable_cc_events, select_line, transmit};

} // namespace

// The port pointer can be null because no function in kOps reads it. kOps has static storage, so
// the returned table pointer stays valid for the whole run.
extern "C" PowerUsbPdPhy power_usb_pd_phy_hardware(void) {
    return {&kOps, nullptr};
}
