// The built-in commands over a TCP connection: their texts, their arguments, the debug commands,
// the ones that reach the board and the services, and the ones that follow the system until
// Ctrl+C.

#include "cli_service_fixture.h"

#include "cli_test_support.h"
#include "runtime_fixture.h"

#include <storage.h>
#include <vexo_hal_i2c.h>
#include <vexo_hal_light_sensor.h>
#include <vexo_hal_nvm.h>

#include <core/log.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

namespace {

using cli_test::TcpClient;

// The line break before the prompt belongs to the prompt, so an expected output holds only what
// the command itself printed: "Debug disabled." has no line end, while `echo a b` gives "a b\r\n".
const std::string kPrompt = "\r\n>: ";
// The text while the debug flag is off. With the flag on, the command adds one more line, which
// the tests append to this string.
const std::string kSysctlUsage = "Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n\tdebug - enables or disables debug mode\r\n";
const std::string kOtpUsage =
    "Usage:\r\notp <cmd>\r\nCmd list:\r\n\tdump - dump OTP content\r\n\tprogram - program OTP\r\n";
const std::string kOtpDumpUsage = "Usage:\r\notp dump <OTP1/OTP2/OTP3/OTP4>\r\n";
// Printed for a missing or wrong block name and also for data that is not hex, has an odd number
// of digits or is longer than a block.
const std::string kOtpProgramUsage = "Usage:\r\notp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n";
// No line break follows the question, so whatever the answer causes to be printed starts right
// behind it.
const std::string kOtpQuestion = "Warning! This operation is irreversible! Are you sure? y/n";

// Gives each test a connection and a shell of its own. The service, the debug flag, the OTP blocks
// and the board live on from test to test, so a test sets the debug flag it needs first and
// switches it off again at its end.
class CliCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        client_ = std::make_unique<TcpClient>(cli_test::start_cli_service());
        // Waiting for the first prompt takes the greeting out of the stream; otherwise it would be
        // mixed into the first command's output.
        ASSERT_TRUE(client_->expect(kPrompt));
    }
    void TearDown() override {
        // The connection has to be closed first: the wait below could not succeed while the
        // fixture still held one open.
        client_.reset();
        cli_test::wait_for_no_connections();
    }

    // Runs a command line; what it printed before the next prompt.
    std::string run(const std::string& line) {
        // A carriage return alone is the Enter key. The shell echoes the line and ends it with
        // "\r\n"; that echo is matched first, so it does not count as output of the command.
        client_->send(line + "\r");
        // Starts as a marker and not as an empty string, because empty output is a valid result:
        // the plain `audio` command is expected to print nothing.
        std::string printed = "<nothing>";
        // EXPECT and not ASSERT, since GoogleTest's ASSERT macros return without a value and do
        // not compile in a function that returns a string.
        EXPECT_TRUE(client_->expect(line + "\r\n"));
        EXPECT_TRUE(client_->expect(kPrompt, &printed)) << client_->unread();
        return printed;
    }

    std::unique_ptr<TcpClient> client_;
};

TEST_F(CliCommandsTest, Texts) {
    // The patterns fix the layout and leave open what changes from run to run, such as sizes,
    // times and the rows of threads. In the `uptime` pattern, "\\d\\dd" is two digits followed by
    // the letter d. The last row sends two- and three-byte UTF-8 characters, which must survive
    // both the echo and the command.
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
        // Any interval but 0 starts from the top of the screen; one of 0 or less prints once.
        {"top -5", "\033\\[1;1HThreads: \\d+, ISR Time: \\d+\\.\\d\\d%, Uptime: \\d+h\\d+m\\d+s\033\\[0K\r\n"
                   "Heap: total \\d+, free \\d+, minimum \\d+, max block \\d+\033\\[0K\r\n\033\\[0K\r\n"
                   "AppID +Name +State +Prio +Stack start +Stack +Stack Min +Heap +%CPU\033\\[0K\r\n"
                   "([^\r]*\033\\[0K\r\n)+\033\\[0J"},
        {"top 5x", "top: illegal option -- 5x\r\nusage: top \\[<interval_ms>\\]"},
        {"echo caf\xc4\x83 \xc3\xa9t\xc3\xa9 \xe2\x82\xac", "caf\xc4\x83 \xc3\xa9t\xc3\xa9 \xe2\x82\xac\r\n"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string printed = run(c.line);
        // regex_match has to cover the whole output, so surplus text before or after the expected
        // part fails the case too.
        EXPECT_TRUE(std::regex_match(printed, std::regex(c.pattern))) << printed;
    }
}

TEST_F(CliCommandsTest, DebugFlagUnlocksCommands) {
    const std::string& usage = kSysctlUsage;
    const std::string gpio_usage = "Usage:\r\ngpio <pin_name> <0|1>\t - Set gpio value\r\n"
                                   "Pins: en_back_disp, en_front_disp, en_audio";
    // Puts the flag into a known state first, whatever an earlier test left behind.
    EXPECT_EQ(run("sysctl debug 0"), "Debug disabled.");
    EXPECT_EQ(run("sysctl"), usage);
    // A locked command is not in the registry at all, so the shell answers as for any unknown
    // word.
    EXPECT_EQ(run("gpio"), "\033[31mcould not find command `gpio`, try `help`\033[0m");

    // The change takes effect in the session that is already open: the same connection finds
    // `gpio` and `otp` from the next line on.
    EXPECT_EQ(run("sysctl debug 1"), "Debug enabled.");
    EXPECT_TRUE(vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug));
    EXPECT_EQ(run("sysctl"), usage + "\tstorage_bkp_unlock - locks or unlocks backup storage\r\n");
    EXPECT_EQ(run("gpio en_audio 1"), "Pin en_audio => 1");
    // A value other than 0 or 1 and an unknown pin name, as in the next line, both end in the
    // usage text.
    EXPECT_EQ(run("gpio en_audio 2"), gpio_usage);
    EXPECT_EQ(run("gpio en_light 1"), gpio_usage);
    EXPECT_EQ(run("otp"), kOtpUsage);
    // The options are read before the updater is asked for anything: help and a wrong word end
    // the command there.
    const std::string factory_reset_help = "Usage: factory_reset [options]\r\nOptions:\r\n"
                                           "  -s, --shipping-mode    Enter shipping mode after performing reset\r\n"
                                           "  -h, --help             Show this help message\r\n";
    EXPECT_EQ(run("factory_reset -h"), factory_reset_help);
    EXPECT_EQ(run("factory_reset -s --help"), factory_reset_help);
    // "--shipping" is only the beginning of "--shipping-mode": an option has to be written out in
    // full. The valid -s before it does not start a reset either.
    EXPECT_EQ(run("factory_reset -s --shipping"), "Unknown argument: --shipping\r\n" + factory_reset_help);

    EXPECT_EQ(run("sysctl debug x"), "sysctl debug: illegal option -- x\r\nusage: sysctl debug <1|0>");
    EXPECT_EQ(run("sysctl debug 0"), "Debug disabled.");
    EXPECT_FALSE(vexo_hal_nvm_is_flag_set(VexoHalNvmFlagDebug));
    EXPECT_EQ(run("gpio"), "\033[31mcould not find command `gpio`, try `help`\033[0m");
    EXPECT_EQ(run("otp"), "\033[31mcould not find command `otp`, try `help`\033[0m");
    EXPECT_EQ(run("factory_reset -h"), "\033[31mcould not find command `factory_reset`, try `help`\033[0m");
}

TEST_F(CliCommandsTest, LogFollowsUntilCtrlCAndRestoresTheLevel) {
    const VexoLogLevel before = vexo_log_get_level();
    // Sent directly and not through run(), which would wait for a prompt that comes only after
    // Ctrl+C.
    client_->send("log trace\r");
    ASSERT_TRUE(client_->expect("Current log level: trace\r\nUse <log ?> to list available log levels\r\n"
                                "Press CTRL+C to stop...\r\n"));
    // Read only after the banner has arrived, because by then the command has raised the level.
    EXPECT_EQ(vexo_log_get_level(), VexoLogLevelTrace);
    // Another connection's start is logged at debug level and shows here.
    {
        TcpClient other(cli_test::start_cli_service());
        EXPECT_TRUE(other.expect(kPrompt));
        // The client thread of the second connection writes this line, and the first connection
        // receives it as log output. The match stops after the colon because the peer's port
        // differs from run to run.
        EXPECT_TRUE(client_->expect("[D][CliSocketClient] \033[0mStarted for 127.0.0.1:")) << client_->unread();
    }
    // The byte 0x03 is what a terminal sends for Ctrl+C.
    client_->send("\x03");
    EXPECT_TRUE(client_->expect(kPrompt));
    // Checked after the prompt is back, when the command has ended and put the old level back.
    EXPECT_EQ(vexo_log_get_level(), before);
}

TEST_F(CliCommandsTest, TopRefreshesUntilCtrlC) {
    client_->send("top 50\r");
    // Each match uses up one start of a screen, so three matches need three separate refreshes; a
    // command that printed once would fail at the second.
    for(int screen = 0; screen < 3; screen++) {
        ASSERT_TRUE(client_->expect("\033[1;1HThreads: ")) << client_->unread();
    }
    client_->send("\x03");
    EXPECT_TRUE(client_->expect(kPrompt));
}

// The backup partition's read-only flag as the storage service holds it.
bool backup_read_only() {
    bool read_only = false;
    // Starts as a failure, so the check below passes only if the storage service really answered.
    FS_Error error = FSE_INTERNAL;
    cli_test::in_thread([&] {
        auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
        error = storage_common_fs_info(storage, "/bkp", nullptr, nullptr, &read_only);
        vexo_record_close(RECORD_STORAGE);
    });
    EXPECT_EQ(error, FSE_OK);
    return read_only;
}

std::string erased_block() {
    // A dump shows two hex digits per byte: 256 times "f" is a block of 128 bytes that all read
    // 0xff, the state before anything is programmed.
    return std::string(256, 'f') + "\r\n";
}

TEST_F(CliCommandsTest, DeviceInfoListsTheIdentityOfAnUnprovisionedDevice) {
    const std::vector<std::string> keys = {
        "name", "u5_firmware_commit", "u5_firmware_branch", "u5_firmware_commit_dirty", "u5_firmware_version",
        "u5_firmware_builddate", "u5_firmware_target", "u5_firmware_api_major", "u5_firmware_api_minor",
        "u5_firmware_origin_fork", "u5_firmware_origin_git", "u5_usb_mac", "u5_hardware_uid", "u5_otp1_valid",
        "u5_otp1_model", "u5_otp1_version", "u5_otp1_target", "u5_otp1_body", "u5_otp1_connect",
        "u5_otp1_version_code", "u5_otp1_timestamp", "u5_otp2_valid", "u5_otp2_color", "u5_otp2_region",
        "u5_otp2_timestamp", "u5_otp3_valid", "u5_otp3_curve", "u5_otp3_pubkey", "u5_otp4_valid",
        "u5_otp4_mcu_uid", "u5_otp4_otp1_sig", "u5_otp4_otp2_sig", "sl_intercom_status"};
    const std::string printed = run("device_info");
    std::vector<std::string> seen;
    std::map<std::string, std::string> values;
    const std::regex line("(\\S+) *: ([^\r]*)\r\n");
    // End of the previous match. The iterator skips text that does not fit the pattern, so each
    // match must start exactly here, and after the loop this must be the end of the output.
    size_t at = 0;
    for(std::sregex_iterator it(printed.begin(), printed.end(), line), end; it != end; ++it) {
        EXPECT_EQ(static_cast<size_t>(it->position()), at) << "nothing between lines";
        EXPECT_EQ(it->str().find(": "), 30u) << "keys padded to 30 columns: " << it->str();
        at = it->position() + it->length();
        seen.push_back((*it)[1]);
        values[(*it)[1]] = (*it)[2];
    }
    EXPECT_EQ(at, printed.size()) << printed;
    // Compares the order as well, so a missing, extra, repeated or moved key fails.
    EXPECT_EQ(seen, keys);

    // Only values that the test environment determines; the other keys are checked for presence
    // and order alone.
    const std::pair<const char*, const char*> expected[] = {
        {"name", "KUVO Bar"},
        {"u5_usb_mac", "02:4b:56(:[0-9a-f]{2}){3}"},
        {"u5_hardware_uid", "[0-9a-f]{24}"},
        {"u5_firmware_api_major", "0"},
        {"u5_otp1_valid", "false"},
        {"u5_otp1_model", "Unknown"},
        {"u5_otp1_target", "0"},
        {"u5_otp1_version_code", "Unknown"},
        {"u5_otp3_pubkey", "null"},
        {"u5_otp4_mcu_uid", "null"},
        {"u5_otp4_otp1_sig", "null"},
        {"u5_otp4_otp2_sig", "null"},
        // This test starts no co-processor information component: nothing has reported.
        {"sl_intercom_status", "error"},
    };
    for(const auto& [key, pattern] : expected) {
        // A key that was not printed yields an empty value here, which none of the patterns
        // accepts.
        EXPECT_TRUE(std::regex_match(values[key], std::regex(pattern))) << key << ": " << values[key];
    }
}

TEST_F(CliCommandsTest, LightSensorReadsBothChannelsAndLux) {
    // Has to come before the sensor is added, since nothing takes it off the bus again.
    EXPECT_EQ(run("light_sensor"), "Error: Can't reach sensor via I2C.") << "nothing answers on the bus";

    cli_test::add_light_sensor(500, 20);
    // On the device the light-sensor service powers the sensor up; here the test does.
    bool powered = false;
    cli_test::in_thread([&] { powered = vexo_hal_light_sensor_init(&vexo_hal_i2c_handle_1); });
    ASSERT_TRUE(powered);
    // The channels read 0 until the first integration has ended.
    const std::regex pattern("data0: (\\d+)\r\ndata1: (\\d+)\r\nlux  : (\\d+\\.\\d\\d)\r\n");
    std::string printed;
    int data0 = 0;
    int data1 = 0;
    double lux = 0;
    // Repeats the command until the first channel is above 0, which also keeps the division below
    // from dividing by zero. The last output is kept for the failure message.
    ASSERT_TRUE(runtime_test::wait_until([&] {
        printed = run("light_sensor");
        std::smatch match;
        if(!std::regex_match(printed, match, pattern)) return false;
        data0 = std::stoi(match[1]);
        data1 = std::stoi(match[2]);
        lux = std::stod(match[3]);
        return data0 > 0;
    }, cli_test::kWaitMs)) << printed;
    // The sensor was given 20 percent infrared, so the second channel should be about a fifth of
    // the first: 0.19 to 0.21 passes.
    EXPECT_NEAR(static_cast<double>(data1) / data0, 0.20, 0.01) << "data1 is the infrared channel";
    EXPECT_NEAR(lux, 500, 6);
}

// What "display" and "audio" refuse before they reach a display or the speaker (the board
// scenario cli_commands_on_board works the rest).
TEST_F(CliCommandsTest, DisplayAndAudioRefuseWhatTheyCannotUse) {
    const std::string display_usage = "Incorect arguments\r\nUsage: display <action> <action_args>\r\nActions:\r\n"
                                      "\tshow <front|back> <path_file> - show image from path_file\r\n"
                                      "\tbrightness <0-100|auto> - set display brightness value or 'auto'\r\n";
    const std::string audio_usage = "Usage:\r\naudio start <path>\r\naudio stop\r\n";
    // All that follows `brightness` is taken as one value, so "40 50" is refused whole and a
    // missing value shows as ''. A folder such as /ext counts as no file. The two spaces in "File
    // does not exist" surround an empty path.
    const struct {
        const char* line;
        std::string printed;
    } cases[] = {
        {"display", display_usage},
        {"display blink", display_usage},
        {"display show", display_usage},
        {"display show side /ext/a.png", display_usage},
        {"display show front /ext/missing.png", "Error! File not found '/ext/missing.png'"},
        {"display show back /ext", "Error! File not found '/ext'"},
        {"display brightness 4x", "Error! Unable to parse '4x' as brightness value "},
        {"display brightness 40 50", "Error! Unable to parse '40 50' as brightness value "},
        {"display brightness", "Error! Unable to parse '' as brightness value "},
        {"audio", ""},
        {"audio play /ext/a.snd", "Invalid command play\r\n" + audio_usage},
        {"audio start /ext/missing.snd", "File /ext/missing.snd does not exist\r\n"},
        {"audio start", "File  does not exist\r\n"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), c.printed);
    }
}

TEST_F(CliCommandsTest, BackupStorageLockNeedsTheDebugFlag) {
    const std::string usage = "usage: sysctl storage_bkp_unlock <1|0>";
    EXPECT_EQ(run("sysctl debug 0"), "Debug disabled.");
    EXPECT_TRUE(backup_read_only()) << "read-only from the start";
    // Without the flag the subcommand is treated like an unknown word: the general usage appears,
    // without the storage line.
    EXPECT_EQ(run("sysctl storage_bkp_unlock 1"), kSysctlUsage);
    EXPECT_TRUE(backup_read_only());

    EXPECT_EQ(run("sysctl debug 1"), "Debug enabled.");
    // The rows build on each other. A refused value must leave the lock as the row before set it:
    // "yes" keeps it open, "10" keeps it closed although it begins with a 1. The fourth row also
    // locks the partition again for later tests.
    const struct {
        const char* line;
        std::string printed;
        bool read_only; // afterwards
    } cases[] = {
        {"sysctl storage_bkp_unlock 1", "Backup storage unlocked.", false},
        {"sysctl storage_bkp_unlock yes", usage, false},
        {"sysctl storage_bkp_unlock", usage, false},
        {"sysctl storage_bkp_unlock 0", "Backup storage locked.", true},
        {"sysctl storage_bkp_unlock 10", usage, true},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), c.printed);
        EXPECT_EQ(backup_read_only(), c.read_only);
    }
    EXPECT_EQ(run("sysctl debug 0"), "Debug disabled.");
}

TEST_F(CliCommandsTest, OtpRefusesWhatItCannotProgram) {
    run("sysctl debug 1");
    // 8 digits of header and 248 zeros are 256 digits, the largest data a block takes; the cases
    // below add one digit, then a whole byte.
    const std::string full = "13370101" + std::string(248, '0'); // 128 bytes
    // The header is four bytes: a two-byte magic with the low byte first, the block number and the
    // version. "1337" therefore reads as 0x3713, and "3713" is reported as 0x1337. Each row is
    // refused before the question, so the prompt returns without an answer. Block names are
    // accepted in any case, as "oTp3" shows.
    const struct {
        std::string line;
        std::string printed;
    } cases[] = {
        {"otp", kOtpUsage},
        {"otp erase OTP1", kOtpUsage},
        {"otp dump", kOtpDumpUsage},
        {"otp dump OTP5", kOtpDumpUsage},
        {"otp dump OTP", kOtpDumpUsage},
        {"otp dump oTp3", erased_block()},
        {"otp program", kOtpProgramUsage},
        {"otp program OTP1", kOtpProgramUsage},
        {"otp program OTP0 13370000", kOtpProgramUsage},
        {"otp program OTP1 1337010", kOtpProgramUsage},
        {"otp program OTP1 1337zz00", kOtpProgramUsage},
        {"otp program OTP1 " + full + "0", kOtpProgramUsage},
        {"otp program OTP1 " + full + "00", kOtpProgramUsage},
        {"otp program OTP1 13", "Error: Data too short for OTP header (min 4 bytes)\r\n"},
        {"otp program OTP1 133701", "Error: Data too short for OTP header (min 4 bytes)\r\n"},
        {"otp program OTP1 37130100", "Error: Invalid magic value 0x1337, expected 0x3713\r\n"},
        {"otp program OTP2 13370100", "Error: OTP index mismatch - data contains index 1, but writing to OTP2\r\n"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(run(c.line), c.printed);
    }
    EXPECT_EQ(run("otp dump OTP1"), erased_block()) << "nothing was programmed";
    run("sysctl debug 0");
}

TEST_F(CliCommandsTest, OtpProgramsOnlyAfterYes) {
    run("sysctl debug 1");
    const std::string data = "1337020578563412012a"; // block 2, version 5, 10 bytes
    const std::string full = "13370107" + std::string(248, 'e'); // block 1, version 7, 128 bytes
    // The 20 digits of data and 236 times "f" make up the 256 digits of a block: bytes beyond the
    // data stay erased.
    const std::string programmed = data + std::string(236, 'f') + "\r\n";
    const std::string header2 = "OTP header validated: magic=0x3713, index=2, version=5\r\n";
    // The order matters, because a programmed block stays programmed: the refusals come first and
    // find OTP2 erased, then one row writes it, and the last row tries again and must leave it
    // unchanged. Keys other than y, n and Ctrl+C are passed over, so "x?N" counts as N. Ctrl+C
    // ends the command without "Cancelled.".
    const struct {
        const char* name;
        std::string line;
        std::string header;
        std::string keys;
        std::string printed; // after the question
        const char* block;
        std::string dump;
    } cases[] = {
        {"a whole block, then no", "otp program OTP1 " + full, "OTP header validated: magic=0x3713, index=1, version=7\r\n",
         "n", "\r\nCancelled.", "OTP1", erased_block()},
        {"other keys, then no", "otp program otp2 " + data, header2, "x?N", "\r\nCancelled.", "OTP2", erased_block()},
        {"Ctrl+C", "otp program otp2 " + data, header2, "q\x03", "", "OTP2", erased_block()},
        {"yes", "otp program otp2 " + data, header2, "y", "Programming OTP...Done", "OTP2", programmed},
        {"yes to a programmed block", "otp program OTP2 " + data, header2, "Y", "Programming OTP...Programming error",
         "OTP2", programmed},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client_->send(c.line + "\r");
        std::string header;
        EXPECT_TRUE(client_->expect(c.line + "\r\n"));
        // Stops the test if the question does not come; the keys below would otherwise be typed
        // into the shell as a command.
        ASSERT_TRUE(client_->expect(kOtpQuestion, &header)) << client_->unread();
        EXPECT_EQ(header, c.header);
        // Sent without Enter: a single key is the answer.
        client_->send(c.keys);
        std::string printed;
        EXPECT_TRUE(client_->expect(kPrompt, &printed)) << client_->unread();
        EXPECT_EQ(printed, c.printed);
        // Reads the block back after every answer, so the check rests on its content and not only
        // on the message.
        EXPECT_EQ(run(std::string("otp dump ") + c.block), c.dump);
    }
    run("sysctl debug 0");
}

} // namespace
