#pragma once

// The sound names of one key: the ".snd" files of its folder, as found.

#include <storage.h>

#include <string>
#include <vector>

namespace sound {

// What a key offers when its folder cannot be read or holds no sound.
inline constexpr const char* kNoData = "No data";

// The names (without folder and extension) of the entries of `folder` that are files and whose
// name contains ".snd", in the order the listing gives them; subfolders are not entered. A
// folder that cannot be opened or has no such entry gives the single name kNoData.
std::vector<std::string> read_names(Storage* storage, const char* folder);

// Whether `name` stands for "nothing to play".
bool is_no_data(const std::string& name);

} // namespace sound
