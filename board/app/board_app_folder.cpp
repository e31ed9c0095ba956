/*
 * Prepares the host folder that stands for a board: creates it with its card folder, turns its
 * path into an absolute one, and copies assets onto the card. The absolute path from the first
 * step is what the later ones build on, so open_folder comes before install_assets. A folder that
 * cannot be made or resolved is a failure for the caller, while trouble with assets is logged and
 * the board goes on.
 */
#include "board_app_private.h"

#include "board_assets.h"
#include "board_log.h"
#include "backup_ram_factory.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

namespace board_app {

namespace {

bool make_dir(const std::string& path) {
    // An existing path is accepted, but mkdir reports EEXIST for a plain file too, so stat
    // decides. errno is set by hand afterwards because the log line below prints it.
    if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) {
        struct stat info {};
        if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            return true;
        }
        errno = ENOTDIR;
    }
    board_log("cannot use %s as a folder: %s", path.c_str(), std::strerror(errno));
    return false;
}

} // namespace

bool open_folder(const char* dir, std::string* absolute) {
    if (!make_dir(dir)) {
        return false;
    }
    char resolved[PATH_MAX];
    // realpath resolves existing paths, so the folder has to be made first.
    if (realpath(dir, resolved) == nullptr) {
        board_log("cannot resolve %s: %s", dir, std::strerror(errno));
        return false;
    }
    *absolute = resolved;
    if (!make_dir(*absolute + "/" BOARD_APP_CARD_FOLDER)) {
        return false;
    }
    // A folder that has never held a device's backup RAM gets one as a device leaves the
    // factory: its clock set to now, not lost and started from a fixed date.
    if (vexo_hal_backup_ram_factory_write(absolute->c_str(), static_cast<int64_t>(std::time(nullptr)))) {
        board_log("new board folder: its real-time clock starts at the host's time");
    }
    return true;
}

void install_assets(const std::string& dir, const char* assets) {
    if (assets == nullptr || assets[0] == '\0') {
        return;
    }
    const std::string ext = dir + "/" BOARD_APP_CARD_FOLDER "/ext";
    BoardAssetsReport report{};
    // False with no failed file means there was no tree to copy. False with failures goes on to
    // the counts below, which then end in ", some failed".
    if (!board_assets_install(assets, ext.c_str(), &report) && report.failed == 0) {
        board_log("assets: no asset tree at %s, the card keeps what it has", assets);
        return;
    }
    board_log("assets from %s: %zu copied, %zu replaced, %zu unchanged%s", assets, report.copied, report.replaced,
        report.unchanged, report.failed != 0 ? ", some failed" : "");
    // The backup partition's files (the first-start animations) are built into a tree beside.
    const std::string bkp_tree = std::string(assets) + "/../bkp";
    struct stat info {};
    if (stat(bkp_tree.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        const std::string bkp = dir + "/" BOARD_APP_CARD_FOLDER "/bkp";
        BoardAssetsReport bkp_report{};
        board_assets_install(bkp_tree.c_str(), bkp.c_str(), &bkp_report);
        board_log("backup assets: %zu copied, %zu replaced, %zu unchanged%s", bkp_report.copied, bkp_report.replaced,
            bkp_report.unchanged, bkp_report.failed != 0 ? ", some failed" : "");
    }
}

} // namespace board_app
