// A settings file survives the process being killed at any moment of its rewrite: a helper
// rewrites it in a loop through the storage service and is killed with SIGKILL at random
// moments; afterwards the file always holds one of the two whole contents, never a torn mix.

#include "korvane_paths.h"
#include "kill_test_contents.h"

#include <cjson/cJSON.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kReadyTimeoutMs = 20000;
// A sanitizer build starts each rewriter several times slower; its run checks the same path
// with fewer kills, the normal build makes the full count.
#ifdef KILL_TEST_SANITIZED
constexpr int kProviderKills = 40;
constexpr int kJsonKills = 10;
#else
constexpr int kProviderKills = 200;
constexpr int kJsonKills = 20;
#endif
// Most kills land during the loop's rewrites, some right at its start. Each kill first waits for
// a random number of finished rewrites: on a loaded machine 10 ms may not reach the next one,
// and every kill would then find the first content.
constexpr int kMaxDelayUs = 10000;
constexpr int kMaxRewritesBeforeKill = 3;

std::string read_file(const std::string& path) {
    std::ifstream stream(path, std::ios::binary);
    std::stringstream text;
    text << stream.rdbuf();
    return text.str();
}

// The payload the file's content carries in `mode`, or "" when it is not a whole document.
std::string payload_of(const std::string& text, const std::string& mode) {
    const char* end = nullptr;
    cJSON* document = cJSON_ParseWithOpts(text.c_str(), &end, true);
    const cJSON* values = mode == "json" ? document : cJSON_GetObjectItemCaseSensitive(document, "values");
    const cJSON* payload = cJSON_GetObjectItemCaseSensitive(values, KILL_TEST_KEY);
    std::string result = cJSON_IsString(payload) ? payload->valuestring : "";
    cJSON_Delete(document);
    return result;
}

class KillTest : public ::testing::TestWithParam<std::pair<const char*, int>> {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/settings_kill_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        board_dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(board_dir_); }

    // Starts the rewriter, waits for its first content and `rewrites` more, lets it run for
    // `delay_us`, kills it. False when it never became ready.
    bool run_and_kill(const std::string& mode, int rewrites, int delay_us) {
        int out[2];
        if(pipe(out) != 0) {
            return false;
        }
        const pid_t pid = fork();
        if(pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(SETTINGS_REWRITER, SETTINGS_REWRITER, board_dir_.c_str(), mode.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        const bool became_ready = wait_for(out[0], rewrites);
        if(became_ready) {
            usleep(static_cast<useconds_t>(delay_us));
        }
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(out[0]);
        return became_ready && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    // Reads the rewriter's "ready" line and then `rewrites` progress marks.
    static bool wait_for(int fd, int rewrites) {
        bool ready = false;
        int marks = 0;
        while(!ready || marks < rewrites) {
            pollfd readable{fd, POLLIN, 0};
            char buffer[64];
            if(poll(&readable, 1, kReadyTimeoutMs) != 1) {
                return false;
            }
            const ssize_t got = read(fd, buffer, sizeof(buffer));
            if(got <= 0) {
                return false;
            }
            for(ssize_t i = 0; i < got; i++) {
                ready = ready || buffer[i] == '\n';
                marks += ready && buffer[i] == '+';
            }
        }
        return true;
    }

    std::string board_dir_;
};

TEST_P(KillTest, FileIsOldOrNewAfterEveryKill) {
    const std::string mode = GetParam().first;
    const int kills = GetParam().second;
    const std::string expected[] = {kill_test_payload(0), kill_test_payload(1)};
    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delay(0, kMaxDelayUs);
    std::uniform_int_distribution<int> rewrites(0, kMaxRewritesBeforeKill);
    // The exact text of each content as first seen; later sightings must match it byte for byte.
    std::map<int, std::string> texts;
    std::map<int, int> seen;
    for(int round = 0; round < kills; round++) {
        ASSERT_TRUE(run_and_kill(mode, rewrites(random), delay(random))) << "round " << round << ": the rewriter did not start";
        const std::string text = read_file(board_dir_ + "/" + KILL_TEST_HOST_PATH);
        const std::string payload = payload_of(text, mode);
        const int which = payload == expected[0] ? 0 : payload == expected[1] ? 1 : -1;
        ASSERT_NE(which, -1) << "round " << round << ": torn file of " << text.size() << " bytes:\n" << text;
        const auto [known, first] = texts.try_emplace(which, text);
        ASSERT_EQ(known->second, text) << "round " << round;
        seen[which]++;
    }
    // Kills that always hit the same phase would prove little.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    std::printf("%s: %d kills, first content %d times, second %d times\n", mode.c_str(), kills, seen[0], seen[1]);
}

INSTANTIATE_TEST_SUITE_P(Writers, KillTest,
                         ::testing::Values(std::make_pair("provider", kProviderKills), std::make_pair("json", kJsonKills)),
                         [](const auto& info) { return std::string(info.param.first); });

} // namespace
