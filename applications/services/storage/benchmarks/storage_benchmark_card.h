#pragma once

#include <string>

// Puts a card behind the storage service before it starts: `card_dir` is the board folder's
// card folder, which exists and is empty.
void storage_benchmark_start_card(const std::string& card_dir);
