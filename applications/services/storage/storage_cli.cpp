// The "storage" command: files, directories, checksums, partitions and archives on both
// partitions, for a person at the command line and for scripts that move files in chunks.

#include "storage.h"

#include <cli.h>
#include <power.h>
#include <toolbox/digest.h>
#include <toolbox/dir_walk.h>
#include <toolbox/storage_composite.h>
#include <toolbox/tar/tar_archive.h>
#include <vexo_hal_nvm.h>

#include <core/kernel.h>
#include <core/memmgr.h>
#include <core/record.h>
#include <core/string.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace {

// Splits a command line into a verb, a path and leftover arguments, finds the verb in a constant
// table and runs its handler with the storage record open for just that call. The handlers share
// one signature, keep no state between calls and print their own errors. Text goes through
// buffered standard output, while raw file bytes and typed input use the pipe directly, so the
// buffer must be flushed before bytes are sent or a reply is awaited. The chunk verbs, the text
// entry and the two verbs that ask for confirmation talk back and forth with the other end; the
// rest run and answer.
constexpr char kEtx = 0x03;
constexpr size_t kNameLength = 256;
constexpr size_t kReadChunk = 128;
constexpr size_t kWriteBuffer = 512;
constexpr size_t kChunkTransfer = 1024;
// Time for the last message to leave the device before the reboot cuts the connection.
constexpr uint32_t kRebootDelayMs = 100;
// A heap block carries a header and is rounded up; leave room for both.
constexpr size_t kHeapBlockOverhead = 16;
// Longest name that gets two tabs in the usage. With tab stops of eight, "list" ends in column 12
// and "timestamp" in column 17, so two tabs after the first and one after the second both reach
// column 24.
constexpr size_t kVerbSeparatorLength = 8;

using Handler = void (*)(Storage* storage, PipeSide* pipe, const char* path, VexoString* args);

// One row of the verb table. The handler receives the arguments with the verb and the path already
// taken off the front, so a verb with a count or a second path reads it from there.
struct Verb {
    const char* name;
    const char* help;
    Handler handler;
};

// Declared ahead of its body because handlers print the usage on bad arguments, while the body
// walks the table, which in turn needs the handlers defined.
void print_usage();

void print_error(FS_Error error) {
    std::printf("Storage error: %s\r\n", storage_error_get_desc(error));
}

void flush() {
    std::fflush(stdout);
}

// File contents go to the connection as they are: the line-assembling standard output takes no
// NUL bytes.
void write_raw(PipeSide* pipe, const void* data, size_t size) {
    // Text still buffered would otherwise arrive after these bytes, although it was printed before
    // them.
    flush();
    pipe_send(pipe, data, size);
}

// Waits for y or n; every other key is ignored. Nothing when the connection closes.
std::optional<bool> read_yes_no(PipeSide* pipe) {
    char c = 0;
    while(pipe_receive(pipe, &c, 1) == 1) {
        if(c == 'y' || c == 'Y') {
            return true;
        }
        if(c == 'n' || c == 'N') {
            return false;
        }
    }
    // Kept apart from a "no": the callers then leave without printing "Cancelled.", and without
    // touching the partition.
    return std::nullopt;
}

void print_entry(const char* name, const FileInfo& info) {
    if(file_info_is_dir(&info)) {
        std::printf("\t[D] %s\r\n", name);
    } else {
        std::printf("\t[F] %s %lub\r\n", name, static_cast<unsigned long>(info.size));
    }
}

void cmd_list(Storage* storage, PipeSide*, const char* path, VexoString*) {
    // The root is answered from fixed text and never opened as a directory; the two partitions are
    // its whole content.
    if(std::strcmp(path, "/") == 0) {
        std::printf("\t[D] bkp\r\n");
        std::printf("\t[D] ext\r\n");
        return;
    }
    File* dir = storage_file_alloc(storage);
    if(storage_dir_open(dir, path)) {
        std::array<char, kNameLength> name{};
        FileInfo info{};
        bool any = false;
        while(storage_dir_read(dir, &info, name.data(), name.size())) {
            print_entry(name.data(), info);
            any = true;
        }
        if(!any) {
            std::printf("\tEmpty\r\n");
        }
    } else {
        print_error(storage_file_get_error(dir));
    }
    // Reached after a failed open as well, so both paths share one cleanup. The error has to be
    // printed before this, while the file object still holds it.
    storage_dir_close(dir);
    storage_file_free(dir);
}

void print_tree(Storage* storage, const char* path) {
    DirWalk* walk = dir_walk_alloc(storage);
    if(dir_walk_open(walk, path)) {
        VexoString* entry = vexo_string_alloc();
        FileInfo info{};
        bool any = false;
        // Kept outside the loop condition because the reason the walk stopped matters afterwards:
        // an error is reported even when entries were already printed, and "Empty" appears only
        // when the walk ended without an error and without an entry.
        DirWalkResult result;
        while((result = dir_walk_read(walk, entry, &info)) == DirWalkOK) {
            print_entry(vexo_string_get_cstr(entry), info);
            any = true;
        }
        if(result == DirWalkError) {
            print_error(dir_walk_get_error(walk));
        } else if(!any) {
            std::printf("\tEmpty\r\n");
        }
        vexo_string_free(entry);
    } else {
        print_error(dir_walk_get_error(walk));
    }
    dir_walk_free(walk);
}

void cmd_tree(Storage* storage, PipeSide*, const char* path, VexoString*) {
    if(std::strcmp(path, "/") == 0) {
        std::printf("\t[D] bkp\r\n");
        // Each partition is walked on its own and prints its own error, so a failure on this one
        // does not keep the other from being listed.
        print_tree(storage, "/bkp");
        std::printf("\t[D] ext\r\n");
        print_tree(storage, "/ext");
    } else {
        print_tree(storage, path);
    }
}

void cmd_read(Storage* storage, PipeSide* pipe, const char* path, VexoString*) {
    File* file = storage_file_alloc(storage);
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        std::printf("Size: %lu\r\n", static_cast<unsigned long>(storage_file_size(file)));
        std::array<char, kReadChunk> chunk{};
        // A read of 0 bytes ends the loop, and a short read sends just what came: a file of 300
        // bytes goes out as 128, 128 and 44.
        while(const size_t got = storage_file_read(file, chunk.data(), chunk.size())) {
            write_raw(pipe, chunk.data(), got);
        }
        std::printf("\r\n");
    } else {
        print_error(storage_file_get_error(file));
    }
    storage_file_free(file);
}

// Appends `size` bytes; false (with the error printed) on a short write.
bool append(File* file, const void* data, size_t size) {
    if(size > 0 && storage_file_write(file, data, size) != size) {
        print_error(storage_file_get_error(file));
        return false;
    }
    return true;
}

// Collects typed characters and appends them to the file a full buffer at a time, then the
// remainder at the end. The Ctrl+C character ends the entry and is neither echoed nor stored.
void cmd_write(Storage* storage, PipeSide* pipe, const char* path, VexoString*) {
    File* file = storage_file_alloc(storage);
    if(storage_file_open(file, path, FSAM_WRITE, FSOM_OPEN_APPEND)) {
        std::printf("Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n");
        flush();
        std::array<char, kWriteBuffer> buffer{};
        size_t pending = 0;
        bool written = true;
        char c = 0;
        // A closed connection ends the entry like Ctrl+C, so what was typed is kept.
        while(written && pipe_receive(pipe, &c, 1) == 1 && c != kEtx) {
            // The typed character is sent back here, and flushed at once so that it shows before
            // the next key is waited for.
            std::putchar(c);
            flush();
            buffer[pending++] = c;
            if(pending == buffer.size()) {
                written = append(file, buffer.data(), pending);
                pending = 0;
            }
        }
        // After a failed append the error is already printed and the entry stops, so nothing more
        // is tried. With nothing pending the append writes nothing and succeeds, as when the text
        // filled the buffer exactly.
        if(written) {
            append(file, buffer.data(), pending);
        }
        std::printf("\r\n");
    } else {
        print_error(storage_file_get_error(file));
    }
    storage_file_free(file);
}

// A decimal count of 0 or more from the front of `args`.
bool read_count(VexoString* args, size_t* count) {
    int value = 0;
    if(!args_read_int_and_trim(args, &value) || value < 0) {
        return false;
    }
    *count = static_cast<size_t>(value);
    return true;
}

// Appends exactly the announced number of bytes, taken as they come: unlike in the text entry, no
// byte value ends the transfer. A count of 2500 is received as 1024, 1024 and 452. A count of 0
// opens the file, answers "Ready" and writes nothing.
void cmd_write_chunk(Storage* storage, PipeSide* pipe, const char* path, VexoString* args) {
    size_t remaining = 0;
    if(!read_count(args, &remaining)) {
        print_usage();
        return;
    }
    File* file = storage_file_alloc(storage);
    if(storage_file_open(file, path, FSAM_WRITE, FSOM_OPEN_APPEND)) {
        // Tells the sender to start. It is printed only once the file is open, so a script that
        // waits for this line sends no data after a failed open; the bytes would otherwise be left
        // in the pipe for whatever reads it next.
        std::printf("Ready\r\n");
        flush();
        auto* buffer = static_cast<uint8_t*>(std::malloc(kChunkTransfer));
        while(remaining > 0) {
            const size_t want = remaining < kChunkTransfer ? remaining : kChunkTransfer;
            const size_t got = pipe_receive(pipe, buffer, want);
            // What did arrive is appended before the length is checked, so a connection that
            // closes in mid-block still leaves its last bytes in the file.
            if(!append(file, buffer, got) || got != want) {
                break;
            }
            remaining -= got;
        }
        std::free(buffer);
    } else {
        print_error(storage_file_get_error(file));
    }
    storage_file_free(file);
}

// Sends the file in blocks, each after the other end has answered "Ready?" with one byte of any
// value, so the receiver sets the pace. With a block of 512, a file of 1000 bytes takes two
// prompts and arrives as 512 and 488 bytes.
void cmd_read_chunks(Storage* storage, PipeSide* pipe, const char* path, VexoString* args) {
    size_t block = 0;
    // One block is allocated whole: a size the heap cannot hold would stop the system.
    if(!read_count(args, &block) || block + kHeapBlockOverhead > memmgr_heap_get_max_free_block()) {
        print_usage();
        return;
    }
    File* file = storage_file_alloc(storage);
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        uint64_t remaining = storage_file_size(file);
        std::printf("Size: %llu\r\n", static_cast<unsigned long long>(remaining));
        // A block size of 0 is accepted and asks for the size alone: nothing is allocated, the
        // loop is skipped, and freeing the null pointer below does nothing.
        uint8_t* buffer = block > 0 ? static_cast<uint8_t*>(std::malloc(block)) : nullptr;
        char any = 0;
        while(block > 0 && remaining > 0) {
            std::printf("\r\nReady?\r\n");
            flush();
            if(pipe_receive(pipe, &any, 1) != 1) {
                break;
            }
            const size_t got = storage_file_read(file, buffer, block);
            if(got == 0) {
                print_error(storage_file_get_error(file));
                break;
            }
            write_raw(pipe, buffer, got);
            // The size was taken once, before the first block. Should a read return more than is
            // left of it, the subtraction stops at 0 instead of wrapping round to a huge count.
            remaining -= got < remaining ? got : remaining;
        }
        std::free(buffer);
        std::printf("\r\n");
    } else {
        print_error(storage_file_get_error(file));
    }
    storage_file_free(file);
}

void cmd_md5(Storage* storage, PipeSide*, const char* path, VexoString*) {
    File* file = storage_file_alloc(storage);
    VexoString* digest = vexo_string_alloc();
    // Errors come back through this variable, not through the file object, which is handed over
    // unopened together with the path.
    FS_Error error = FSE_OK;
    if(md5_string_calc_file(file, path, digest, &error)) {
        std::printf("%s\r\n", vexo_string_get_cstr(digest));
    } else {
        print_error(error);
    }
    vexo_string_free(digest);
    storage_file_free(file);
}

void cmd_stat(Storage* storage, PipeSide*, const char* path, VexoString*) {
    if(std::strcmp(path, "/") == 0) {
        std::printf("Storage\r\n");
        return;
    }
    // A partition's own root is answered with its space, not as a directory; paths below it go to
    // the ordinary stat. The comparison is exact, so "/ext/" with a trailing slash is not caught
    // here.
    if(std::strcmp(path, "/ext") == 0 || std::strcmp(path, "/bkp") == 0) {
        uint64_t total = 0;
        uint64_t free_space = 0;
        bool read_only = false;
        const FS_Error error = storage_common_fs_info(storage, path, &total, &free_space, &read_only);
        if(error == FSE_OK) {
            // Dividing before the cast keeps large partitions within 32 bits: 64 GiB is
            // 68719476736 bytes, which does not fit, but 67108864 KiB, which does.
            std::printf("Storage%s, %luKiB total, %luKiB free\r\n", read_only ? ", read-only" : "",
                        static_cast<unsigned long>(total / 1024), static_cast<unsigned long>(free_space / 1024));
        } else {
            print_error(error);
        }
        return;
    }
    FileInfo info{};
    const FS_Error error = storage_common_stat(storage, path, &info);
    if(error != FSE_OK) {
        print_error(error);
    } else if(file_info_is_dir(&info)) {
        std::printf("Directory\r\n");
    } else {
        std::printf("File, size: %lub\r\n", static_cast<unsigned long>(info.size));
    }
}

void cmd_info(Storage* storage, PipeSide*, const char* path, VexoString*) {
    SDInfo info{};
    const FS_Error error = storage_sd_info(storage, path, &info);
    if(error != FSE_OK) {
        print_error(error);
        return;
    }
    // The used space is not reported by the service but derived here as total less free.
    std::printf("Label: %s\r\nType: %s\r\nTotal: %luKiB\r\nFree: %luKiB\r\nUsed: %luKiB\r\n"
                "ID: %02x%s %s v%i.%i\r\nSN: %04lx %02i/%i\r\n",
                info.label, sd_api_get_fs_type_text(info.fs_type), static_cast<unsigned long>(info.kb_total),
                static_cast<unsigned long>(info.kb_free), static_cast<unsigned long>(info.kb_total - info.kb_free),
                info.manufacturer_id, info.oem_id, info.product_name, info.product_revision_major,
                info.product_revision_minor, static_cast<unsigned long>(info.product_serial_number),
                info.manufacturing_month, info.manufacturing_year);
}

// The verb's second path, which may be quoted; the usage when there is none.
bool read_second_path(VexoString* args, VexoString* second) {
    if(args_read_probably_quoted_string_and_trim(args, second)) {
        return true;
    }
    print_usage();
    return false;
}

// Shared body of copy and rename, whose service calls take the same arguments. The first path
// arrives already parsed; the second is read here, and without it the operation is not called.
// Success prints nothing.
void two_paths(Storage* storage, const char* path, VexoString* args,
               FS_Error (*operation)(Storage*, const char*, const char*)) {
    VexoString* second = vexo_string_alloc();
    if(read_second_path(args, second)) {
        const FS_Error error = operation(storage, path, vexo_string_get_cstr(second));
        if(error != FSE_OK) {
            print_error(error);
        }
    }
    vexo_string_free(second);
}

void cmd_copy(Storage* storage, PipeSide*, const char* path, VexoString* args) {
    two_paths(storage, path, args, storage_common_copy);
}

void cmd_rename(Storage* storage, PipeSide*, const char* path, VexoString* args) {
    two_paths(storage, path, args, storage_common_rename);
}

// Silent on success, so a script can take any text from these verbs as a failure.
void report(FS_Error error) {
    if(error != FSE_OK) {
        print_error(error);
    }
}

void cmd_remove(Storage* storage, PipeSide*, const char* path, VexoString*) {
    report(storage_common_remove(storage, path));
}

void cmd_mkdir(Storage* storage, PipeSide*, const char* path, VexoString*) {
    report(storage_common_mkdir(storage, path));
}

void cmd_timestamp(Storage* storage, PipeSide*, const char* path, VexoString*) {
    uint32_t timestamp = 0;
    if(storage_common_timestamp(storage, path, &timestamp) == FSE_OK) {
        std::printf("Timestamp %lu\r\n", static_cast<unsigned long>(timestamp));
    } else {
        // Every failure gets this same line, whatever the service's error was.
        std::printf("Invalid arguments\r\n");
    }
}

// Called for entries of the archive to show progress. It answers true whatever the name or kind,
// so it filters nothing out.
bool print_extracted(const char* name, bool is_directory, void*) {
    std::printf("\t%s %s\r\n", is_directory ? "D" : "F", name);
    return true;
}

void cmd_extract(Storage* storage, PipeSide*, const char* path, VexoString* args) {
    VexoString* destination = vexo_string_alloc();
    if(read_second_path(args, destination)) {
        TarArchive* archive = tar_archive_alloc(storage);
        if(!tar_archive_open(archive, path, TarOpenModeReadAuto)) {
            std::printf("Failed to open archive\r\n");
        } else {
            std::printf("Unpacking to %s\r\n", vexo_string_get_cstr(destination));
            // Has to be set before unpacking starts, since the unpacking call returns only when it
            // is over.
            tar_archive_set_file_callback(archive, print_extracted, nullptr);
            const uint32_t start = vexo_get_tick();
            const bool ok = tar_archive_unpack_to(archive, vexo_string_get_cstr(destination), nullptr);
            // The unsigned difference stays right when the tick counter wraps once in between:
            // from 0xFFFFFFF0 to 0x10 is 32 ticks.
            std::printf("Decompression %s in %lu ticks \r\n", ok ? "success" : "failed",
                        static_cast<unsigned long>(vexo_get_tick() - start));
        }
        tar_archive_free(archive);
    }
    vexo_string_free(destination);
}

void cmd_format(Storage* storage, PipeSide* pipe, const char* path, VexoString*) {
    std::printf("Formatting \"%s\", All data will be lost! Are you sure (y/n)?\r\n", path);
    // The question has no other push behind it: left in the buffer, it would not be seen while the
    // code already waits for the answer.
    flush();
    const std::optional<bool> answer = read_yes_no(pipe);
    // Tests whether there was an answer at all; the next test looks at the answer itself. Swapping
    // them would read an empty optional.
    if(!answer) {
        return;
    }
    if(!*answer) {
        std::printf("Cancelled.\r\n");
        return;
    }
    std::printf("Formatting, please wait...\r\n");
    // Shown before the call that blocks, so that the wait is explained while it lasts.
    flush();
    const FS_Error error = storage_sd_format(storage, path);
    if(error == FSE_OK) {
        std::printf("Patition was successfully formatted.\r\n");
    } else {
        print_error(error);
    }
}

void cmd_mkfs(Storage* storage, PipeSide* pipe, const char* path, VexoString*) {
    std::printf("Creating filesystem on \"%s\". All data will be lost and device will be rebooted! Are you sure (y/n)?\r\n",
                path);
    flush();
    const std::optional<bool> answer = read_yes_no(pipe);
    if(!answer) {
        return;
    }
    if(!*answer) {
        std::printf("Cancelled.\r\n");
        return;
    }
    std::printf("Creating filesystem, please wait...\r\n");
    flush();
    // The non-volatile settings reset and the reboot below happen only if this succeeds; after an
    // error the device keeps running with its settings untouched.
    const FS_Error error = storage_sd_make_filesystem(storage, path);
    if(error != FSE_OK) {
        print_error(error);
        return;
    }
    std::printf("Filesystem was successfully created.\r\n");
    vexo_hal_nvm_reset();
    std::printf("Rebooting...\r\n");
    // Flush first, then wait: the delay helps only text that has already left the buffer.
    flush();
    vexo_delay_ms(kRebootDelayMs);
    auto* power = static_cast<Power*>(vexo_record_open(POWER_RECORD));
    power_reboot(power, PowerRebootNormal);
    vexo_record_close(POWER_RECORD);
}

constexpr Verb kVerbs[] = {
    {"write_chunk", "read data from cli and append it to file, <args> should contain how many bytes you want to write",
     cmd_write_chunk},
    {"read_chunks",
     "read data from file and print file size and content to cli, <args> should contain how many bytes you want to read "
     "in block",
     cmd_read_chunks},
    {"list", "list files and dirs", cmd_list},
    {"md5", "md5 hash of the file", cmd_md5},
    {"stat", "info about file or dir", cmd_stat},
    {"info", "get FS info", cmd_info},
    {"tree", "list files and dirs, recursive", cmd_tree},
    {"read", "read text from file and print file size and content to cli", cmd_read},
    {"write", "read text from cli and append it to file, stops by ctrl+c", cmd_write},
    {"copy", "copy file to new file, <args> must contain new path", cmd_copy},
    {"remove", "delete the file or directory", cmd_remove},
    {"rename", "move file to new file, <args> must contain new path", cmd_rename},
    {"mkdir", "creates a new directory", cmd_mkdir},
    {"timestamp", "last modification timestamp", cmd_timestamp},
    {"extract", "extract tar archive to destination", cmd_extract},
    {"format", "format filesystem on specified partition", cmd_format},
    {"mkfs", "create filesystem, path must be \"/\"", cmd_mkfs},
};

void print_usage() {
    std::printf("Usage:\r\n");
    std::printf("storage <cmd> <path> <args>\r\n");
    std::printf("The path must start with /bkp or /ext\r\n");
    std::printf("Cmd list:\r\n");
    for(const Verb& verb : kVerbs) {
        const char* separator = std::strlen(verb.name) <= kVerbSeparatorLength ? "\t\t" : "\t";
        std::printf("\t%s%s - %s\r\n", verb.name, separator, verb.help);
    }
}

} // namespace

// Entry point of the command, with C linkage. For `copy "/ext/a b" /ext/c` the verb becomes copy,
// the path becomes /ext/a b, and /ext/c stays in `args` for the handler. A missing path and an
// unknown verb both end in the usage.
extern "C" void storage_cli(PipeSide* pipe, VexoString* args, void* context) {
    (void)context;
    VexoString* verb = vexo_string_alloc();
    VexoString* path = vexo_string_alloc();
    const Verb* chosen = nullptr;
    if(args_read_string_and_trim(args, verb) && args_read_probably_quoted_string_and_trim(args, path)) {
        // The names in the table must stay unique: the search runs to the end, so of two equal
        // names the later would win.
        for(const Verb& candidate : kVerbs) {
            if(vexo_string_equal_str(verb, candidate.name)) {
                chosen = &candidate;
            }
        }
    }
    if(chosen == nullptr) {
        print_usage();
    } else {
        auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
        // The handler gets a pointer into `path`, so the string may be freed only after it
        // returns.
        chosen->handler(storage, pipe, vexo_string_get_cstr(path), args);
        vexo_record_close(RECORD_STORAGE);
    }
    vexo_string_free(verb);
    vexo_string_free(path);
}
