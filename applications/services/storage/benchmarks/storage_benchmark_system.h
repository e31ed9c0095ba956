#pragma once

// The system a storage benchmark runs on: the runtime, the record registry, a card
// (storage_benchmark_card.h) in a fresh board folder, and the service thread.

#include "storage.h"

#include <functional>
#include <string>

// Starts it all; returns the board folder (its card is "<folder>/card") and the opened record.
std::string storage_benchmark_start_system(const char* prefix, Storage** storage);

// Runs `body` in a thread of the system (storage calls come from the system's own threads) and
// waits for it.
void storage_benchmark_in_thread(std::function<void()> body);
