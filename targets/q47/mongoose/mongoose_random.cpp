// Random bytes for the network libraries, from the hardware generator.

#include "mongoose_glue.h"

#include <vexo_hal_random.h>

extern "C" bool mg_random(void* buf, size_t len) {
    // The generator stops the system on a length of 0; nothing to fill is a success.
    if(len == 0) return true;
    vexo_hal_random_fill_buf(static_cast<uint8_t*>(buf), static_cast<uint32_t>(len));
    return true;
}
