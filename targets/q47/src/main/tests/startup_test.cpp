// Start-up seen from outside: the boot log of the firmware and of the probe (the same start-up
// with the test tables of probe/ and a fake hardware layer), the threads and heap start-up leaves,
// the crash of a service that returns, and the boot into the update-stage loader.

#include "korvane_paths.h"
#include "boot_log.h"

#include <core/check.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using startup_test::boot;
using startup_test::lines_tagged;
using startup_test::log_entries;

// Only lines under these two tags are compared with an expected list, so what other parts of the
// system log cannot fail those comparisons.
const std::vector<std::string> kStartupTags = {"Korvane", "SvcStartup"};
const std::string kBanner = "Korvane: \r\n\tFirmware version:\t";

// The banner's first line only: the rest is the build's own.
std::vector<std::string> with_banner_cut(std::vector<std::string> lines) {
    for(std::string& line : lines) {
        // Finding the text at position 0 makes this a prefix test. An entry holds its whole
        // message, line breaks included, so replacing it drops the version and all the lines after
        // it.
        if(line.rfind(kBanner, 0) == 0) {
            line = kBanner;
        }
    }
    return lines;
}

// The firmware's counts are its tables', which grow with every service built.
std::vector<std::string> with_counts_cut(std::vector<std::string> lines) {
    for(std::string& line : lines) {
        // "SvcStartup: Starting 12 services" becomes "SvcStartup: Starting N services". A line
        // such as "Starting service ProbeAlpha" stays as it is, because digits must follow the
        // verb.
        line = std::regex_replace(line, std::regex("^(SvcStartup: (Starting|Running) )\\d+ "), "$1N ");
    }
    return lines;
}

TEST(StartupTest, FirmwareBootLogAndPowerSwitch) {
    const auto result = boot(KORVANE_FIRMWARE_IMAGE, {}, "Startup complete");
    ASSERT_EQ(result.exit_status, 0) << result.output;
    const auto entries = log_entries(result.output);
    const std::vector<std::string> expected = {
        kBanner,
        "Korvane: Boot mode 0",
        "SvcStartup: Starting N services",
        "SvcStartup: Running N startup hooks",
        "Korvane: Startup complete",
    };
    // Whole lists are compared, so a line under the two tags that is extra, missing or out of
    // order fails the test.
    EXPECT_EQ(with_counts_cut(with_banner_cut(lines_tagged(entries, kStartupTags))), expected) << result.output;

    const auto banner = lines_tagged(entries, {"Korvane"}).front();
    // The match must cover the entire entry: a date in year-month-day form, eight lowercase hex
    // digits, an optional dirty mark and a branch name that is not empty, with nothing after it.
    EXPECT_TRUE(std::regex_match(banner,
        std::regex("Korvane: \r\n\tFirmware version:\t[^\r\n]*\r\n\tBuild date:\t\t\\d{4}-\\d{2}-\\d{2}\r\n"
                   "\tGit Commit:\t\t[0-9a-f]{8} \\(0\\)( \\(dirty\\))?\r\n\tGit Branch:\t\t[^\r\n]+")))
        << banner;
}

TEST(StartupTest, ProbeBootLogAtBothLevels) {
    // The probe's own tables fix the counts, so they are compared literally here. With the flag at
    // 1 a line for each service appears between the two counts, in the order the services start.
    const struct {
        const char* debug;
        std::vector<std::string> expected;
    } cases[] = {
        {"0",
            {kBanner, "Korvane: Boot mode 0", "SvcStartup: Starting 3 services", "SvcStartup: Running 3 startup hooks",
                "Korvane: Startup complete"}},
        {"1",
            {kBanner, "Korvane: Boot mode 0", "SvcStartup: Starting 3 services",
                "SvcStartup: Starting service ProbeAlpha", "SvcStartup: Starting service ProbeInspector",
                "SvcStartup: Starting service ProbeOmega", "SvcStartup: Running 3 startup hooks",
                "Korvane: Startup complete"}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(std::string("debug flag ") + c.debug);
        const auto result = boot(STARTUP_PROBE_IMAGE, {std::string("KORVANE_FAKE_DEBUG=") + c.debug}, "Inspection done");
        ASSERT_EQ(result.exit_status, 0) << result.output;
        EXPECT_EQ(with_banner_cut(lines_tagged(log_entries(result.output), kStartupTags)), c.expected) << result.output;
    }
}

// The probe measures itself from inside: its inspector waits for the quick hooks, lists the
// threads, runs three more hooks and logs the free heap on both sides. This test only reads those
// lines.
TEST(StartupTest, ThreadsAndHeapAfterStartup) {
    const auto result = boot(STARTUP_PROBE_IMAGE, {}, "Inspection done");
    ASSERT_EQ(result.exit_status, 0) << result.output;
    const auto probe = lines_tagged(log_entries(result.output), {"Probe"});

    // The inspector logs "no" when a wait of 5000 ms runs out, and lists the threads all the same.
    // This check therefore tells whether the list below was taken after the hooks had ended.
    EXPECT_NE(std::find(probe.begin(), probe.end(), "Probe: Quick hooks returned: yes"), probe.end());
    // Each service carries its row's id; "Init" and the hook that never returns carry "driver";
    // the two hooks that returned are gone.
    std::vector<std::string> threads;
    for(const std::string& line : probe) {
        if(line.rfind("Probe: thread ", 0) == 0) {
            threads.push_back(line.substr(std::string("Probe: thread ").size()));
        }
    }
    // Sorting frees the comparison from the order in which the threads were enumerated.
    std::sort(threads.begin(), threads.end());
    std::vector<std::string> ours;
    for(const std::string& thread : threads) {
        // The runtime may have threads of its own, which are left out. The open prefix "Probe
        // takes in all three services, while the closing quote after Init and Hook thread asks for
        // the exact name. Duplicates stay, so a second hook thread left behind would fail.
        if(thread.rfind("\"Probe", 0) == 0 || thread.rfind("\"Init\"", 0) == 0 || thread.rfind("\"Hook thread\"", 0) == 0) {
            ours.push_back(thread);
        }
    }
    const std::vector<std::string> expected = {
        "\"Hook thread\" appid \"driver\"",
        "\"Init\" appid \"driver\"",
        "\"ProbeAlpha\" appid \"probe_alpha\"",
        "\"ProbeInspector\" appid \"probe_inspector\"",
        "\"ProbeOmega\" appid \"probe_omega\"",
    };
    EXPECT_EQ(ours, expected) << result.output;

    // Hooks that return leave no heap behind.
    std::smatch heap;
    const std::string all = result.output;
    // The 3 is the probe's kExtraHookRuns and has to change together with it.
    ASSERT_TRUE(std::regex_search(all, heap, std::regex("Free heap before 3 more hooks: (\\d+), after: (\\d+)")));
    EXPECT_EQ(heap[1].str(), heap[2].str());
}

TEST(StartupTest, ServiceThatEndsStopsTheSystem) {
    const struct {
        const char* scenario;
        const char* message;
    } cases[] = {
        {"service_returns", "[CRASH][ProbeOmega] Service threads MUST NOT return"},
        {"service_aborts", "[CRASH][ProbeOmega] AbortHandler"},
    };
    // A failed ASSERT leaves the whole test, but the EXPECTs used here let the second scenario run
    // even if the first one fails.
    for(const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        const auto result = boot(STARTUP_PROBE_IMAGE, {std::string("KORVANE_PROBE_SCENARIO=") + c.scenario}, "");
        EXPECT_EQ(result.exit_status, VEXO_CRASH_EXIT_STATUS) << result.output;
        EXPECT_NE(result.output.find(c.message), std::string::npos) << result.output;
        EXPECT_NE(result.output.find("System halted. Connect debugger for more info"), std::string::npos);
    }
}

TEST(StartupTest, UpdateBootEntersTheLoaderThenStartsNormally) {
    const auto result = boot(STARTUP_PROBE_IMAGE, {"KORVANE_FAKE_BOOT_MODE=1"}, "Inspection done");
    ASSERT_EQ(result.exit_status, 0) << result.output;

    std::smatch loader;
    // The pattern takes in the line break too, so the suffix used further down starts exactly at
    // the line after the loader's.
    ASSERT_TRUE(std::regex_search(result.output, loader,
        std::regex("fake-hal: loader entered (\\d+) ms after early init, boot mode (\\d), kernel ([a-z ]+)\n")))
        << result.output;
    EXPECT_GE(std::stoi(loader[1].str()), 200);
    EXPECT_EQ(loader[2].str(), "0") << "the boot mode is Normal before the loader runs";
    EXPECT_EQ(loader[3].str(), "not started");

    // Nothing started before the loader; after it, the reset and a normal boot.
    const std::string before = loader.prefix().str();
    EXPECT_TRUE(log_entries(before).empty()) << before;
    const std::string after = loader.suffix().str();
    // The reset has to be the very next line: rfind limited to position 0 gives 0 on a match there
    // and npos otherwise.
    ASSERT_EQ(after.rfind("fake-hal: reset\n", 0), 0u) << after;
    const auto lines = lines_tagged(log_entries(after), {"Korvane"});
    ASSERT_GE(lines.size(), 3u);
    // Entry 0 is the banner, so the mode is at index 1; the size check above keeps both accesses
    // in range. It reads 0 although this run was started with mode 1.
    EXPECT_EQ(lines[1], "Korvane: Boot mode 0");
    EXPECT_EQ(lines.back(), "Korvane: Startup complete");
}

} // namespace
