/*
 * Parses a tar command line, looks the sub-command up in a table and runs its handler. Both
 * handlers follow the same path: check the two paths, open storage, work through a chain of steps
 * where the first failure skips the rest, then release everything at a common end. A step that
 * fails before the real work reports through fail(), while the work itself reports through
 * print_result(), so a handler prints one RET line whichever way it goes.
 */
#include "tar_cli.h"

#include <storage.h>
#include <toolbox/path.h>
#include <toolbox/tar/tar_archive.h>

#include <core/kernel.h>
#include <core/record.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kNamePaddingLimit = 8;
constexpr const char* kSuccess = "\33[32msuccess\33[0m";
constexpr const char* kFailed = "\33[31mfailed\33[0m";

// The trailing slash is part of the test: "/ext/a" passes, while "/ext" itself and "/extra/a" do
// not.
bool on_card(const VexoString* path) {
    return vexo_string_start_with_str(path, "/ext/") || vexo_string_start_with_str(path, "/bkp/");
}

bool fail() {
    std::printf("RET: 1\r\n");
    return false;
}

void print_result(const char* what, bool ok, uint32_t start) {
    std::printf("%s %s in %lu ms \r\n", what, ok ? kSuccess : kFailed, static_cast<unsigned long>(vexo_get_tick() - start));
    std::printf(ok ? "RET: 0\r\n" : "RET: 1\r\n");
}

} // namespace

// Drives both the usage text and the dispatch. The size comes from the header, so a new entry
// needs TAR_CLI_COMMANDS_COUNT raised too; a count above the number of entries would leave a null
// name for the loops to trip over.
const TarCliCommand tar_cli_commands[TAR_CLI_COMMANDS_COUNT] = {
    {"c", "Compress directory to tar archive, <path> is the destination path, <args> is the source directory",
     tar_compress_directory_cli},
    {"x", "Extract files from tar archive, <path> is the tar file path, <args> is the destination directory",
     tar_extract_files_cli},
};

void tar_cli_print_usage(void) {
    std::printf("Usage:\r\n");
    std::printf("tar <cmd> <path> <args>\r\n");
    std::printf("The path must start with /bkp or /ext\r\n");
    std::printf("Cmd list:\r\n");
    for(const TarCliCommand& command : tar_cli_commands) {
        const char* padding = std::strlen(command.name) <= kNamePaddingLimit ? "\t" : "\t\t";
        std::printf("\t%s%s - %s\r\n", command.name, padding, command.description);
    }
}

void tar_compress_directory_example(const char* cmd) {
    std::printf("Example: tar %s /ext/backup.tar /ext/mydir\r\n", cmd);
}

// Checks `path` first, so when both are wrong only `path` is reported. It prints no RET line
// itself; the handlers add that through fail().
bool tar_check_params(const char* cmd, VexoString* path, VexoString* args) {
    if(!on_card(path)) {
        std::printf("\33[31mError: Destination path must start with %s or %s: %s\r\n\33[0m", "/ext", "/bkp",
                    vexo_string_get_cstr(path));
    } else if(!on_card(args)) {
        std::printf("\033[31mError: Source path must start with %s or %s: %s\r\n\033[0m", "/ext", "/bkp",
                    vexo_string_get_cstr(args));
    } else {
        return true;
    }
    tar_compress_directory_example(cmd);
    return false;
}

bool tar_compress_directory_cli(VexoString* path, VexoString* args) {
    if(!tar_check_params("c", path, args)) {
        return fail();
    }
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    TarArchive* archive = tar_archive_alloc(storage);
    const char* archive_path = vexo_string_get_cstr(path);
    const char* source = vexo_string_get_cstr(args);
    bool ok = false;
    // Set only once the archive has been opened for writing. A missing source or a failed open
    // therefore never removes a file that already stood at the destination.
    bool written = false;
    if(!storage_dir_exists(storage, source)) {
        std::printf("\033[31mError: Destination directory does not exist: %s\r\n\033[0m", source);
        fail();
    } else if(!tar_archive_open(archive, archive_path, TarOpenModeWrite)) {
        std::printf("\033[31mError: Failed to open archive for writing\r\n\033[0m");
        fail();
    } else {
        written = true;
        const uint32_t start = vexo_get_tick();
        std::printf("Compressing directory %s to %s\r\n", source, archive_path);
        const bool added = tar_archive_add_dir(archive, source, "");
        // An archive without its end records is cut: it counts as a failure too.
        const bool finalized = tar_archive_finalize(archive);
        ok = added && finalized;
        print_result("Compression", ok, start);
    }
    // Freed before the removal and before the storage record is closed, because the archive works
    // on that storage.
    tar_archive_free(archive);
    if(written && !ok) {
        // A failed archive is of no use; it is not left to pass for a good one.
        storage_common_remove(storage, archive_path);
    }
    vexo_record_close(RECORD_STORAGE);
    return ok;
}

bool tar_extract_files_cli(VexoString* path, VexoString* args) {
    if(!tar_check_params("x", path, args)) {
        return fail();
    }
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    TarArchive* archive = tar_archive_alloc(storage);
    const char* archive_path = vexo_string_get_cstr(path);
    bool ok = false;
    // The destination is created before the archive is opened, so a failed open can leave a new,
    // empty directory behind.
    if(path_recursive_create_dir(storage, args) != FSE_OK) {
        std::printf("\033[31mError: Failed to create directory: %s\r\n\033[0m", vexo_string_get_cstr(args));
        fail();
    } else if(!tar_archive_open(archive, archive_path, TarOpenModeReadAuto)) {
        std::printf("\033[31mError: Failed to open archive for reading\r\n\033[0m");
        fail();
    } else {
        const uint32_t start = vexo_get_tick();
        std::printf("Extracting archive %s to %s\r\n", archive_path, vexo_string_get_cstr(args));
        // After a failed unpack this routine removes nothing, unlike the compressing one.
        ok = tar_archive_unpack_to(archive, vexo_string_get_cstr(args), nullptr);
        print_result("Decompression", ok, start);
    }
    tar_archive_free(archive);
    vexo_record_close(RECORD_STORAGE);
    return ok;
}

void tar_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)context;
    VexoString* cmd = vexo_string_alloc();
    VexoString* path = vexo_string_alloc();
    const TarCliCommand* chosen = nullptr;
    // Each read cuts its word off `args`, and what remains is the second path: "x /ext/a.tar
    // /ext/out" gives cmd "x", path "/ext/a.tar" and args "/ext/out". The remainder is passed on
    // without unquoting.
    if(args_read_string_and_trim(args, cmd) && args_read_probably_quoted_string_and_trim(args, path)) {
        for(const TarCliCommand& command : tar_cli_commands) {
            if(vexo_string_equal_str(cmd, command.name)) {
                chosen = &command;
            }
        }
    }
    // Covers an unknown sub-command as well as a missing first path. A missing second path gets
    // through to the handler, whose path check rejects the empty string.
    if(chosen == nullptr) {
        tar_cli_print_usage();
    } else {
        chosen->handler(path, args);
    }
    vexo_string_free(cmd);
    vexo_string_free(path);
}
