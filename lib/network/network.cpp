#include "network.h"

#include <core/record.h>

extern "C" void network_on_system_start(void) {
    vexo_record_create("network", nullptr);
}
