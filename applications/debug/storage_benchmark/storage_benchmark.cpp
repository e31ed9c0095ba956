/*
 * Checks that the card answers, counts the entries under /ext, then times writes and reads of one
 * scratch file for a rising series of transfer sizes and logs the averages. For each size the
 * write pass fills the shared buffer with a byte pattern and writes it out; the read pass has to
 * come second, as it opens the file just written and compares what comes back. Both passes borrow
 * the File object and the buffer that the entry function allocates once and frees at the end. A
 * pass that fails logs the reason and returns, and the series goes on.
 */
#include "storage_benchmark.h"

#include <toolbox/dir_walk.h>
#include <storage.h>

#include <core/log.h>
#include <core/record.h>
#include <vexo_hal_cortex.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kTag = "StorageBenchmark";
constexpr const char* kPath = "/ext/benchmark.bin";
// A multiple of 256, so the pattern i % 256 ends on 255 with each transfer and the next one starts
// again at 0.
constexpr size_t kBlockSize = 512;
// Transfers per measurement. They follow one another in the open file, so 256 blocks make a file
// of 10 * 131072 = 1310720 bytes.
constexpr size_t kRepeats = 10;
// Keep the largest count last: the buffer is sized from back(), here 256 * 512 = 131072 bytes, and
// a larger count before it would run past the end.
constexpr std::array<size_t, 8> kBlockCounts = {1, 2, 5, 10, 50, 64, 128, 256};

void list_ext(Storage* storage) {
    vexo_log_print_format(VexoLogLevelInfo, kTag, "Listing /ext directory");
    DirWalk* walk = dir_walk_alloc(storage);
    unsigned long files = 0;
    unsigned long directories = 0;
    if(!dir_walk_open(walk, "/ext")) {
        vexo_log_print_format(VexoLogLevelError, kTag, "Storage error: %s\r\n",
                              storage_error_get_desc(dir_walk_get_error(walk)));
    } else {
        FileInfo info;
        for(;;) {
            // The path argument is null because counting needs just the entry's kind, which comes
            // in `info`.
            const DirWalkResult result = dir_walk_read(walk, nullptr, &info);
            if(result == DirWalkLast) break;
            if(result == DirWalkError) {
                vexo_log_print_format(VexoLogLevelError, kTag, "Storage error: %s\r\n",
                                      storage_error_get_desc(dir_walk_get_error(walk)));
                // An error ends the walk, and the totals below then cover the entries read so far.
                break;
            }
            if(file_info_is_dir(&info)) {
                directories++;
            } else {
                files++;
            }
        }
    }
    dir_walk_free(walk);
    vexo_log_print_format(VexoLogLevelInfo, kTag, "Total files: %lu", files);
    vexo_log_print_format(VexoLogLevelInfo, kTag, "Total directories: %lu", directories);
}

// Seconds per transfer. The counter is 32 bits wide: a difference taken in 32 bits stays right
// across one wrap, which is far longer (about 26 s at 160 MHz) than ten transfers take.
double seconds_per_transfer(uint32_t start_cycles) {
    const uint32_t elapsed = vexo_hal_cortex_get_cycles() - start_cycles;
    // Cycles over cycles per microsecond give microseconds, then seconds, then one transfer's
    // share: at 160 per microsecond, 16000000 cycles are 100000 us, so 0.1 s for all ten and 0.01
    // s for one.
    return static_cast<double>(elapsed) / vexo_hal_cortex_instructions_per_microsecond() / 1000000.0 /
           static_cast<double>(kRepeats);
}

void log_speed(const char* what, size_t size, double seconds) {
    // For example, 131072 bytes in 0.1 s are 1310720 bytes per second, logged as 100.000 ms,
    // 1280.00 KiB/s and 1.25 MiB/s.
    const double per_second = static_cast<double>(size) / seconds;
    vexo_log_print_format(VexoLogLevelInfo, kTag, "%s %zu bytes took %0.3f ms, speed %0.2f KiB/s (%0.2f MiB/s)",
                          what, size, seconds * 1000.0, per_second / 1024.0, per_second / 1024.0 / 1024.0);
}

void benchmark_write(File* file, uint8_t* buffer, size_t blocks) {
    const size_t size = blocks * kBlockSize;
    if(!storage_file_open(file, kPath, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        vexo_log_print_format(VexoLogLevelError, kTag, "Failed to open file");
        return;
    }
    // Filled before the counter is read, so that preparing the data is not timed.
    for(size_t i = 0; i < size; i++) buffer[i] = static_cast<uint8_t>(i % 256);
    const uint32_t start = vexo_hal_cortex_get_cycles();
    bool complete = true;
    for(size_t i = 0; i < kRepeats; i++) {
        const size_t written = storage_file_write(file, buffer, size);
        if(written != size) {
            vexo_log_print_format(VexoLogLevelError, kTag, "Tried to write %zu bytes, wrote %zu", size, written);
            vexo_log_print_format(VexoLogLevelError, kTag, "Failed to write %zu blocks", blocks);
            complete = false;
            break;
        }
    }
    // The average divides by kRepeats, so it holds just for a full series; a short write logs no
    // speed. The time is taken before the close, which is therefore not counted.
    if(complete) log_speed("Write", size, seconds_per_transfer(start));
    storage_file_close(file);
}

void benchmark_read(File* file, uint8_t* buffer, size_t blocks) {
    const size_t size = blocks * kBlockSize;
    if(!storage_file_open(file, kPath, FSAM_READ, FSOM_OPEN_EXISTING)) {
        vexo_log_print_format(VexoLogLevelError, kTag, "Failed to open file");
        return;
    }
    // The buffer still holds the written pattern: cleared, a read that delivers nothing cannot
    // pass the check below.
    std::memset(buffer, 0, size);
    const uint32_t start = vexo_hal_cortex_get_cycles();
    bool complete = true;
    for(size_t i = 0; i < kRepeats; i++) {
        // Each read goes on where the last one ended and overwrites the buffer, so the comparison
        // below sees the tenth transfer.
        const size_t read = storage_file_read(file, buffer, size);
        if(read != size) {
            vexo_log_print_format(VexoLogLevelError, kTag, "Tried to read %zu bytes, read %zu", size, read);
            vexo_log_print_format(VexoLogLevelError, kTag, "Failed to read %zu blocks", blocks);
            complete = false;
            break;
        }
    }
    storage_file_close(file);
    if(!complete) return;
    log_speed("Read", size, seconds_per_transfer(start));
    // Runs after the timing, so the comparison does not slow the figure; the first wrong byte ends
    // it, which keeps the log to one line.
    for(size_t i = 0; i < size; i++) {
        const auto expected = static_cast<uint8_t>(i % 256);
        if(buffer[i] != expected) {
            vexo_log_print_format(VexoLogLevelError, kTag, "Data mismatch at address %zu: %u != %u", i,
                                  static_cast<unsigned>(buffer[i]), static_cast<unsigned>(expected));
            break;
        }
    }
}

} // namespace

extern "C" int32_t storage_benchmark(void* context) {
    (void)context;
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    // The partition's status tells only that it was mounted; reading the card's identity asks
    // the card itself, so a card that stopped answering since is caught here.
    SDInfo info;
    // The identity is asked for just when the mount status is good; its contents are not used, the
    // call's success is what counts.
    if(storage_sd_status(storage, "/ext") != FSE_OK || storage_sd_info(storage, "/ext", &info) != FSE_OK) {
        vexo_log_print_format(VexoLogLevelError, kTag, "SD card is dead");
        vexo_record_close(RECORD_STORAGE);
        return 0;
    }
    vexo_log_print_format(VexoLogLevelInfo, kTag, "SD card is alive");
    list_ext(storage);

    auto* buffer = static_cast<uint8_t*>(std::malloc(kBlockCounts.back() * kBlockSize));
    File* file = storage_file_alloc(storage);
    for(const size_t blocks : kBlockCounts) {
        benchmark_write(file, buffer, blocks);
        benchmark_read(file, buffer, blocks);
    }
    storage_file_free(file);
    std::free(buffer);
    vexo_record_close(RECORD_STORAGE);
    return 0;
}
