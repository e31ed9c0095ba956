/*
 * Carries out a prepared update from storage. One exported function marks the boot mode, counts
 * the run, reads the pointer, session and manifest files, checks the marked images and only then
 * installs them, the firmware last. The steps return true or false and are chained, so the first
 * failure stops the rest, and each logs its own reason. Progress is kept in the run count and the
 * boot mode rather than in memory, so a run that was cut off starts again from the top. Success
 * and failure share the same clean-up.
 */
#include "update_stage.h"

#include <sl_updater.h>
#include <toolbox/json_file.h>
#include <toolbox/tar/tar_archive.h>
#include <toolbox/update/dfu_suffix.h>
#include <toolbox/update/update_config.h>
#include <updater.h>
#include <updater_rps.h>
#include <vexo_hal_flash.h>
#include <vexo_hal_nvm.h>

#include <core/log.h>

#include <cjson/cJSON.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr const char* kTag = "UpdateStage";
constexpr const char* kRunsFolder = "/ext/update";
constexpr size_t kPointerMax = 255;
constexpr size_t kImageChunk = 64 * 1024;
constexpr uint8_t kThrottles[] = {0, 1, 2};
constexpr uint8_t kRadioStackInstallTimeoutS = 30;
constexpr uint8_t kApplicationInstallTimeoutS = 15;

// Everything starts unmarked, and an unmarked part counts as done in each install step.
struct Session {
    bool firmware = false;
    bool coprocessor = false;
    bool radio_stack = false;
    bool resources = false;
};

using Config = std::unique_ptr<UpdateConfig, decltype(&update_config_free)>;
using FileHandle = std::unique_ptr<File, decltype(&storage_file_free)>;

FileHandle open_file(Storage* storage, const char* path, FS_AccessMode access, FS_OpenMode mode) {
    // The handle owns the file before it is opened, so a failed open frees it as well. Callers
    // test for null; the deleter is a plain function pointer and has to be passed even for an
    // empty handle.
    FileHandle file(storage_file_alloc(storage), storage_file_free);
    if(!storage_file_open(file.get(), path, access, mode)) {
        return FileHandle(nullptr, storage_file_free);
    }
    return file;
}

// The runs before this one, then this one counted; a count that cannot be kept counts as too many.
uint32_t count_run(Storage* storage) {
    char text[16] = {};
    const size_t got = storage_simply_read_entire_file(storage, UPDATE_STAGE_RUNS_PATH, text, sizeof text - 1);
    // Text without a leading number parses as 0 and makes this run 1; a stored "2" makes it run 3.
    const uint32_t runs = static_cast<uint32_t>(std::strtoul(std::string(text, got).c_str(), nullptr, 10)) + 1;
    const std::string written = std::to_string(runs);
    // The recovery update of a factory reset runs on a freshly formatted "/ext": nothing made the
    // count's folder before.
    storage_simply_mkdir(storage, kRunsFolder);
    // The new count is stored before any installing begins, so a run that is cut off later has
    // already been counted.
    if(!storage_simply_write_entire_file(storage, UPDATE_STAGE_RUNS_PATH, written.data(), written.size())) {
        VEXO_LOG_E(kTag, "Cannot count the run in %s", UPDATE_STAGE_RUNS_PATH);
        return UINT32_MAX;
    }
    return runs;
}

bool read_pointer(Storage* storage, VexoString* manifest_path) {
    // One byte more than the limit is requested, so that a path of 255 bytes can be told from a
    // longer one, which is refused instead of being cut. The last byte of the buffer is never read
    // into and ends the string.
    char text[kPointerMax + 2] = {};
    const size_t got = storage_simply_read_entire_file(storage, UPDATE_POINTER_FILE_PATH, text, kPointerMax + 1);
    if(got < 1 || got > kPointerMax) {
        VEXO_LOG_E(kTag, "No pointer file");
        return false;
    }
    vexo_string_set_str(manifest_path, text);
    return true;
}

bool read_session(Storage* storage, Session* session) {
    FileHandle file = open_file(storage, UPDATER_SESSION_CONFIG_PATH, FSAM_READ, FSOM_OPEN_EXISTING);
    char* text = nullptr;
    if(file == nullptr || json_file_read(file.get(), &text) != JsonFileReadOk) {
        VEXO_LOG_E(kTag, "No session file");
        return false;
    }
    // The parsed tree keeps its own copies, so the text can be freed at once. Bad syntax gives
    // null, which fails the object test and which cJSON_Delete accepts.
    cJSON* json = cJSON_Parse(text);
    std::free(text);
    if(!cJSON_IsObject(json)) {
        cJSON_Delete(json);
        VEXO_LOG_E(kTag, "Session file unreadable");
        return false;
    }
    // Only a literal JSON true marks a part. A missing key, the number 1 or the string "true"
    // leaves it unmarked.
    const auto flag = [json](const char* key) { return cJSON_IsTrue(cJSON_GetObjectItemCaseSensitive(json, key)); };
    session->firmware = flag("do_update_u5_firmware");
    session->coprocessor = flag("do_update_917_firmware");
    session->radio_stack = flag("do_update_917_radio_stack");
    session->resources = flag("do_update_resources");
    cJSON_Delete(json);
    return true;
}

// An empty string stands for a path the manifest lacks; check_images refuses it for a marked part,
// so the install steps do not meet it. The pointer belongs to the manifest and must not outlive
// the config.
const char* path_of(const UpdateManifest* manifest, UpdateManifestPath which) {
    const VexoString* path = updater_manifest_get_path(manifest, which);
    return path != nullptr ? vexo_string_get_cstr(path) : "";
}

bool rps_checks(Storage* storage, const char* path) {
    FileHandle file = open_file(storage, path, FSAM_READ, FSOM_OPEN_EXISTING);
    UpdaterRpsFwVersion version{};
    UpdaterRpsExtFwVersion ext_version{};
    // The check is that the versions can be read; their values are dropped and compared with
    // nothing.
    return file != nullptr && updater_rps_read_version(file.get(), &version, &ext_version);
}

bool tar_opens(Storage* storage, const char* path) {
    TarArchive* archive = tar_archive_alloc(storage);
    const bool opened = tar_archive_open(archive, path, TarOpenModeReadAuto);
    tar_archive_free(archive);
    return opened;
}

// Every marked image, before anything is changed: an installation that would stop half-way must
// not begin.
bool check_images(Storage* storage, const UpdateManifest* manifest, const Session& session) {
    // Each row ties a session flag to its manifest path and its check. A new kind of image needs a
    // row here as well as a step in install().
    struct Check {
        bool marked;
        UpdateManifestPath path;
        bool (*passes)(Storage*, const char*);
    };
    const Check checks[] = {
        {session.firmware, UpdateManifestPathDfu, dfu_suffix_check_file},
        {session.coprocessor, UpdateManifestPath917, rps_checks},
        {session.radio_stack, UpdateManifestPath917Radio, rps_checks},
        {session.resources, UpdateManifestPathResources, tar_opens},
    };
    for(const Check& check : checks) {
        const char* path = path_of(manifest, check.path);
        // An unmarked image is skipped even if its path is missing. The empty path is tested
        // first, so no check is called with it.
        if(check.marked && (path[0] == '\0' || !check.passes(storage, path))) {
            VEXO_LOG_E(kTag, "Image does not check: %s", path);
            return false;
        }
    }
    VEXO_LOG_I(kTag, "Images checked");
    return true;
}

bool install_resources(Storage* storage, const char* path) {
    VEXO_LOG_I(kTag, "Installing resources from %s", path);
    TarArchive* archive = tar_archive_alloc(storage);
    // A failed open skips the unpacking, and the result is kept so that the archive is freed
    // either way.
    const bool done = tar_archive_open(archive, path, TarOpenModeReadAuto) && tar_archive_unpack_to(archive, "/ext", nullptr);
    tar_archive_free(archive);
    if(!done) {
        VEXO_LOG_E(kTag, "Resources not installed");
    }
    return done;
}

// A slower line after each failure; the image missing is not worth another try.
bool flash_coprocessor(SlUpdater* flasher, const char* path, bool stack) {
    VEXO_LOG_I(kTag, "Flashing %s %s", stack ? "radio stack" : "application", path);
    // Failing at throttle 0 and succeeding at 1 logs one warning and returns true; after a failure
    // at 2 the loop runs out and the error below is logged.
    for(const uint8_t throttle : kThrottles) {
        const SlUpdaterStatus status = sl_updater_run(
            flasher, path, stack, stack ? kRadioStackInstallTimeoutS : kApplicationInstallTimeoutS, throttle);
        if(status == SlUpdaterStatusOk) {
            return true;
        }
        if(status == SlUpdaterStatusFileNotFound) {
            break;
        }
        VEXO_LOG_W(kTag, "Flashing failed at throttle %u", static_cast<unsigned>(throttle));
    }
    VEXO_LOG_E(kTag, "Co-processor refused %s", path);
    return false;
}

bool install_coprocessor(const UpdateManifest* manifest, const Session& session) {
    // With nothing marked no flasher is allocated, and true lets the chain in install() go on to
    // the firmware.
    if(!session.radio_stack && !session.coprocessor) {
        return true;
    }
    SlUpdater* flasher = sl_updater_alloc();
    // The radio stack goes first; if it is refused, the application is not tried.
    bool done = !session.radio_stack || flash_coprocessor(flasher, path_of(manifest, UpdateManifestPath917Radio), true);
    done = done && (!session.coprocessor || flash_coprocessor(flasher, path_of(manifest, UpdateManifestPath917), false));
    sl_updater_free(flasher);
    return done;
}

bool install_firmware(Storage* storage, const char* path) {
    VEXO_LOG_I(kTag, "Writing firmware %s", path);
    FileHandle file = open_file(storage, path, FSAM_READ, FSOM_OPEN_EXISTING);
    VexoHalFlashBank* bank = file != nullptr ? vexo_hal_flash_bank_open() : nullptr;
    if(bank == nullptr) {
        VEXO_LOG_E(kTag, "Firmware not written");
        return false;
    }
    const uint64_t size = storage_file_size(file.get());
    std::vector<uint8_t> chunk(kImageChunk);
    uint64_t copied = 0;
    // Only a complete copy ends with copied equal to size. An image of 150000 bytes takes reads of
    // 65536, 65536 and 18928; a failed write or an early end of the file breaks out with copied
    // short, and the bank is discarded, not swapped.
    while(copied < size) {
        const size_t got = storage_file_read(file.get(), chunk.data(), chunk.size());
        if(got == 0 || !vexo_hal_flash_bank_write(bank, chunk.data(), got)) {
            break;
        }
        copied += got;
    }
    if(copied != size) {
        vexo_hal_flash_bank_discard(bank);
        VEXO_LOG_E(kTag, "Firmware not written");
        return false;
    }
    VEXO_LOG_I(kTag, "Swapping banks");
    if(!vexo_hal_flash_bank_swap(bank)) {
        VEXO_LOG_E(kTag, "Bank swap failed");
        return false;
    }
    return true;
}

bool install(Storage* storage) {
    const uint32_t runs = count_run(storage);
    VEXO_LOG_I(kTag, "Run %lu", static_cast<unsigned long>(runs));
    // Runs 1 to 3 go on. A stored count of 3 makes this run 4, which gives up before it reads
    // anything else.
    if(runs > UPDATE_STAGE_MAX_RUNS) {
        VEXO_LOG_E(kTag, "Too many runs");
        return false;
    }
    // This string is freed by hand, which is why the steps below record failure in ready instead
    // of returning early.
    VexoString* manifest_path = vexo_string_alloc();
    Config config(update_config_alloc(), update_config_free);
    Session session;
    bool ready = read_pointer(storage, manifest_path) && read_session(storage, &session);
    if(ready) {
        const UpdateConfigValidation validation = update_config_load(config.get(), vexo_string_get_cstr(manifest_path));
        ready = validation == UpdateConfigValidationOK;
        if(!ready) {
            VEXO_LOG_E(kTag, "Manifest: %s", update_config_validation_get_error_str(validation));
        }
    }
    vexo_string_free(manifest_path);
    if(!ready) {
        return false;
    }
    const UpdateManifest* manifest = update_config_get_manifest(config.get());
    // Evaluated left to right up to the first false, so no image is installed unless all marked
    // ones passed, and the banks are swapped only after the other parts are in place.
    return check_images(storage, manifest, session)
           && (!session.resources || install_resources(storage, path_of(manifest, UpdateManifestPathResources)))
           && install_coprocessor(manifest, session)
           && (!session.firmware || install_firmware(storage, path_of(manifest, UpdateManifestPathDfu)));
}

} // namespace

extern "C" UpdateStageResult update_stage_run(Storage* storage) {
    // The loader set Normal before it started us; until the end a cut must bring us back.
    vexo_hal_nvm_set_boot_mode(VexoHalNvmBootModeUpdate);
    VEXO_LOG_I(kTag, "Started");
    const bool installed = install(storage);
    VEXO_LOG_I(kTag, installed ? "Installed, cleaning up" : "Giving up, cleaning up");
    // The files go before the boot mode turns Normal. If power is cut in between, the stage runs
    // again, finds no session file, gives up and finishes the clean-up.
    for(const char* path : {UPDATER_SESSION_CONFIG_PATH, UPDATE_POINTER_FILE_PATH, UPDATE_STAGE_RUNS_PATH}) {
        storage_simply_remove(storage, path);
    }
    vexo_hal_nvm_set_boot_mode(VexoHalNvmBootModeNormal);
    VEXO_LOG_I(kTag, "Done, resetting");
    return installed ? UpdateStageResultInstalled : UpdateStageResultGaveUp;
}
