// Starts korvane-board as the README's run command does (the build's firmware, a board folder)
// and drives it the way a person or a script does: through korvane-ctl.

#include "korvane_asset_tree.h"

#include <cjson/cJSON.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <pty.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

// One run of korvane-ctl: its exit status, its output, and that output parsed. The struct owns the
// cJSON tree and frees it, which is why ctl hands it out in a unique_ptr and not by copy. json is
// null when the output was not JSON.
struct Reply {
    int status = -1;
    std::string text;
    cJSON* json = nullptr;
    ~Reply() { cJSON_Delete(json); }
    // A null `object` looks at the top level of the reply. cJSON's lookups accept null and return
    // null, so a missing parent or a reply that did not parse ends in null here.
    const cJSON* get(const char* object, const char* name) const {
        const cJSON* parent = object ? cJSON_GetObjectItemCaseSensitive(json, object) : json;
        return cJSON_GetObjectItemCaseSensitive(parent, name);
    }
    // A missing or non-numeric field gives NaN, which equals nothing, so an EXPECT_EQ or a polled
    // comparison on it fails instead of matching by chance.
    double number(const char* object, const char* name) const { return cJSON_GetNumberValue(get(object, name)); }
};

// Runs a real board process for each test in a fresh folder, and kills it and removes the folder
// afterwards. Tests talk to it through ctl, and wait with eventually for what the firmware does in
// its own time.
class KorvaneBoardTest : public ::testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/korvane_board_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        // The board folder lies one level below the temporary one and does not exist yet, so the
        // board has to create it.
        dir_ = std::string(folder) + "/board";
        std::vector<std::string> arguments = {KORVANE_BOARD, "--dir", dir_};
        // Virtual calls reach the derived class here because SetUp runs on the finished object; in
        // the constructor they would not.
        for (const std::string& argument : board_arguments()) {
            arguments.push_back(argument);
        }
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            // These pointers lead into the strings of `arguments`, which must not be changed or
            // grown from here until execv.
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        board_ = fork();
        if (board_ == 0) {
            execv(KORVANE_BOARD, argv.data());
            // Reached when execv failed. _exit leaves without running the test program's own exit
            // handlers in the forked child.
            _exit(127);
        }
        ASSERT_GT(board_, 0);
        // The board needs a moment to open its socket, so ctl is expected to fail at first; the
        // tests start once one status request succeeded.
        ASSERT_TRUE(eventually([&] { return ctl("status")->status == 0; })) << "the control socket never answered";
    }

    void TearDown() override {
        // A test that has reaped the board itself sets board_ to -1. The check matters, since kill
        // with -1 would signal all processes this user may signal.
        if (board_ > 0) {
            kill(board_, SIGKILL);
            waitpid(board_, nullptr, 0);
        }
        // Cuts "/board" off again: "/tmp/korvane_board_ab12cd/board" becomes
        // "/tmp/korvane_board_ab12cd", which takes the folder and everything beside it.
        std::system(("rm -rf '" + dir_.substr(0, dir_.rfind('/')) + "'").c_str());
    }

    // Arguments after the board folder.
    virtual std::vector<std::string> board_arguments() const { return {}; }

    // Runs korvane-ctl through the shell with its output on a pipe, so `arguments` follows shell
    // quoting. Standard error is dropped to keep the text parseable as JSON.
    std::unique_ptr<Reply> ctl(const std::string& arguments) {
        auto reply = std::make_unique<Reply>();
        const std::string command = std::string(KORVANE_CTL) + " --dir '" + dir_ + "' " + arguments + " 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
            reply->text.append(buffer, n);
        }
        const int status = pclose(pipe);
        // pclose returns a wait status, not an exit code. A korvane-ctl ended by a signal becomes
        // -1, distinct from the 1 the tests expect for a refused request.
        reply->status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        reply->json = cJSON_Parse(reply->text.c_str());
        return reply;
    }

    // What korvane-ctl prints when its output is a terminal.
    std::string ctl_on_terminal(const std::string& arguments) {
        const std::string command = std::string(KORVANE_CTL) + " --dir '" + dir_ + "' " + arguments;
        int terminal = -1;
        // The child gets the new terminal as standard input, output and error, so here error
        // messages land in the text too, unlike in ctl.
        const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
        if (child == 0) {
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string text;
        char buffer[4096];
        ssize_t n;
        // The terminal reports an error once the child has ended and everything was read.
        while ((n = read(terminal, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
        }
        close(terminal);
        waitpid(child, nullptr, 0);
        return text;
    }

    // Polls every 20 ms for up to 30 seconds. The time limit is checked between calls, so a
    // condition that blocks can overrun it.
    template <typename Condition>
    static bool eventually(Condition condition) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    static std::string exe_of(pid_t pid) {
        char target[4096] = {};
        const std::string link = "/proc/" + std::to_string(pid) + "/exe";
        // readlink adds no terminator, so the string is built from the returned length. A process
        // that is gone gives an empty string.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
    }

    std::string dir_;
    pid_t board_ = -1;
};

TEST_F(KorvaneBoardTest, StartsTheFirmwareAndRestartsItOnAResetWhileTheBoardKeepsRunning) {
    auto status = ctl("status");
    ASSERT_NE(status->json, nullptr) << status->text;
    EXPECT_TRUE(cJSON_IsTrue(status->get("firmware", "running")));
    EXPECT_EQ(status->number("firmware", "starts"), 1);
    const pid_t first = static_cast<pid_t>(status->number("firmware", "pid"));
    // The firmware runs from the board's flash, programmed from --firmware at start.
    const std::string flash = dir_ + "/flash";
    // Polled because a freshly forked process still shows its parent's executable until it has
    // called exec.
    EXPECT_TRUE(eventually([&] { return exe_of(first) == flash; }));
    auto programmed = ctl("flash");
    EXPECT_EQ(programmed->number("flash", "size"), programmed->number("running", "size")) << programmed->text;
    // A new board folder is a new chip: its first start restarts itself once to clear a factory
    // option bit, and greets the board again on the same wire.
    EXPECT_TRUE(eventually([&] { return ctl("status")->number("firmware", "hellos") == 2; }))
        << "the firmware greets the board over its wire";
    struct stat card {};
    EXPECT_EQ(stat((dir_ + "/card").c_str(), &card), 0) << "the board folder holds the card folder";

    // From here the two counters part: before the reset there was 1 start with 2 hellos, as the
    // firmware's own restart is not a start by the board; after it there are 2 starts and 3
    // hellos.
    auto reset = ctl("reset");
    EXPECT_EQ(reset->status, 0) << reset->text;
    status = ctl("status");
    const pid_t second = static_cast<pid_t>(status->number("firmware", "pid"));
    EXPECT_NE(second, first);
    EXPECT_NE(second, 0);
    EXPECT_TRUE(eventually([&] { return exe_of(second) == flash; }));
    EXPECT_TRUE(eventually([&] { return ctl("status")->number("firmware", "hellos") == 3; }))
        << "the restarted firmware greets the board on its new wire, without a restart of its own";
    EXPECT_EQ(status->number("firmware", "starts"), 2);
    EXPECT_STREQ(cJSON_GetStringValue(status->get("firmware", "last_exit")), "ended by signal 9 (SIGKILL)");
    // Signal 0 sends nothing and just asks whether the process exists. An ended process that
    // nobody waited for still exists, so this also shows that the board reaped it.
    EXPECT_EQ(kill(first, 0), -1) << "the old firmware is gone";
    // With WNOHANG, 0 means the child exists and has not ended.
    EXPECT_EQ(waitpid(board_, nullptr, WNOHANG), 0) << "the board keeps running";
}

TEST_F(KorvaneBoardTest, FreshBoardGetsTheAssetsOfItsBuild) {
    const auto bytes = [](const std::string& path) {
        std::ifstream stream(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
    };
    const std::string font = "/apps_assets/shared/fonts/kuvo_regular_5.font";
    // A missing file reads as an empty string, so two missing files would compare equal below
    // without this check.
    EXPECT_FALSE(bytes(KORVANE_ASSET_TREE + font).empty());
    EXPECT_EQ(bytes(dir_ + "/card/ext" + font), bytes(KORVANE_ASSET_TREE + font));
}

TEST_F(KorvaneBoardTest, ASecondBoardOnABusyFolderSaysSoAndTouchesNothing) {
    // A removed asset would be copied again, and another firmware would be programmed into the
    // flash, by a board that went on before it looked for the one already answering.
    const std::string font = dir_ + "/card/ext/apps_assets/shared/fonts/kuvo_regular_5.font";
    // The removed font is a marker: if it is back at the end, somebody copied the assets again.
    ASSERT_EQ(std::remove(font.c_str()), 0);
    const auto flash_before = ctl("flash");
    // /bin/true differs from the flash's image, so programming it would show in the hash compared
    // below. 2>&1 brings the second board's messages into the pipe.
    const std::string command = std::string(KORVANE_BOARD) + " --dir '" + dir_ + "' --firmware /bin/true 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, n);
    }
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << output;
    // rfind with start 0 can match at the very beginning alone, so this reads "the output starts
    // with".
    EXPECT_EQ(output.rfind("board: another board already answers at ", 0), 0u) << output;
    EXPECT_EQ(output.find("flash"), std::string::npos) << output;
    EXPECT_EQ(output.find("assets"), std::string::npos) << output;
    struct stat info {};
    EXPECT_NE(stat(font.c_str(), &info), 0) << "the second board copied the assets";
    EXPECT_STREQ(cJSON_GetStringValue(ctl("flash")->get("flash", "sha256")),
                 cJSON_GetStringValue(flash_before->get("flash", "sha256")));
}

// Off, the board is dark as the hardware is: the displays lose their supply with the system
// rail, the co-processor stops (its lights go dark, keys are refused); USB plugged in or the
// power command brings it back.
TEST_F(KorvaneBoardTest, PowerOffDarkensTheBoardAndUsbOrPowerOnBringsItBack) {
    const auto lit = [&] {
        return cJSON_IsTrue(ctl("front")->get(nullptr, "supply_on")) && cJSON_IsTrue(ctl("oled")->get(nullptr, "display_on"));
    };
    // Waits for light first; otherwise displays that had not been lit yet would pass for darkened
    // ones.
    ASSERT_TRUE(eventually(lit)) << "the firmware never lit its displays";
    EXPECT_EQ(ctl("power state=off")->status, 0);
    auto status = ctl("status");
    EXPECT_FALSE(cJSON_IsTrue(status->get("firmware", "running")));
    EXPECT_STREQ(cJSON_GetStringValue(status->get(nullptr, "power")), "off");
    // The board itself still answers without power: korvane-ctl exits with 1 because the request
    // was refused, and status and the display queries go on working.
    EXPECT_EQ(ctl("reset")->status, 1) << "no reset without power";
    EXPECT_FALSE(cJSON_IsTrue(ctl("front")->get(nullptr, "supply_on")));
    auto oled = ctl("oled");
    EXPECT_FALSE(cJSON_IsTrue(oled->get(nullptr, "supply_on")));
    EXPECT_FALSE(cJSON_IsTrue(oled->get(nullptr, "display_on")));
    auto key = ctl("key key=ok action=click");
    EXPECT_EQ(key->status, 1);
    EXPECT_NE(key->text.find("the device is off"), std::string::npos) << key->text;
    EXPECT_STREQ(cJSON_GetStringValue(ctl("status_lights")->get(nullptr, "preset")), "off");

    EXPECT_EQ(ctl("usb state=plug")->status, 0);
    status = ctl("status");
    EXPECT_TRUE(cJSON_IsTrue(status->get("firmware", "running")));
    // The first start was the one at board start; plugging in USB made the second, without a
    // separate power command. The off and on below make the third.
    EXPECT_EQ(status->number("firmware", "starts"), 2);
    EXPECT_TRUE(eventually(lit)) << "the displays stayed dark";

    EXPECT_EQ(ctl("power state=off")->status, 0);
    EXPECT_EQ(ctl("power state=on")->status, 0);
    status = ctl("status");
    EXPECT_TRUE(cJSON_IsTrue(status->get("firmware", "running")));
    EXPECT_EQ(status->number("firmware", "starts"), 3);
}

TEST_F(KorvaneBoardTest, PinsDrivenByTheBoardShowInItsStatus) {
    EXPECT_EQ(ctl("pin pin=PC6 level=0")->status, 0);
    // A pulse of zero width is over at once, so the status below shows the pin as released and not
    // as driven high.
    EXPECT_EQ(ctl("pulse pin=PB12 level=1 width_us=0")->status, 0);
    // An unknown pin and a level other than 0 or 1 are refused. The second names PC6, which must
    // stay low from the first command.
    EXPECT_EQ(ctl("pin pin=PK1 level=0")->status, 1);
    EXPECT_EQ(ctl("pin pin=PC6 level=2")->status, 1);
    // The single quotes keep the JSON together as one argument through the shell that ctl runs.
    auto status = ctl("--json '{\"cmd\":\"status\"}'");
    const cJSON* pins = status->get(nullptr, "pins");
    // The firmware's own pins (serial ports, the co-processor's reset) are listed as well.
    const auto pin_named = [&](const char* name) -> const cJSON* {
        const cJSON* pin = nullptr;
        // The macro accepts a null array, so a reply without "pins" leads to the null result
        // below.
        cJSON_ArrayForEach(pin, pins) {
            if (std::string(cJSON_GetStringValue(cJSON_GetObjectItem(pin, "pin"))) == name) {
                return pin;
            }
        }
        return nullptr;
    };
    const cJSON* pb12 = pin_named("PB12");
    ASSERT_NE(pb12, nullptr) << status->text;
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(pb12, "board")), "release");
    const cJSON* pc6 = pin_named("PC6");
    ASSERT_NE(pc6, nullptr) << status->text;
    EXPECT_STREQ(cJSON_GetStringValue(cJSON_GetObjectItem(pc6, "board")), "low");
    EXPECT_EQ(cJSON_GetNumberValue(cJSON_GetObjectItem(pc6, "level")), 0);
}

TEST_F(KorvaneBoardTest, HelpIsATableOnATerminalAndJsonOtherwise) {
    const std::string table = ctl_on_terminal("help");
    // A terminal turns "\n" into "\r\n" on output, hence the optional "\r".
    EXPECT_TRUE(std::regex_search(table, std::regex("command +arguments +what it does\r?\n"))) << table;
    EXPECT_TRUE(std::regex_search(table, std::regex("\npin +pin=PC6 level=0\\|1\\|release +drives a pin"))) << table;
    // No brace anywhere means that no JSON was mixed into the table.
    EXPECT_EQ(table.find('{'), std::string::npos) << table;

    // --json wins over the terminal, while the plain call after it gets JSON because its output is
    // a pipe.
    EXPECT_EQ(ctl_on_terminal("help --json").rfind("{\"ok\":true", 0), 0u);
    auto piped = ctl("help");
    EXPECT_EQ(piped->status, 0);
    EXPECT_TRUE(cJSON_IsArray(piped->get(nullptr, "commands"))) << piped->text;
}

TEST_F(KorvaneBoardTest, TheChipsTakeTheirScenarioCommands) {
    EXPECT_EQ(ctl("usb state=plug vbus_mv=9000")->status, 0);
    EXPECT_EQ(ctl("light lux=12.5 ir_percent=30")->status, 0);
    EXPECT_EQ(ctl("amplifier")->status, 0);
    auto oled = ctl("oled");
    ASSERT_EQ(oled->status, 0) << oled->text;
    struct stat png {};
    // The command named no file, so the picture lands in the board folder under its default name.
    EXPECT_EQ(stat((dir_ + "/oled.png").c_str(), &png), 0);

    // Unplugged and without its battery the board has no power; the battery brings it back.
    EXPECT_EQ(ctl("usb state=unplug")->status, 0);
    EXPECT_EQ(ctl("battery present=0")->status, 0);
    auto status = ctl("status");
    EXPECT_STREQ(cJSON_GetStringValue(status->get(nullptr, "power")), "off");
    EXPECT_FALSE(cJSON_IsTrue(status->get("firmware", "running")));
    EXPECT_EQ(ctl("battery present=1 voltage_mv=3900")->status, 0);
    status = ctl("status");
    EXPECT_STREQ(cJSON_GetStringValue(status->get(nullptr, "power")), "on");
    EXPECT_TRUE(cJSON_IsTrue(status->get("firmware", "running")));
    // Two starts in all: the one at board start and the one when the battery came back.
    EXPECT_EQ(status->number("firmware", "starts"), 2);
}

// One request line straight on the control socket, as a script would send it; the reply line.
std::string ask_socket(const std::string& dir, const std::string& line) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // snprintf cuts a path that is too long for sun_path and still terminates it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s/control.sock", dir.c_str());
    std::string reply;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = line + "\n";
        if (write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char c;
            // Reads byte by byte up to the line end, as the board need not close the connection
            // after a reply. There is no time limit here. A failed connection or write leaves the
            // reply empty.
            while (read(fd, &c, 1) == 1 && c != '\n') {
                reply.push_back(c);
            }
        }
    }
    close(fd);
    return reply;
}

// A file that does not exist yet reads as empty, which lets callers poll for its content.
std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(KorvaneBoardTest, BadRequestsAreRefusedAndCapturesNeverReplaceTheBoardsFiles) {
    // The list covers values of the wrong type or range, text after the JSON object, names of
    // files the board keeps its state in, and a path into a subfolder. They go straight to the
    // socket, so the board gets them exactly as written.
    for (const char* bad : {
             R"({"cmd":"card","fail_write":"abc"})",
             R"({"cmd":"card","present":1,"fail_write":-5})",
             R"({"cmd":"oled","file":5})",
             R"({"cmd":"front","file":["a.png"]})",
             R"({"cmd":"pd_reply","accept":5})",
             R"({"cmd":"coprocessor_fault","fault":7})",
             R"({"cmd":"status"} trailing)",
             R"({"cmd":"oled","file":"backup_ram.bin"})",
             R"({"cmd":"oled","file":"otp.bin"})",
             R"({"cmd":"front","file":"device_id.bin"})",
             R"({"cmd":"front","file":"option_bytes.bin"})",
             R"({"cmd":"oled","file":"card/x.png"})",
         }) {
        const std::string reply = ask_socket(dir_, bad);
        EXPECT_EQ(reply.rfind(R"({"ok":false,"error":)", 0), 0u) << bad << " -> " << reply;
    }
    // The second request above pairs a valid "present" with a bad "fail_write", so it checks that
    // a bad value is not stored.
    EXPECT_EQ(ctl("card")->number(nullptr, "fail_write"), -1) << "a refused request changes nothing";

    // The firmware draws its identity at its first start and keeps it in the board folder.
    const std::string identity = dir_ + "/device_id.bin";
    // Waits for the full 12 bytes, since the comparison at the end needs the finished file and the
    // firmware writes it in its own time.
    ASSERT_TRUE(eventually([&] { return file_text(identity).size() == 12; }));
    const std::string state = file_text(identity);
    // The link has a harmless name but leads to the identity file. The capture has to succeed and
    // leave that file's bytes alone; writing through the link would replace them with a picture.
    ASSERT_EQ(symlink(identity.c_str(), (dir_ + "/linked.png").c_str()), 0);
    EXPECT_NE(ask_socket(dir_, R"({"cmd":"oled","file":"linked.png"})").find(R"("ok":true)"), std::string::npos);
    EXPECT_EQ(file_text(identity), state);
}

TEST_F(KorvaneBoardTest, StopsCleanlyOnSigterm) {
    // Asked beforehand, because a stopped board can no longer tell its firmware's pid.
    const pid_t firmware = static_cast<pid_t>(ctl("status")->number("firmware", "pid"));
    ASSERT_EQ(kill(board_, SIGTERM), 0);
    int status = -1;
    // waitpid both checks for the end and reaps the board, which can happen once; the status it
    // stores is used below.
    ASSERT_TRUE(eventually([&] { return waitpid(board_, &status, WNOHANG) == board_; }));
    // The pid is no longer ours and may be given to another process, so TearDown must not signal
    // it.
    board_ = -1;
    // WIFEXITED tells an orderly exit from a death by SIGTERM, which is what the signal does to a
    // process that does not handle it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(kill(firmware, 0), -1);
    struct stat socket_file {};
    EXPECT_EQ(stat((dir_ + "/control.sock").c_str(), &socket_file), -1) << "the control socket is removed";
}

// The power service's road through the board: a battery in fast charge, USB plugged, a Power
// Delivery source attached; the firmware negotiates 5 V and then 9 V. After three hard resets it
// stops talking, and the source's new offer is never answered.
TEST_F(KorvaneBoardTest, PowerDeliveryContractThroughTheBoard) {
    EXPECT_EQ(ctl("battery voltage_mv=3800 current_ma=800 charge=40")->status, 0);
    EXPECT_EQ(ctl("usb state=plug")->status, 0);
    // A fixed object reads as millivolts and milliamperes. The second one, 9000 and 2000, is what
    // the contract must end at, and positions count from 1, so last_position is 2.
    EXPECT_EQ(ctl("pd_attach line=2 current=1500 objects=fixed:5000:3000,fixed:9000:2000,pps:3300:11000:3000")->status, 0);
    EXPECT_TRUE(eventually([&] { return ctl("pd_status")->number(nullptr, "contract_voltage") == 9000; }));
    auto pd = ctl("pd_status");
    EXPECT_EQ(pd->number(nullptr, "contract_current"), 2000) << pd->text;
    EXPECT_EQ(pd->number(nullptr, "last_position"), 2) << pd->text;
    EXPECT_EQ(pd->number(nullptr, "sink_line"), 2) << pd->text;

    for (int round = 0; round < 3; ++round) {
        // Taken before the hard reset, so that only new requests count: with 2 before it, the wait
        // ends at 4, one for 5 V and one for 9 V.
        const double requests = ctl("pd_status")->number(nullptr, "requests");
        EXPECT_EQ(ctl("pd_hard_reset")->status, 0);
        // The third reset is the last one the firmware takes, so no new contract is awaited after
        // it.
        if (round < 2) {
            // The source recovers and offers again; 5 V, then 9 V are agreed anew.
            EXPECT_TRUE(eventually([&] { return ctl("pd_status")->number(nullptr, "requests") >= requests + 2; })) << round;
            EXPECT_TRUE(eventually([&] { return ctl("pd_status")->number(nullptr, "contract_voltage") == 9000; })) << round;
        }
    }
    // The sink line goes from 2 to 0 when the firmware gives up. Waiting for this first keeps the
    // new offer below from arriving while it still talks.
    EXPECT_TRUE(eventually([&] { return ctl("pd_status")->number(nullptr, "sink_line") == 0; }));
    EXPECT_EQ(ctl("pd_objects objects=fixed:5000:3000")->status, 0);
    // That something does not happen cannot be polled for, so the test gives the firmware a fixed
    // time in which it could have answered.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(ctl("pd_status")->number(nullptr, "contract_voltage"), 0) << "nobody asked after the fallback";
    EXPECT_EQ(ctl("pd_objects objects=bad")->status, 1);
}

// A firmware that halts as a crash under a terminal does: its process stops itself.
class HaltingFirmwareTest : public KorvaneBoardTest {
protected:
    std::vector<std::string> board_arguments() const override {
        // What follows "--" goes to the firmware. These arguments pass through execv and no shell,
        // so "$$" reaches bash unexpanded and names bash itself, which then stops. The sleep would
        // run only if it were continued.
        return {"--firmware", "/bin/bash", "--", "-c", "kill -STOP $$; exec sleep 30"};
    }
};

TEST_F(HaltingFirmwareTest, IsReportedHaltedAndPowerOnStartsItAfresh) {
    // "halted" counts once it is a string; while the field is missing or null, the check is false
    // and polling goes on.
    ASSERT_TRUE(eventually([&] { return cJSON_IsString(ctl("status")->get("firmware", "halted")); }));
    auto status = ctl("status");
    EXPECT_FALSE(cJSON_IsTrue(status->get("firmware", "running"))) << status->text;
    EXPECT_STREQ(cJSON_GetStringValue(status->get("firmware", "halted")), "signal 19 (SIGSTOP)");
    // A stopped process still exists and keeps its pid, so the board reports the pid although
    // "running" is false.
    const double halted_pid = status->number("firmware", "pid");

    // There was no power off before this: with a halted firmware, power on alone has to replace
    // the process.
    EXPECT_EQ(ctl("power state=on")->status, 0);
    status = ctl("status");
    EXPECT_NE(status->number("firmware", "pid"), halted_pid) << status->text;
    EXPECT_EQ(status->number("firmware", "starts"), 2);
    // SIGKILL ends even a stopped process, while a signal such as SIGTERM would wait until it was
    // continued.
    EXPECT_STREQ(cJSON_GetStringValue(status->get("firmware", "last_exit")), "ended by signal 9 (SIGKILL)");
}

} // namespace
