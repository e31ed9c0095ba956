#pragma once

// What the host process was started with, for the resets and jumps that start it again.

#include <string>
#include <vector>

namespace vexo_hal::process {

// The arguments this image was started with, read back from the kernel so that start-up need
// not hand them over.
std::vector<std::string> own_arguments();

} // namespace vexo_hal::process
