// The heap lives in the hardware layer's region 0: the start-up hands it over by defining the
// runtime's region port, in place of the runtime's own arena. Compiled into each firmware
// executable rather than taken from a library, so the definition is always the one linked: the
// heap may ask for it before `main`, on its first allocation.

#include <core/memmgr.h>
#include <vexo_hal_memory.h>

extern "C" MemmgrRegion memmgr_port_get_region(void) {
    const VexoHalMemoryRegion* region = vexo_hal_memory_get_region(0);
    return {region->start, region->size_bytes};
}
