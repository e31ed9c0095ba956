// A 256 MiB card file read in 16 KiB steps through the file-system table, beside the same reads
// straight through storage's client interface, in one run on the storage tests' fake card (its
// transfers cost nothing, so the difference is the table's own).

#include <mongoose_glue.h>

#include "storage_benchmark_system.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kFileSize = 256u << 20;
constexpr size_t kStep = 16u << 10;
constexpr const char* kPath = "/ext/bench.bin";

std::string g_board_dir;
Storage* g_storage = nullptr;

void in_thread(std::function<void()> body) {
    storage_benchmark_in_thread(std::move(body));
}

void start_system() {
    g_board_dir = storage_benchmark_start_system("mongoose_fs_benchmark", &g_storage);
    // Sparse on the host: both ways read the same bytes from the same place.
    const int fd = ::open((g_board_dir + "/card/ext/bench.bin").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if(fd < 0 || ftruncate(fd, static_cast<off_t>(kFileSize)) != 0) std::abort();
    ::close(fd);
}

void storage_file_read_16k(benchmark::State& state) {
    std::vector<uint8_t> buffer(kStep);
    in_thread([&] {
        for(auto _ : state) {
            File* file = storage_file_alloc(g_storage);
            storage_file_open(file, kPath, FSAM_READ, FSOM_OPEN_EXISTING);
            size_t total = 0;
            while(size_t count = storage_file_read(file, buffer.data(), kStep)) total += count;
            if(total != kFileSize) state.SkipWithError("short read");
            storage_file_free(file);
        }
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void fs_read_16k(benchmark::State& state) {
    std::vector<uint8_t> buffer(kStep);
    mg_fs* fs = http_fs_get();
    in_thread([&] {
        for(auto _ : state) {
            void* file = fs->op(kPath, MG_FS_READ);
            size_t total = 0;
            while(size_t count = fs->rd(file, buffer.data(), kStep)) total += count;
            if(total != kFileSize) state.SkipWithError("short read");
            fs->cl(file);
        }
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

BENCHMARK(storage_file_read_16k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(fs_read_16k)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    start_system();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove_all(g_board_dir);
    // Threads are still running: leave without running destructors under them.
    _exit(0);
}
