#pragma once

// Memory that a file in the board folder (KORVANE_BOARD_DIR) keeps across resets and power
// cycles of the board; plain memory for the process's lifetime when there is no board folder.

#include <cstddef>
#include <cstdint>

namespace vexo_hal::board_file {

struct Mapping {
    uint8_t* memory;
    // False when the file was missing or of another size: its contents are not what a previous
    // image left, whatever they happen to look like.
    bool intact;
    // False when there is no board folder.
    bool persistent;
};

// Maps `name`, brought to `size` bytes; bytes the file lacked (all of them without a board
// folder) read `fill`. A board folder that cannot hold the file stops the system.
Mapping map(const char* name, size_t size, uint8_t fill);

} // namespace vexo_hal::board_file
