#include "updater_rps.h"

#include <core/check.h>

namespace {

bool read_at(File* file, uint32_t offset, uint8_t (&out)[4]) {
    return storage_file_seek(file, offset, true) && storage_file_read(file, out, sizeof out) == sizeof out;
}

} // namespace

bool updater_rps_read_version(File* file, UpdaterRpsFwVersion* version, UpdaterRpsExtFwVersion* ext_version) {
    vexo_check(file != nullptr && version != nullptr && ext_version != nullptr);
    uint8_t word[4];
    uint8_t ext[4];
    // A seek past the end is not an error for the file system: the reads tell a short file.
    if (!read_at(file, UPDATER_RPS_FW_VERSION_OFFSET, word) || !read_at(file, UPDATER_RPS_EXT_FW_VERSION_OFFSET, ext)) {
        return false;
    }
    *version = {word[0], word[1], word[2], word[3]};
    *ext_version = {ext[0], ext[1], ext[2], ext[3]};
    return true;
}
