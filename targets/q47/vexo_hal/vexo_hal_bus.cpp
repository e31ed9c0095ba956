/*
 * Models the clock gates and reset lines of the peripherals as two bitsets that change together
 * inside a critical section. A bus number is first range-checked and then sorted into a group,
 * which decides the rules: group markers are ignored, AHB peripherals may be enabled repeatedly,
 * and APB ones only when off and in reset. vexo_hal_bus_init_early must run before the first APB
 * enable, because both sets start out empty.
 */
#include "vexo_hal_bus.h"

#include "internal/critical.h"

#include <core/check.h>

#include <bitset>

namespace {

enum class Group { None, Ahb, Apb };

// The one number inside the APB1 range that names no peripheral.
constexpr unsigned kUnnamedApb1 = 75;

// The device's enable-bit table reduced to what the rules need: which bus a peripheral hangs on.
constexpr Group group_of(unsigned bus) {
    // The markers have to be sorted out first; what remains is split by enumeration order, with
    // everything below the APB1 marker counted as AHB.
    if (bus == VexoHalBusAHB1_GRP1 || bus == VexoHalBusAHB2_GRP1 || bus == VexoHalBusAPB1_GRP1
        || bus == VexoHalBusAPB2_GRP1 || bus == VexoHalBusAPB3_GRP1 || bus == kUnnamedApb1) {
        return Group::None;
    }
    return bus < VexoHalBusAPB1_GRP1 ? Group::Ahb : Group::Apb;
}

std::bitset<VexoHalBusMAX> clock_on;
std::bitset<VexoHalBusMAX> in_reset;

// Guards the bitset accesses; VexoHalBusMAX itself is already out of range.
unsigned checked(VexoHalBus bus) {
    const unsigned index = static_cast<unsigned>(bus);
    vexo_check(index < VexoHalBusMAX);
    return index;
}

} // namespace

extern "C" {

void vexo_hal_bus_init_early(void) {
    vexo_hal::Critical critical;
    for (unsigned bus = 0; bus < VexoHalBusMAX; ++bus) {
        if (group_of(bus) == Group::Apb) {
            in_reset.set(bus);
            clock_on.reset(bus);
        }
    }
}

void vexo_hal_bus_deinit_early(void) {
    vexo_hal::Critical critical;
    for (unsigned bus = 0; bus < VexoHalBusMAX; ++bus) {
        if (group_of(bus) == Group::Apb) {
            clock_on.set(bus);
        }
    }
    // Releases AHB peripherals from reset too, although their clocks stay as they were.
    in_reset.reset();
}

void vexo_hal_bus_enable(VexoHalBus bus) {
    const unsigned index = checked(bus);
    const Group group = group_of(index);
    if (group == Group::None) {
        return;
    }
    vexo_hal::Critical critical;
    if (group == Group::Apb) {
        // Two owners of one peripheral: the second would reconfigure what the first relies on.
        vexo_check(!clock_on.test(index) && in_reset.test(index));
    }
    clock_on.set(index);
    in_reset.reset(index);
}

void vexo_hal_bus_disable(VexoHalBus bus) {
    const unsigned index = checked(bus);
    if (group_of(index) == Group::None) {
        return;
    }
    vexo_hal::Critical critical;
    in_reset.set(index);
    clock_on.reset(index);
}

// Pulses the reset and leaves it released; the clock state does not change.
void vexo_hal_bus_reset(VexoHalBus bus) {
    const unsigned index = checked(bus);
    if (group_of(index) == Group::None) {
        return;
    }
    vexo_hal::Critical critical;
    in_reset.set(index);
    in_reset.reset(index);
}

// A group marker reads as false, since no function here sets its clock bit.
bool vexo_hal_bus_is_enabled(VexoHalBus bus) {
    const unsigned index = checked(bus);
    vexo_hal::Critical critical;
    return clock_on.test(index);
}

} // extern "C"
