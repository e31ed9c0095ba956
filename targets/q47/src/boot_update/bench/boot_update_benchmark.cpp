// The loader's read and check of a 2 MiB stage through the card back end (step 6), beside a
// plain host read and CRC-32 of the same file. The loader is meant to reach at least half the
// host's speed.

#include "boot_update.h"
#include "fake_hal.h"

#include "board_wire.h"

#include <toolbox/update/update_config.h>

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t kStageSize = 2u << 20;
// 4194304 sectors of 512 bytes, 2 GiB.
constexpr uint32_t kExtSectors = 0x400000;

std::string g_board_dir;
uint32_t g_crc = 0;

void prepare() {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/boot_update_benchmark_XXXXXX";
    g_board_dir = mkdtemp(pattern);
    setenv(BOARD_WIRE_DIR_ENV, g_board_dir.c_str(), 1);
    fs::create_directories(g_board_dir + "/card/ext");
    fs::create_directories(g_board_dir + "/card/bkp");
    std::ofstream(g_board_dir + "/card/card.json")
        << R"({"partitions": [{"sectors": 524288, "fs_type": "exfat", "label": ""},)"
        << R"({"sectors": )" << kExtSectors << R"(, "fs_type": "exfat", "label": ""}]})";
    // The total matches the two partitions described in card.json: 0x80000 = 524288 sectors for
    // the first, then kExtSectors.
    fake_sdmmc_reset(true, 0x80000 + kExtSectors);
    std::vector<char> stage(kStageSize);
    // The fixed seed gives the same image, and so the same checksum, in every run.
    std::mt19937 random(1);
    for(char& byte : stage) {
        byte = static_cast<char>(random());
    }
    g_crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(stage.data()), kStageSize));
    std::ofstream(g_board_dir + "/card/ext/stage.bin", std::ios::binary).write(stage.data(), kStageSize);
}

// The mount and the manifest are prepared outside the timed loop; what is measured is opening,
// reading, checking and freeing the stage.
void loader_read_and_check(benchmark::State& state) {
    BootUpdateVolumes volumes{};
    if(!platform_boot_update_mount_fs(&volumes)) {
        state.SkipWithError("mount failed");
        return;
    }
    UpdateManifest* manifest = updater_manifest_alloc();
    const std::string json = R"({"updater_stage": "stage.bin", "updater_stage_crc32": )" + std::to_string(g_crc) + "}";
    updater_manifest_init_from_memory(manifest, json.c_str(), json.size());
    // The prefix supplies the drive number by which the loader picks volume 1, the one backed by
    // card/ext.
    updater_manifest_prefix_paths(manifest, "1:/");
    for(auto _ : state) {
        size_t size = 0;
        uint8_t* image = platform_boot_load_and_verify_stage(&volumes, manifest, &size);
        if(image == nullptr) {
            state.SkipWithError("stage refused");
            break;
        }
        // Each round gets a freshly allocated image that belongs to the caller.
        std::free(image);
    }
    updater_manifest_free(manifest);
    platform_boot_update_unmount_fs(&volumes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStageSize));
}

void host_read_and_crc(benchmark::State& state) {
    const std::string path = g_board_dir + "/card/ext/stage.bin";
    std::vector<uint8_t> buffer(kStageSize);
    for(auto _ : state) {
        // Opened anew in each round, as the loader does, so both sides pay for it.
        const int fd = open(path.c_str(), O_RDONLY);
        size_t done = 0;
        // A single read may return fewer bytes than asked for, so it is repeated until the whole
        // stage is in.
        while(done < kStageSize) {
            const ssize_t got = read(fd, buffer.data() + done, kStageSize - done);
            if(got <= 0) {
                break;
            }
            done += static_cast<size_t>(got);
        }
        close(fd);
        // Consuming the comparison keeps the compiler from dropping the checksum as unused work.
        benchmark::DoNotOptimize(crc32(0, buffer.data(), static_cast<uInt>(done)) == g_crc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kStageSize));
}

// Wall-clock time, because time spent waiting for a read does not count as processor time.
BENCHMARK(host_read_and_crc)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(loader_read_and_check)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fs::remove_all(g_board_dir);
    return 0;
}
