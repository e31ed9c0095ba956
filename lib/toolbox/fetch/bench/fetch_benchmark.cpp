// A 64 MiB download over HTTPS from the local test server: through the download loader onto the
// card's "/ext" (the storage service on the simulated card), beside plain libcurl writing the
// same download to a host file. The loader should reach at least half the plain figure.

#include "fake_hal.h"
#include "fetch_test_server.h"
#include "storage_service_thread.h"

#include <network.h>
#include <storage.h>
#include <toolbox/fetch/fetch_loader.h>

#include "board_wire.h"
#include "runtime_start.h"

#include <core/kernel.h>
#include <core/record.h>
#include <core/thread.h>
#include <vexo.h>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr size_t kDownloadBytes = 64u << 20;
constexpr uint32_t kExtSectors = 0x400000; // 2 GiB

std::string g_board_dir;
FetchTestServer* g_server = nullptr;

// Adapts a std::function to the thread entry signature. The context is the address of in_thread's
// parameter, which stays alive because in_thread joins before it returns.
int32_t run_function(void* context) {
    (*static_cast<std::function<void()>*>(context))();
    return 0;
}

// Storage and the loader are used from the system's own threads.
void in_thread(std::function<void()> body) {
    VexoThread* thread = vexo_thread_alloc_ex("Bench", 16384, run_function, &body);
    vexo_thread_start(thread);
    vexo_thread_join(thread);
    vexo_thread_free(thread);
}

// Prepares the simulated card in a temporary folder, then starts runtime, records, storage and
// network. The state both benchmarks share, g_board_dir and g_server, is set here, so this has to
// run before them.
void start_system() {
    char pattern[] = "/tmp/fetch_benchmark_XXXXXX";
    g_board_dir = mkdtemp(pattern);
    setenv(BOARD_WIRE_DIR_ENV, g_board_dir.c_str(), 1);
    fs::create_directories(g_board_dir + "/card/ext/apps_assets/ca");
    fs::create_directories(g_board_dir + "/card/bkp");
    std::ofstream(g_board_dir + "/card/card.json")
        << R"({"partitions": [{"sectors": 524288, "fs_type": "exfat", "label": ""},)"
        << R"({"sectors": )" << kExtSectors << R"(, "fs_type": "exfat", "label": ""}]})";
    // The card holds both partitions from card.json: 524288 is 0x80000, so the total is 0x80000 +
    // 0x400000 = 0x480000 sectors.
    fake_sdmmc_reset(true, 0x80000 + kExtSectors);

    g_server = new FetchTestServer();
    // The test server's own CA goes to the card path of FETCH_CA_BUNDLE_PATH, since the firmware's
    // HTTPS clients trust nothing else.
    std::ofstream(g_board_dir + "/card/ext/apps_assets/ca/cacert.pem") << g_server->ca_pem();
    std::string content(kDownloadBytes, '\0');
    std::mt19937 random(9);
    for(char& c : content) c = static_cast<char>(random());
    g_server->put("bench.bin", content);

    runtime_test::start_runtime();
    vexo_record_init();
    storage_service_thread_start();
    in_thread([] { network_on_system_start(); });
}

// Publishes the status through an atomic, since the benchmark's wait loop reads it on its own
// thread; any value from 0 up ends that wait.
void loader_done(FetchLoaderDoneStatus status, void* context) {
    static_cast<std::atomic<int>*>(context)->store(static_cast<int>(status));
}

void loader_https_to_ext(benchmark::State& state) {
    const std::string url = g_server->url("https", "/files/bench.bin");
    bool ok = true;
    in_thread([&] {
        FetchLoader* loader = fetch_loader_alloc();
        std::atomic<int> result{-1};
        fetch_loader_set_done_callback(loader, loader_done, &result);
        for(auto _ : state) {
            // Back to -1, meaning not finished, before the run starts; a later reset could wipe
            // out the new status.
            result = -1;
            fetch_loader_run(loader, url.c_str(), "/ext/bench.bin");
            while(result.load() < 0) vexo_delay_ms(1);
            // The loader is idle once its done callback has returned.
            fetch_loader_forced_done(loader);
            ok = ok && result.load() == FetchLoaderDoneStatusSuccess;
        }
        fetch_loader_free(loader);
    });
    // Only the last iteration's file is left to measure; earlier ones are covered by ok, which
    // stays false after one failure.
    if(!ok || fs::file_size(g_board_dir + "/card/ext/bench.bin") != kDownloadBytes) state.SkipWithError("download failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownloadBytes));
}

// libcurl fails the transfer unless the write callback returns the number of bytes it was given,
// hence the item count times size.
size_t to_file(char* data, size_t size, size_t count, void* file) {
    return std::fwrite(data, size, count, static_cast<FILE*>(file)) * size;
}

void libcurl_https_to_host_file(benchmark::State& state) {
    const std::string url = g_server->url("https", "/files/bench.bin");
    const std::string ca = g_board_dir + "/card/ext/apps_assets/ca/cacert.pem";
    const std::string target = g_board_dir + "/host_bench.bin";
    bool ok = true;
    for(auto _ : state) {
        FILE* file = std::fopen(target.c_str(), "wb");
        CURL* curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, to_file);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
        // The transfer stands on the left of && so that it still runs after an earlier iteration
        // failed.
        ok = curl_easy_perform(curl) == CURLE_OK && ok;
        curl_easy_cleanup(curl);
        std::fclose(file);
    }
    if(!ok || fs::file_size(target) != kDownloadBytes) state.SkipWithError("download failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownloadBytes));
}

// Wall-clock time, because the loader works on other threads whose CPU time the benchmark thread
// would not show. Three iterations process 3 × 64 = 192 MiB.
BENCHMARK(loader_https_to_ext)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(libcurl_https_to_host_file)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    start_system();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // _exit runs no destructors, so the server and the temporary folder are removed by hand.
    delete g_server;
    fs::remove_all(g_board_dir);
    // Threads are still running: leave without running destructors under them.
    _exit(0);
}
