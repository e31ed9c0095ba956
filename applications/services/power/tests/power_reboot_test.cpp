// A reboot of both processors announces Shutdown, then the firmware image really starts again
// (an exec of itself) with boot mode Normal.

#include "korvane_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(PowerRebootTest, RebootAnnouncesShutdownAndStartsAgainInNormalMode) {
    char folder[] = "/tmp/power_reboot_XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string command = std::string("env CI=true KORVANE_BOARD_DIR='") + folder + "' " + POWER_REBOOT_PROBE + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    size_t n;
    while((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    EXPECT_EQ(pclose(pipe), 0) << out;
    std::system((std::string("rm -rf '") + folder + "'").c_str());

    size_t at = 0;
    for(const char* piece : {"boot mode 0", "reboot", "shutdown event", "boot mode 0", "second start"}) {
        const size_t found = out.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << " after " << at << " in:\n" << out;
        at = found + 1;
    }
    EXPECT_EQ(out.find("reboot returned"), std::string::npos) << out;
}

} // namespace
