// libFuzzer target for the Lottie pre-scan: whatever the text, the scan ends without a crash, and
// a text it lets through under small limits never nests deeper than they allow (counted here
// independently, brackets outside strings).
//
// Input: the file's bytes.

#include "lottie_scan.h"

#include <cstdlib>

namespace {

size_t nesting(const uint8_t* data, size_t size) {
    size_t depth = 0;
    size_t deepest = 0;
    bool in_string = false;
    for (size_t i = 0; i < size; i++) {
        const uint8_t c = data[i];
        if (in_string) {
            if (c == '\\') {
                i++;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '{' || c == '[') {
            deepest = depth + 1 > deepest ? depth + 1 : deepest;
            depth++;
        } else if ((c == '}' || c == ']') && depth > 0) {
            depth--;
        }
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto* text = reinterpret_cast<const char*>(data);
    (void)lottie_scan::scan(text, size);
    lottie_scan::Limits small;
    small.max_depth = 6;
    small.max_layers = 4;
    small.max_shapes = 8;
    small.max_repeater_copies = 3;
    small.max_precomp_depth = 2;
    if (lottie_scan::scan(text, size, small) == lottie_scan::Verdict::Ok && nesting(data, size) > small.max_depth) {
        std::abort();
    }
    return 0;
}
