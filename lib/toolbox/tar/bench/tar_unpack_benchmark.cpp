// Unpacking one 8 MiB tree through the storage service from its plain, gzip and heatshrink
// archives, beside the host's own tar -xzf of the same gzip archive. Decompression should never
// be the bottleneck: the compressed forms are meant to reach at least half the plain speed.
// The unpacks' wall times move with the host's disk writes; decoding the heatshrink archive in
// memory shows the decoder's own share without them.

#include "fake_hal.h"
#include "heatshrink_encoder.h"
#include "internal/heatshrink_bits.h"
#include "storage_service_thread.h"

#include <storage.h>
#include <toolbox/tar/tar_archive.h>

#include "board_wire.h"
#include "runtime_start.h"

#include <core/record.h>
#include <core/thread.h>
#include <vexo.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr size_t kTreeBytes = 8u << 20;
constexpr size_t kFiles = 64;
constexpr uint32_t kExtSectors = 0x400000; // 2 GiB

std::string g_board_dir;
Storage* g_storage = nullptr;

int32_t run_function(void* context) {
    (*static_cast<std::function<void()>*>(context))();
    return 0;
}

// Storage calls come from the system's own threads.
void in_thread(std::function<void()> body) {
    VexoThread* thread = vexo_thread_alloc_ex("Bench", 16384, run_function, &body);
    vexo_thread_start(thread);
    vexo_thread_join(thread);
    vexo_thread_free(thread);
}

// Files like an update bundle's: text that compresses well, and stretches of noise that do not.
void make_tree(const fs::path& root) {
    std::mt19937 random(42);
    const char* const words[] = {"timer ", "phase ", "work ", "rest ", "profile ", "theme ", "sound ", "{\"key\": ", "0x1F, "};
    for(size_t i = 0; i < kFiles; i++) {
        const fs::path path = root / ("dir" + std::to_string(i % 8)) / ("file" + std::to_string(i) + ".bin");
        fs::create_directories(path.parent_path());
        std::string content;
        while(content.size() < kTreeBytes / kFiles) {
            if(random() % 4 == 0) {
                for(int j = 0; j < 512; j++) {
                    content += static_cast<char>(random());
                }
            } else {
                for(int j = 0; j < 64; j++) {
                    content += words[random() % std::size(words)];
                }
            }
        }
        content.resize(kTreeBytes / kFiles);
        std::ofstream(path, std::ios::binary) << content;
    }
}

void start_system() {
    char pattern[] = "/tmp/tar_benchmark_XXXXXX";
    g_board_dir = mkdtemp(pattern);
    setenv(BOARD_WIRE_DIR_ENV, g_board_dir.c_str(), 1);
    const fs::path ext = g_board_dir + "/card/ext";
    fs::create_directories(ext);
    fs::create_directories(g_board_dir + "/card/bkp");
    std::ofstream(g_board_dir + "/card/card.json")
        << R"({"partitions": [{"sectors": 524288, "fs_type": "exfat", "label": ""},)"
        << R"({"sectors": )" << kExtSectors << R"(, "fs_type": "exfat", "label": ""}]})";
    fake_sdmmc_reset(true, 0x80000 + kExtSectors);

    // The archives exist before the service counts the card's space.
    make_tree(g_board_dir + "/tree");
    const std::string tree = g_board_dir + "/tree";
    const std::string tar = (ext / "tree.tar").string();
    if(std::system(("tar -C '" + tree + "' -cf '" + tar + "' . && gzip -6 -k -c '" + tar + "' > '" + (ext / "tree.tgz").string() + "'").c_str()) != 0) {
        std::abort();
    }
    std::ifstream in(tar, std::ios::binary);
    const std::vector<uint8_t> plain((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<uint8_t> packed = heatshrink_archive(plain, 13, 6);
    std::ofstream(ext / "tree.hs", std::ios::binary).write(reinterpret_cast<const char*>(packed.data()),
                                                            static_cast<std::streamsize>(packed.size()));

    runtime_test::start_runtime();
    vexo_record_init();
    storage_service_thread_start();
    in_thread([] { g_storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE)); });
}

void report(benchmark::State& state, const char* archive) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTreeBytes));
    state.counters["archive_KiB"] = static_cast<double>(fs::file_size(g_board_dir + "/card/ext/" + archive) / 1024);
}

// Each run writes over the files of the last one, as an update unpacks over its predecessor.
void unpack(benchmark::State& state, const char* archive) {
    const std::string path = std::string("/ext/") + archive;
    bool ok = true;
    in_thread([&] {
        for(auto _ : state) {
            TarArchive* tar = tar_archive_alloc(g_storage);
            ok = tar_archive_open(tar, path.c_str(), TarOpenModeReadAuto) && tar_archive_unpack_to(tar, "/ext/out", nullptr) && ok;
            tar_archive_free(tar);
        }
    });
    if(!ok) {
        state.SkipWithError("unpack failed");
    }
    report(state, archive);
}

void unpack_plain(benchmark::State& state) {
    unpack(state, "tree.tar");
}

void unpack_gzip(benchmark::State& state) {
    unpack(state, "tree.tgz");
}

void unpack_heatshrink(benchmark::State& state) {
    unpack(state, "tree.hs");
}

// The archive's stream after its header (magic, then window and look-ahead in bytes 5 and 6),
// decoded into the unpack's 16 KiB blocks; it must give the plain archive back to the byte count.
void decode_heatshrink_in_memory(benchmark::State& state) {
    std::ifstream in(g_board_dir + "/card/ext/tree.hs", std::ios::binary);
    const std::vector<uint8_t> archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr size_t kHeader = 7;
    const uint8_t window_sz2 = archive[5];
    const uint8_t lookahead_sz2 = archive[6];
    std::vector<uint8_t> window(size_t{1} << window_sz2);
    std::vector<uint8_t> out(16384);
    size_t total = 0;
    for(auto _ : state) {
        heatshrink_bits::Decoder decoder(window_sz2, lookahead_sz2, window.data());
        size_t at = kHeader;
        total = 0;
        for(;;) {
            size_t consumed = 0;
            const size_t produced = decoder.decode(archive.data() + at, archive.size() - at, &consumed, out.data(), out.size());
            at += consumed;
            total += produced;
            if(produced < out.size()) {
                break;
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    if(total != fs::file_size(g_board_dir + "/card/ext/tree.tar")) {
        state.SkipWithError("the decoded stream is not the plain archive's length");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
}

void host_tar_xzf(benchmark::State& state) {
    const std::string target = g_board_dir + "/host_out";
    fs::create_directories(target);
    const std::string command = "tar -xzf '" + g_board_dir + "/card/ext/tree.tgz' -C '" + target + "'";
    for(auto _ : state) {
        if(std::system(command.c_str()) != 0) {
            state.SkipWithError("tar failed");
        }
    }
    report(state, "tree.tgz");
}

BENCHMARK(unpack_plain)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(unpack_gzip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(unpack_heatshrink)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(decode_heatshrink_in_memory)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(host_tar_xzf)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv) {
    start_system();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fs::remove_all(g_board_dir);
    // Threads are still running: leave without running destructors under them.
    _exit(0);
}
