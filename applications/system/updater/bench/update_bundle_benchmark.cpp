// What an install spends on a 32 MiB bundle before it prepares: its SHA-256 and its unpack into
// the staging folder through the storage service, as the updater's steps do them, beside the
// host's sha256sum and GNU tar on the same file in the same run. The card path should reach at
// least half the host tools' speed.

#include "fake_hal.h"
#include "power_stand_in.h"
#include "storage_fixture.h"
#include "storage_service_thread.h"

#include <storage.h>
#include <toolbox/digest.h>
#include <toolbox/tar/tar_archive.h>

#include "board_wire.h"
#include "runtime_start.h"

#include <core/record.h>
#include <vexo.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr size_t kBundleBytes = 32u << 20;
constexpr uint32_t kExtSectors = 0x400000; // 2 GiB

std::string g_board_dir;
Storage* g_storage = nullptr;

// Storage calls come from the system's own threads.
void in_thread(const std::function<void()>& body) {
    storage_test::run_as([&] {
        body();
        return 0;
    });
}

// A bundle's contents: a firmware image that hardly compresses, so the .tgz stays near 32 MiB,
// a manifest and a few resource files.
void make_bundle(const fs::path& tree, const fs::path& bundle) {
    fs::create_directories(tree / "resources");
    std::mt19937_64 random(7);
    std::string image(kBundleBytes - (64u << 10), '\0');
    for(size_t i = 0; i + 8 <= image.size(); i += 8) {
        const uint64_t word = random();
        std::memcpy(&image[i], &word, 8);
    }
    std::ofstream(tree / "firmware.dfu", std::ios::binary) << image;
    std::ofstream(tree / "update.json") << R"({"version": 1, "target": 47, "updater_dfu": "firmware.dfu"})";
    for(int i = 0; i < 16; i++) {
        std::ofstream(tree / "resources" / ("r" + std::to_string(i) + ".txt")) << std::string(4096, 'a' + i);
    }
    if(std::system(("tar -C '" + tree.string() + "' -czf '" + bundle.string() + "' .").c_str()) != 0) {
        std::abort();
    }
}

void start_system() {
    char pattern[] = "/tmp/update_benchmark_XXXXXX";
    g_board_dir = mkdtemp(pattern);
    setenv(BOARD_WIRE_DIR_ENV, g_board_dir.c_str(), 1);
    const fs::path ext = g_board_dir + "/card/ext";
    fs::create_directories(ext / "update");
    fs::create_directories(g_board_dir + "/card/bkp");
    std::ofstream(g_board_dir + "/card/card.json")
        << R"({"partitions": [{"sectors": 524288, "fs_type": "exfat", "label": ""},)"
        << R"({"sectors": )" << kExtSectors << R"(, "fs_type": "exfat", "label": ""}]})";
    fake_sdmmc_reset(true, 0x80000 + kExtSectors);
    make_bundle(g_board_dir + "/tree", ext / "update" / "bundle.tar");

    runtime_test::start_runtime();
    vexo_record_init();
    // The service waits for the power record it subscribes to.
    power_stand_in_create();
    storage_service_thread_start();
    in_thread([] { g_storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE)); });
}

void report(benchmark::State& state) {
    const auto size = fs::file_size(g_board_dir + "/card/ext/update/bundle.tar");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    state.counters["bundle_MiB"] = static_cast<double>(size) / (1 << 20);
}

// Each run unpacks over the last one, as an install unpacks over an earlier staging folder.
void card_verify_and_unpack(benchmark::State& state) {
    bool ok = true;
    in_thread([&] {
        File* file = storage_file_alloc(g_storage);
        VexoString* digest = vexo_string_alloc();
        for(auto _ : state) {
            ok = sha256_string_calc_file(file, "/ext/update/bundle.tar", digest, nullptr) && ok;
            TarArchive* tar = tar_archive_alloc(g_storage);
            ok = tar_archive_open(tar, "/ext/update/bundle.tar", TarOpenModeReadAuto)
                 && tar_archive_unpack_to(tar, "/ext/update/staging", nullptr) && ok;
            tar_archive_free(tar);
        }
        vexo_string_free(digest);
        storage_file_free(file);
    });
    if(!ok) {
        state.SkipWithError("verification or unpack failed");
    }
    report(state);
}

void host_sha256sum_and_tar(benchmark::State& state) {
    const std::string bundle = g_board_dir + "/card/ext/update/bundle.tar";
    const std::string target = g_board_dir + "/host_staging";
    fs::create_directories(target);
    const std::string command =
        "sha256sum '" + bundle + "' > /dev/null && tar -xzf '" + bundle + "' -C '" + target + "'";
    for(auto _ : state) {
        if(std::system(command.c_str()) != 0) {
            state.SkipWithError("sha256sum or tar failed");
        }
    }
    report(state);
}

BENCHMARK(card_verify_and_unpack)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);
BENCHMARK(host_sha256sum_and_tar)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

} // namespace

int main(int argc, char** argv) {
    start_system();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fs::remove_all(g_board_dir);
    // Threads are still running: leave without running destructors under them.
    _exit(0);
}
