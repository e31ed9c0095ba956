// TCP over the Wi-Fi interface in lab mode, as a benchmark of the benchmark phase: one run of
// bench/wifi_lab_throughput.py (board and firmware of this build, 64 MiB by iperf each way over WL
// and a veth pair, each direction's frame ceiling), its figures reported as counters. Needs root
// (network namespaces); skipped otherwise.

#include "korvane_paths.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

namespace {

void BM_WifiLabThroughput(benchmark::State& state) {
    if(geteuid() != 0) {
        state.SkipWithError("lab mode needs root (network namespaces, TAP devices)");
        return;
    }
    for(auto _ : state) {
        const std::string command = std::string("python3 ") + WIFI_LAB_SCRIPT + " " + KORVANE_BOARD + " " +
                                    KORVANE_FIRMWARE + " 64";
        FILE* output = popen(command.c_str(), "r");
        if(output == nullptr) {
            state.SkipWithError("the throughput script could not be started");
            return;
        }
        char line[1024];
        std::string skipped;
        while(std::fgets(line, sizeof line, output) != nullptr) {
            if(std::strstr(line, "skipped:") != nullptr) {
                skipped = line;
                skipped.erase(skipped.find_last_not_of("\n") + 1);
                continue;
            }
            std::istringstream fields(line);
            std::string name;
            double value = 0;
            if(fields >> name >> value) {
                state.counters[name] = value;
            }
        }
        const int status = pclose(output);
        if(status == 0 && !skipped.empty()) {
            state.SkipWithError(skipped.c_str());
            return;
        }
        if(status != 0 || state.counters.empty()) {
            state.SkipWithError("the throughput script gave no figures");
            return;
        }
    }
}
BENCHMARK(BM_WifiLabThroughput)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
