#pragma once

// The one heap of the process, over the system region, set up on first use. Not a public header.

#include "heap.h"

namespace vexo::heap {

Heap& system_heap();

} // namespace vexo::heap
