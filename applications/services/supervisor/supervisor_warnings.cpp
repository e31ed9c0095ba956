// The warnings, which of them shows, and the Ok actions of the partition warnings.

#include "supervisor_private.h"

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <vexo_hal_nvm.h>

namespace {

constexpr const char* kTag = "Supervisor";
constexpr uint32_t kRebootDelayMs = 100;

// What differs between the three partition actions; run_ok_action holds the steps they share.
// Making the whole filesystem and formatting one partition have the same signature, so either fits
// in `call` and only the path tells which part of the card is meant.
struct OkAction {
    const char* front_text;
    const char* back_text;
    const char* start_log;
    const char* path;
    FS_Error (*call)(Storage* storage, const char* path);
    const char* success_log;
    const char* failure_log;
};

constexpr OkAction kMakeFilesystem = {
    "Creating filesystem...\nPlease wait", "Creating filesystem...\nPlease wait", "Creating filesystem...", "/",
    storage_sd_make_filesystem, "Filesystem was successfully created", "Failed to make filesystem"};
constexpr OkAction kFormatBackup = {
    "Formatting backup...\nPlease wait", "Formatting backup partition...\nPlease wait",
    "Formatting backup partition...", "/bkp", storage_sd_format, "Backup partition formatted successfully",
    "Failed to format backup partition"};
constexpr OkAction kFormatExternal = {
    "Formatting external...\nPlease wait", "Formatting external partition...\nPlease wait",
    "Formatting external partition...", "/ext", storage_sd_format, "External partition formatted successfully",
    "Failed to format external partition"};

// Whatever the outcome the device restarts: the start's check shows the warning again if the
// card is still unusable.
void run_ok_action(Supervisor* supervisor, const OkAction& action) {
    // The texts are replaced directly, not through supervisor_update_warning, so the active
    // warnings, the input lock and the Ok callback stay as they are and keys remain locked during
    // the work. The GUI lock is given back before the storage call, which may take long, so that
    // the GUI thread is not blocked for that time.
    supervisor_gui_lock(&supervisor->gui);
    supervisor_gui_show(&supervisor->gui, action.front_text, action.back_text);
    supervisor_gui_unlock(&supervisor->gui);
    vexo_log_print_format(VexoLogLevelInfo, kTag, "%s", action.start_log);
    const FS_Error error = action.call(supervisor->storage, action.path);
    if(error == FSE_OK) {
        vexo_log_print_format(VexoLogLevelInfo, kTag, "%s", action.success_log);
    } else {
        vexo_log_print_format(VexoLogLevelError, kTag, "%s: %s", action.failure_log, storage_error_get_desc(error));
    }
    // Reached after a failure as well as after a success; both outcomes go on to the reboot.
    vexo_hal_nvm_reset();
    vexo_log_print_format(VexoLogLevelWarn, kTag, "Rebooting...");
    vexo_delay_ms(kRebootDelayMs);
    power_reboot(supervisor->power, PowerRebootNormal);
}

void make_filesystem(Supervisor* supervisor) {
    run_ok_action(supervisor, kMakeFilesystem);
}

void format_backup(Supervisor* supervisor) {
    run_ok_action(supervisor, kFormatBackup);
}

void format_external(Supervisor* supervisor) {
    run_ok_action(supervisor, kFormatExternal);
}

} // namespace

// Indexed by SupervisorWarningType: an entry's place decides which warning it belongs to, so a new
// type needs its entry at the same position here. The 30 in the critical texts is the countdown's
// starting value.
const SupervisorWarning supervisor_warnings[SupervisorWarningTypeCount] = {
    {"Battery not present\nConnect battery", "Battery not present\nPlease connect battery\n>_<", true, nullptr},
    {"Connect charger\nPower off in 30 sec.", "Battery critical\nPlease connect charger\nPower off in 30 sec.", false,
     nullptr},
    {"No partitions\nPress OK to format", "Incorrect partitions\nPress OK to format\nDevice will reboot", true,
     make_filesystem},
    {"Backup corrupted\nPress OK to format", "Backup partition corrupted\nPress OK to format\nDevice will reboot",
     true, format_backup},
    {"Partition corrupted\nPress OK to format", "Main partition corrupted\nPress OK to format\nDevice will reboot",
     true, format_external},
    {"Battery low", "Battery low", false, nullptr},
    {"Intercom error\nReboot device", "Intercom error\nPlease reboot the device", true, nullptr},
};

void supervisor_update_warning(Supervisor* supervisor, SupervisorWarningType type, bool add) {
    vexo_check(type < SupervisorWarningTypeCount);
    SupervisorGui* gui = &supervisor->gui;
    supervisor_gui_lock(gui);
    if(add) {
        // Setting a bit that is already set, or clearing one that is not, leaves the mask
        // unchanged, so repeated calls for the same warning do no harm.
        gui->current_warnings |= 1u << type;
    } else {
        gui->current_warnings &= ~(1u << type);
    }
    // Handled apart because __builtin_ctz is undefined for 0.
    if(gui->current_warnings == 0) {
        supervisor_gui_hide(gui);
        gui->input_locked = false;
        gui->ok_callback = nullptr;
    } else {
        // The lowest set bit is the most important warning. With types 2, 5 and 6 active the mask
        // is 0x64 and the count of trailing zeros is 2, so the missing partitions are shown.
        const SupervisorWarning& shown = supervisor_warnings[__builtin_ctz(gui->current_warnings)];
        // Changed under the same lock as the texts, so the input callback cannot see one warning's
        // lock with another's action.
        gui->input_locked = shown.input_locked;
        gui->ok_callback = shown.ok_callback;
        supervisor_gui_show(gui, shown.front_text, shown.back_text);
    }
    supervisor_gui_unlock(gui);
}
