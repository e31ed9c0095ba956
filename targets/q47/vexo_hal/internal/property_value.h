#pragma once

// Assembly of one key/value pair for a PropertyValueCallback: the key's parts joined by the
// context's separator, the value from a printf format or taken as it is. It stands in for the
// toolbox's helper of the same name until that is in the tree.

#include "vexo_hal_info.h"

#include <string>

namespace vexo_hal::info {

struct PropertyValueContext {
    std::string key;
    std::string value;
    PropertyValueCallback out;
    char sep;
    bool last;
    void* context;
};

// The first `nparts` variadic arguments are the key's parts (texts); then, with `fmt`, the
// format's arguments, else one text that is the value.
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned nparts, ...);

} // namespace vexo_hal::info
