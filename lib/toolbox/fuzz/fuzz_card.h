#pragma once

// What the libFuzzer targets of the card's JSON readers run on instead of the system: files kept
// in memory behind the storage client's functions (one thread, every request answered at once),
// a record registry that hands out the card, a log that formats every line and drops it, and
// checks that abort. Each target puts the input at a path and lets the reader at it.

#include <cstddef>
#include <cstdint>
#include <string>

// Replaces the content of `path` (created when missing).
void fuzz_card_put(const std::string& path, const uint8_t* data, size_t size);
// The content of `path`; false when there is none.
bool fuzz_card_get(const std::string& path, std::string* content);
// Forgets every file; open handles must have been freed.
void fuzz_card_clear();
