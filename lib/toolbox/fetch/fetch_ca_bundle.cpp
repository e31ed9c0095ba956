#include "fetch_ca_bundle.h"

#include <storage.h>

#include <core/record.h>

#include <cstdint>
#include <cstdlib>

namespace {

// The bundle is read whole into the heap: a file far larger than any CA bundle is refused
// rather than allowed to exhaust it.
constexpr uint64_t kCaBundleMaxBytes = 512 * 1024;

} // namespace

char* fetch_ca_bundle_read(size_t* size) {
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    char* bundle = nullptr;
    if(storage_file_open(file, FETCH_CA_BUNDLE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint64_t length = storage_file_size(file);
        if(length > 0 && length <= kCaBundleMaxBytes) {
            bundle = static_cast<char*>(std::malloc(length + 1));
            if(storage_file_read(file, bundle, length) == length) {
                bundle[length] = '\0';
                *size = length;
            } else {
                std::free(bundle);
                bundle = nullptr;
            }
        }
    }
    storage_file_free(file);
    vexo_record_close(RECORD_STORAGE);
    return bundle;
}
