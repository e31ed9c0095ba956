// Sequential writes and reads of a 16 MiB file through the storage service, in 4 KiB and 60 KiB
// requests, beside the same I/O straight on the host's file system. Which card stands behind the
// service is the program's choice (storage_benchmark_card.h).

#include "storage_benchmark_system.h"

#include "storage.h"
#include "storage_service_thread.h"

#include "board_wire.h"
#include "runtime_start.h"

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>
#include <kernel/kernel.h>
#include <vexo.h>

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// 16777216 bytes. In 4096-byte requests that is exactly 4096 of them; in 61440-byte requests it is
// 273 full ones and a last one of 4096.
constexpr size_t kFileSize = 16u << 20;

// Set once by start_system before any benchmark runs; main deletes the directory at the end.
std::string g_board_dir;
Storage* g_storage = nullptr;

void in_thread(std::function<void()> body) {
    storage_benchmark_in_thread(std::move(body));
}

void start_system() {
    g_board_dir = storage_benchmark_start_system("storage_benchmark", &g_storage);
    // Both files exist before any benchmark runs, so each may run alone.
    const std::vector<uint8_t> content(kFileSize, 0x5A);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before a benchmark can open it.
    std::ofstream(g_board_dir + "/host.bin", std::ios::binary).write(reinterpret_cast<const char*>(content.data()), kFileSize);
    std::ofstream(g_board_dir + "/card/ext/bench.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(content.data()), kFileSize);
}

void storage_write(benchmark::State& state) {
    const size_t request = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> buffer(request, 0xA5);
    // One thread for the whole run: starting a thread is not part of a transfer.
    in_thread([&] {
        for (auto _ : state) {
            File* file = storage_file_alloc(g_storage);
            // Each pass writes the file anew, as O_TRUNC does in host_write. Opening and freeing
            // the file are inside the timed loop, so they count in the figure.
            storage_file_open(file, "/ext/bench.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS);
            for (size_t done = 0; done < kFileSize; done += request) {
                // The last request is cut to what remains, so every pass asks for exactly
                // kFileSize bytes.
                storage_file_write(file, buffer.data(), std::min(request, kFileSize - done));
            }
            storage_file_free(file);
        }
    });
    // The rate assumes the full file in every pass, whatever the request size, which keeps the 4
    // KiB and 60 KiB figures comparable.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void storage_read(benchmark::State& state) {
    const size_t request = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> buffer(request);
    in_thread([&] {
        for (auto _ : state) {
            File* file = storage_file_alloc(g_storage);
            storage_file_open(file, "/ext/bench.bin", FSAM_READ, FSOM_OPEN_EXISTING);
            size_t total = 0;
            // Reads until a call returns 0, so each pass includes one extra call past the last
            // byte.
            while (size_t count = storage_file_read(file, buffer.data(), request)) {
                total += count;
            }
            benchmark::DoNotOptimize(total);
            storage_file_free(file);
        }
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void host_write(benchmark::State& state) {
    const size_t request = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> buffer(request, 0xA5);
    const std::string path = g_board_dir + "/host.bin";
    for (auto _ : state) {
        // Nothing here syncs to disk, so this measures writes into the host's page cache: a
        // baseline for the cost of the service, not of a disk.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        for (size_t done = 0; done < kFileSize; done += request) {
            benchmark::DoNotOptimize(write(fd, buffer.data(), std::min(request, kFileSize - done)));
        }
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void host_read(benchmark::State& state) {
    const size_t request = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> buffer(request);
    const std::string path = g_board_dir + "/host.bin";
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        size_t total = 0;
        while (true) {
            const ssize_t count = read(fd, buffer.data(), request);
            // 0 is the end of the file and -1 an error; both must be caught while the count is
            // signed, since -1 cast to size_t would be a huge number.
            if (count <= 0) {
                break;
            }
            total += static_cast<size_t>(count);
        }
        benchmark::DoNotOptimize(total);
        close(fd);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

// Each Arg is the request size that state.range(0) returns; 61440 is 60 KiB. Real time is used
// because the storage work happens in other threads, whose time the benchmark thread's own CPU
// clock would miss.
BENCHMARK(host_write)->Arg(4096)->Arg(61440)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(storage_write)->Arg(4096)->Arg(61440)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(host_read)->Arg(4096)->Arg(61440)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(storage_read)->Arg(4096)->Arg(61440)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // Must come before the benchmarks run: they rely on the storage handle, the board directory
    // and both files.
    start_system();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Deleted explicitly, because _exit below runs no cleanup that could do it later.
    std::filesystem::remove_all(g_board_dir);
    // Threads are still running: leave without running destructors under them.
    _exit(0);
}
