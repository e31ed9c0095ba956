// A broken board wire through the running board: a malformed envelope on the way to the firmware,
// and noise on the way from it. Either way the firmware ends with its line and the broken-wire
// status instead of running on deaf, and the board reports it and stays down until told.

#include "board_process.h"

namespace {

using board_test::BoardProcess;
using board_test::Reply;
using board_test::eventually;
using namespace std::chrono_literals;

struct WireFault {
    const char* direction;
    const char* board_says;    // the board's line, when the board found the fault
    const char* firmware_says; // the firmware's reason
};

const WireFault kFaults[] = {
    {"to_firmware", nullptr, "Board wire broken (malformed envelope from the board: unknown kind)"},
    {"from_firmware", "malformed envelope from the firmware", "Board wire broken (the board closed the wire)"},
};

class WireFaultTest : public ::testing::TestWithParam<WireFault> {};

TEST_P(WireFaultTest, EndsTheFirmwareWithItsLineAndStatusAndTheBoardReportsIt) {
    const WireFault& fault = GetParam();
    BoardProcess board;
    ASSERT_TRUE(board.ready());
    // A fresh folder's first image restarts once; the second is the one to break.
    ASSERT_TRUE(eventually([&] { return Reply(board.request("{\"cmd\":\"status\"}")).number("firmware", "hellos") == 2; }));

    Reply injected(board.request(std::string("{\"cmd\":\"wire_fault\",\"direction\":\"") + fault.direction + "\"}"));
    ASSERT_TRUE(injected.ok()) << injected.text;
    ASSERT_TRUE(eventually([&] { return !cJSON_IsTrue(Reply(board.request("{\"cmd\":\"status\"}")).get("firmware", "running")); }))
        << board.output();

    Reply status(board.request("{\"cmd\":\"status\"}"));
    EXPECT_EQ(status.string("firmware", "last_exit"), "exited with status 76 (board wire broken)") << status.text;
    EXPECT_FALSE(cJSON_IsTrue(status.get("firmware", "wire")));
    const std::string output = board.output();
    EXPECT_NE(output.find(fault.firmware_says), std::string::npos) << output;
    EXPECT_NE(output.find("exited with status 76 (board wire broken)"), std::string::npos) << output;
    if (fault.board_says != nullptr) {
        EXPECT_NE(output.find(fault.board_says), std::string::npos) << output;
    }

    // Down until told: nothing restarts it, a reset does.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(Reply(board.request("{\"cmd\":\"status\"}")).number("firmware", "starts"), 1);
    EXPECT_TRUE(Reply(board.request("{\"cmd\":\"reset\"}")).ok());
    EXPECT_TRUE(eventually([&] { return Reply(board.request("{\"cmd\":\"status\"}")).number("firmware", "hellos") == 3; }));
}

INSTANTIATE_TEST_SUITE_P(BoardWire, WireFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.direction); });

TEST(BoardWire, WireFaultNeedsADirectionAndAWire) {
    BoardProcess board;
    ASSERT_TRUE(board.ready());
    EXPECT_FALSE(Reply(board.request("{\"cmd\":\"wire_fault\",\"direction\":\"sideways\"}")).ok());
    EXPECT_TRUE(Reply(board.request("{\"cmd\":\"power\",\"state\":\"off\"}")).ok());
    EXPECT_FALSE(Reply(board.request("{\"cmd\":\"wire_fault\",\"direction\":\"to_firmware\"}")).ok());
}

} // namespace
