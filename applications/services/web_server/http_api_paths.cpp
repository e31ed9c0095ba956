// Paths that outside text names under a folder of the card.

#include "http_api_paths.h"

#include <cstring>

bool http_api_has_parent_segment(const char* path) {
    const char* segment = path;
    for(;;) {
        const char* slash = std::strchr(segment, '/');
        const size_t length = slash == nullptr ? std::strlen(segment) : static_cast<size_t>(slash - segment);
        if(length == 2 && segment[0] == '.' && segment[1] == '.') return true;
        if(slash == nullptr) return false;
        segment = slash + 1;
    }
}
