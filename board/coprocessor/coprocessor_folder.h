#pragma once

// What the co-processor keeps in its flash lives in the board folder's "coprocessor" folder, one
// file per service, so that it outlasts co-processor, firmware and board restarts. Files are
// replaced whole (a temporary file, then a rename), so a board killed while writing leaves the
// old content or the new one. Board loop thread (any thread for the pure helpers).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <sys/types.h>

namespace coprocessor {

// "<board_dir>/coprocessor", created (only its owner may enter it) when missing; empty (logged)
// when it cannot be used.
std::string open_folder(const std::string& board_dir);

// The whole file; nothing when it cannot be read.
std::optional<std::vector<uint8_t>> read_file(const std::string& path);
// Replaces `path` with `bytes`, the new file with `mode`. False (logged) on failure, the old file
// left as it was.
bool replace_file(const std::string& path, std::span<const uint8_t> bytes, mode_t mode);

void random_bytes(std::span<uint8_t> out);

} // namespace coprocessor
