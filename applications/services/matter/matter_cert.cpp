// The certification declaration: which one the owner selected, which one the card holds, and
// reading it for the co-processor.

#include "matter_private.h"

#include <core/check.h>
#include <core/log.h>

#include <array>
#include <cstdio>
#include <cstring>

namespace {

constexpr std::array<const char*, MatterCertificationTypeMax> kFileNames = {"production", "dev", "certification"};
constexpr const char* kSelectionTemporary = MATTER_SELECTION_FOLDER "/cd_selection.txt.tmp";

std::array<char, 64> declaration_path(MatterCertificationType type) {
    std::array<char, 64> path{};
    std::snprintf(path.data(), path.size(), MATTER_DECLARATION_PATH_FORMAT, matter_cert_type_file_name(type));
    return path;
}

MatterCertificationType read_wanted(Storage* storage) {
    // One byte more than is compared, so that a longer text never equals a name.
    std::array<char, MATTER_SELECTION_MAX + 2> text{};
    storage_simply_read_entire_file(storage, MATTER_SELECTION_FILE, text.data(), text.size());
    for (size_t type = 0; type < kFileNames.size(); ++type) {
        if (std::strncmp(text.data(), kFileNames[type], MATTER_SELECTION_MAX) == 0) {
            return static_cast<MatterCertificationType>(type);
        }
    }
    VEXO_LOG_W(MATTER_CERT_TAG, "Certification type not configured or invalid, falling back");
    return MatterCertificationTypeMax;
}

bool declaration_present(Storage* storage, MatterCertificationType type) {
    FileInfo info{};
    return storage_common_stat(storage, declaration_path(type).data(), &info) == FSE_OK && !file_info_is_dir(&info)
           && info.size > 0;
}

} // namespace

const char* matter_cert_type_file_name(MatterCertificationType type) {
    return static_cast<unsigned>(type) < kFileNames.size() ? kFileNames[type] : nullptr;
}

MatterCertificationConfig matter_cert_load(Storage* storage) {
    MatterCertificationConfig config{};
    config.wanted = read_wanted(storage);
    config.actual = MatterCertificationTypeMax;
    // Only upwards from the wanted type: a device set up for testing never falls back to the
    // production declaration, nor the other way round.
    const size_t first = config.wanted == MatterCertificationTypeMax ? MatterCertificationTypeProduction : config.wanted;
    for (size_t type = first; type < MatterCertificationTypeMax; ++type) {
        if (declaration_present(storage, static_cast<MatterCertificationType>(type))) {
            config.actual = static_cast<MatterCertificationType>(type);
            break;
        }
    }
    if (config.actual == MatterCertificationTypeMax) {
        VEXO_LOG_E(MATTER_CERT_TAG, "No certification data available");
        VEXO_LOG_E(MATTER_CERT_TAG, "Failed to load certification config");
    } else {
        VEXO_LOG_I(MATTER_CERT_TAG, "Config loaded");
    }
    return config;
}

MatterStatus matter_cert_read_declaration(Storage* storage, MatterCertificationType type, uint8_t* data,
                                          uint16_t* length) {
    vexo_check(matter_cert_type_file_name(type) != nullptr);
    File* file = storage_file_alloc(storage);
    size_t size = 0;
    bool read = false;
    if (storage_file_open(file, declaration_path(type).data(), FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint64_t file_size = storage_file_size(file);
        // A declaration cut short would be sent as if it were whole: a larger file is refused.
        if (file_size > 0 && file_size <= MATTER_DECLARATION_MAX) {
            size = static_cast<size_t>(file_size);
            read = storage_file_read(file, data, size) == size;
        }
    }
    storage_file_free(file);
    if (!read) {
        VEXO_LOG_E(MATTER_CERT_TAG, "Failed to read certification data file");
        return MatterStatusFsError;
    }
    *length = static_cast<uint16_t>(size);
    VEXO_LOG_D(MATTER_CERT_TAG, "Certification data file read success");
    return MatterStatusOk;
}

MatterStatus matter_cert_store_selection(Storage* storage, MatterCertificationType type) {
    const char* name = matter_cert_type_file_name(type);
    vexo_check(name != nullptr);
    // Written beside and then put in place: a failing card leaves the old selection whole.
    const bool stored = storage_simply_mkdir(storage, "/ext/apps_data") && storage_simply_mkdir(storage, MATTER_SELECTION_FOLDER)
                        && storage_simply_write_entire_file(storage, kSelectionTemporary, name, std::strlen(name))
                        && storage_common_replace(storage, kSelectionTemporary, MATTER_SELECTION_FILE) == FSE_OK;
    if (!stored) {
        storage_simply_remove(storage, kSelectionTemporary);
        VEXO_LOG_E(MATTER_CERT_TAG, "Failed to set config");
        return MatterStatusFsError;
    }
    VEXO_LOG_I(MATTER_CERT_TAG, "Config set successfully");
    return MatterStatusOk;
}
