// The built-in commands over a TCP connection: their texts, their arguments, the debug commands
// and the ones that follow the system until Ctrl+C.

#include "cli_service_fixture.h"

#include <vexo_hal_nvm.h>

#include <core/log.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace {

using cli_test::TcpClient;

const std::string kPrompt = "\r\n>: ";

class CliCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        client_ = std::make_unique<TcpClient>(cli_test::start_cli_service());
        ASSERT_TRUE(client_->expect(kPrompt));
    }
    void TearDown() override {
        client_.reset();
        cli_test::wait_for_no_connections();
    }

    // Runs a command line; what it printed before the next prompt.
    std::string run(const std::string& line) {
        client_->send(line + "\r");
        std::string printed = "<nothing>";
        EXPECT_TRUE(client_->expect(line + "\r\n"));
        EXPECT_TRUE(client_->expect(kPrompt, &printed)) << client_->unread();
        return printed;
    }

    std::unique_ptr<TcpClient> client_;
};

TEST_F(CliCommandsTest, Texts) {
    const struct {
        const char* line;
        const char* pattern; // what the command prints
    } cases[] = {
        {"echo a b", "a b\r\n"},
        {"uptime", "Uptime: \\d\\dd \\d\\dh \\d\\dm \\d\\ds"},
        {"free", "Free heap size: \\d+\r\nTotal heap size: \\d+\r\nMinimum heap size: \\d+\r\n"
                 "Maximum heap block: \\d+\r\nPool free: \\d+\r\nMaximum pool block: \\d+\r\n"},
        {"free_blocks", "(A 0x[0-9a-f]+ S \\d+\r\n)+"},
        {"top 0", "Threads: \\d+, ISR Time: \\d+\\.\\d\\d%, Uptime: \\d+h\\d+m\\d+s\033\\[0K\r\n"
                  "Heap: total \\d+, free \\d+, minimum \\d+, max block \\d+\033\\[0K\r\n\033\\[0K\r\n"
                  "AppID +Name +State +Prio +Stack start +Stack +Stack Min +Heap +%CPU\033\\[0K\r\n"
                  "([^\r]*\033\\[0K\r\n)+\033\\[0J"},
        {"log nonsense", "<log> — start logging using the current level from the system settings\r\n"
                         "(<log [a-z]+> — [^\r]+\r\n){6}"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string printed = run(c.line);
        EXPECT_TRUE(std::regex_match(printed, std::regex(c.pattern))) << printed;
    }
}

TEST_F(CliCommandsTest, DebugFlagUnlocksCommands) {
    const std::string usage = "Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n\tdebug - enables or disables debug mode\r\n";
    const std::string gpio_usage = "Usage:\r\ngpio <pin_name> <0|1>\t - Set gpio value\r\n"
                                   "Pins: en_back_disp, en_front_disp, en_audio";
    EXPECT_EQ(run("sysctl debug 0"), "Debug disabled.");
    EXPECT_EQ(run("sysctl"), usage);
    EXPECT_EQ(run("gpio"), "\033[31mcould not find command `gpio`, try `help`\033[0m");

    EXPECT_EQ(run("sysctl debug 1"), "Debug enabled.");
    EXPECT_TRUE(vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug));
    EXPECT_EQ(run("sysctl"), usage + "\tstorage_bkp_unlock - locks or unlocks backup storage\r\n");
    EXPECT_EQ(run("gpio en_audio 1"), "Pin en_audio => 1");
    EXPECT_EQ(run("gpio en_audio 2"), gpio_usage);
    EXPECT_EQ(run("gpio en_light 1"), gpio_usage);

    EXPECT_EQ(run("sysctl debug x"), "sysctl debug: illegal option -- x\r\nusage: sysctl debug <1|0>");
    EXPECT_EQ(run("sysctl debug 0"), "Debug disabled.");
    EXPECT_FALSE(vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug));
    EXPECT_EQ(run("gpio"), "\033[31mcould not find command `gpio`, try `help`\033[0m");
}

TEST_F(CliCommandsTest, LogFollowsUntilCtrlCAndRestoresTheLevel) {
    const VexoLogLevel before = vexo_log_get_level();
    client_->send("log trace\r");
    ASSERT_TRUE(client_->expect("Current log level: trace\r\nUse <log ?> to list available log levels\r\n"
                                "Press CTRL+C to stop...\r\n"));
    EXPECT_EQ(vexo_log_get_level(), VexoLogLevelTrace);
    // Another connection's start is logged at debug level and shows here.
    {
        TcpClient other(cli_test::start_cli_service());
        EXPECT_TRUE(other.expect(kPrompt));
        EXPECT_TRUE(client_->expect("[D][CliSocketClient] \033[0mStarted for 127.0.0.1:")) << client_->unread();
    }
    client_->send("\x03");
    EXPECT_TRUE(client_->expect(kPrompt));
    EXPECT_EQ(vexo_log_get_level(), before);
}

TEST_F(CliCommandsTest, TopRefreshesUntilCtrlC) {
    client_->send("top 50\r");
    for(int screen = 0; screen < 3; screen++) {
        ASSERT_TRUE(client_->expect("\033[1;1HThreads: ")) << client_->unread();
    }
    client_->send("\x03");
    EXPECT_TRUE(client_->expect(kPrompt));
}

} // namespace
