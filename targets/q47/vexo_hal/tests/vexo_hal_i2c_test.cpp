// I2C transactions against the board's bus, in one process: what the firmware's calls become on
// the wire, as a device on the board sees them.

#include "vexo_hal_i2c.h"

#include "vexo_hal_bus.h"

#include "board_i2c.h"
#include "board_pump.h"
#include "hal_test_environment.h"

#include <core/check.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new HalTestEnvironment);

constexpr uint8_t kAddress = 0x50;  // 7-bit, as the board knows it
// The 7-bit address shifted left by one, 0x50 << 1 = 0xA0; the lowest bit is where I2C carries the
// direction.
constexpr uint8_t kAddress8 = 0xA0; // as the drivers write it
// Corresponds to the 7-bit address 0x21, where no device is added.
constexpr uint8_t kAbsent8 = 0x42;
// Far longer than a transaction here takes, so that a refusal can be told from a wait that ran
// out.
constexpr uint32_t kLimitMs = 5000;

// A memory-like device that writes down what reaches it: "S" start, "R" repeated start (with
// "r" for a read), "w<n>" a write of n bytes, "r<n>" a read, "P" the stop.
struct Recorder {
    // The callbacks below fill this in on the board's thread, so the fixture resets and copies it
    // inside pump_->with().
    std::vector<std::string> seen;
    std::vector<uint8_t> written;
    // Carries on from one read to the next, so bytes lost or swapped between pieces would show; it
    // wraps from 255 to 0.
    uint8_t next = 0;
    size_t accept = SIZE_MAX; // bytes it takes before it refuses one

    static bool start(void* c, bool read, bool repeated) {
        static_cast<Recorder*>(c)->seen.push_back(std::string(repeated ? "R" : "S") + (read ? "r" : "w"));
        return true;
    }
    static size_t write(void* c, const uint8_t* data, size_t size) {
        auto& r = *static_cast<Recorder*>(c);
        // Takes only what is left of the allowance. With accept = 4, nothing written yet and size
        // = 10, that is min(10, 4 - 0) = 4. The inner min keeps the unsigned subtraction from
        // going below zero.
        const size_t taken = std::min(size, r.accept - std::min(r.accept, r.written.size()));
        r.written.insert(r.written.end(), data, data + taken);
        // Notes the size offered, not the size taken: a write of 10 bytes refused after 4 still
        // reads "w10". The return value is what tells the bus of the refusal.
        r.seen.push_back("w" + std::to_string(size));
        return taken;
    }
    static void read(void* c, uint8_t* out, size_t size) {
        auto& r = *static_cast<Recorder*>(c);
        for (size_t i = 0; i < size; ++i) {
            out[i] = r.next++;
        }
        r.seen.push_back("r" + std::to_string(size));
    }
    static void stop(void* c) { static_cast<Recorder*>(c)->seen.push_back("P"); }
};

class I2cTest : public ::testing::Test {
protected:
    // Once per process, whichever of the suites sharing it runs first.
    static void SetUpTestSuite() {
        // I2cDeathTest is an alias of this class, so GoogleTest sees two suites and calls this
        // once for each. The second call must not build another board.
        if (pump_ != nullptr) {
            return;
        }
        vexo_hal_bus_init_early();
        vexo_hal_i2c_init_early();
        pump_ = new BoardPump;
        i2c_ = board_i2c_alloc(pump_->model());
        recorder_ = new Recorder; // outlives the board's thread, which runs to the process's end
        const BoardI2cDevice device{recorder_, Recorder::start, Recorder::write, Recorder::read, Recorder::stop};
        // The device is added before the pump starts, so the board's thread does not see a
        // half-built bus.
        ASSERT_TRUE(board_i2c_add_device(i2c_, 0, kAddress, &device));
        ASSERT_TRUE(pump_->start());
    }

    void SetUp() override {
        // Assigning a fresh Recorder also puts `accept` back to no limit, so a refusal set up by
        // one test does not reach the next.
        pump_->with([](BoardModel*) { *recorder_ = {}; return 0; });
        // A transaction without the bus stops the system, so each test starts out holding it and
        // TearDown gives it back.
        vexo_hal_i2c_acquire(&vexo_hal_i2c_handle_1);
    }

    void TearDown() override { vexo_hal_i2c_release(&vexo_hal_i2c_handle_1); }

    // What the device has seen once the transaction's stop (or `events` events) arrived.
    static std::vector<std::string> seen(size_t events) {
        std::vector<std::string> copy;
        // The result of the wait is not used: if the events do not come, the copy is short and the
        // caller's comparison fails and prints it. `events` should include the final "P", or the
        // copy may be taken before the stop.
        pump_->wait_for([&] { return recorder_->seen.size() >= events; });
        pump_->with([&](BoardModel*) {
            copy = recorder_->seen;
            return 0;
        });
        return copy;
    }

    static BoardPump* pump_;
    static BoardI2c* i2c_;
    static Recorder* recorder_;
};

BoardPump* I2cTest::pump_ = nullptr;
BoardI2c* I2cTest::i2c_ = nullptr;
Recorder* I2cTest::recorder_ = nullptr;

VexoHalI2cBusHandle* const h = &vexo_hal_i2c_handle_1;

TEST_F(I2cTest, ALongReadIsOneTransactionInPiecesOfAtMost255Bytes) {
    std::vector<uint8_t> data(300);
    // 300 bytes become 255 + 45. Only one start and one stop may appear, as a new start between
    // the pieces would begin another transaction for the device.
    ASSERT_TRUE(vexo_hal_i2c_rx_ext(h, kAddress8, false, data.data(), data.size(), VexoHalI2cBeginStart,
                                    VexoHalI2cEndStop, kLimitMs));
    EXPECT_EQ(seen(4), (std::vector<std::string>{"Sr", "r255", "r45", "P"}));
    for (size_t i = 0; i < data.size(); ++i) {
        // The device counts modulo 256, so data[256] is 0 again and data[299] is 43.
        ASSERT_EQ(data[i], static_cast<uint8_t>(i)) << "byte " << i << " in order across the pieces";
    }
}

TEST_F(I2cTest, BeginAndEndModesShapeTheTransaction) {
    uint8_t byte = 0;
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture; they get at the bus through the
        // global `h` and at the buffer through the argument.
        void (*run)(uint8_t* byte);
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"write then read as two transactions",
         [](uint8_t* b) {
             const uint8_t r = 0x10;
             // The combined call puts a stop between its write and its read, unlike the repeated
             // start in the next case.
             ASSERT_TRUE(vexo_hal_i2c_trx(h, kAddress8, &r, 1, b, 1, kLimitMs));
         },
         {"Sw", "w1", "P", "Sr", "r1", "P"}},
        {"a stop-less end continued by a repeated start",
         [](uint8_t* b) {
             const uint8_t r = 0x10;
             ASSERT_TRUE(vexo_hal_i2c_tx_ext(h, kAddress8, false, &r, 1, VexoHalI2cBeginStart, VexoHalI2cEndAwaitRestart,
                                             kLimitMs));
             // The write above ended without a stop, so the bus is still claimed and the device
             // sees "Rr" instead of a new "Sr".
             ASSERT_TRUE(vexo_hal_i2c_rx_ext(h, kAddress8, false, b, 1, VexoHalI2cBeginRestart, VexoHalI2cEndStop,
                                             kLimitMs));
         },
         {"Sw", "w1", "Rr", "r1", "P"}},
        {"a paused write resumed without a start",
         [](uint8_t* b) {
             const uint8_t first[2] = {0x10, 0x01}, second[1] = {0x02};
             ASSERT_TRUE(vexo_hal_i2c_tx_ext(h, kAddress8, false, first, 2, VexoHalI2cBeginStart, VexoHalI2cEndPause,
                                             kLimitMs));
             // Neither a stop nor a start separates the two writes, so the device takes all three
             // bytes as one message.
             ASSERT_TRUE(vexo_hal_i2c_tx_ext(h, kAddress8, false, second, 1, VexoHalI2cBeginResume, VexoHalI2cEndStop,
                                             kLimitMs));
         },
         {"Sw", "w2", "w1", "P"}},
        {"a register write of 16 bits", [](uint8_t*) { ASSERT_TRUE(vexo_hal_i2c_write_reg_16(h, kAddress8, 0x06, 0x0132, kLimitMs)); },
         {"Sw", "w3", "P"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for every case, so each comparison sees only its own events.
        pump_->with([](BoardModel*) { *recorder_ = {}; return 0; });
        c.run(&byte);
        EXPECT_EQ(seen(c.expected.size()), c.expected);
    }
    // Holds what the last case wrote, so the 16-bit register write has to stay last in the table:
    // register 0x06, then 0x0132 as 0x01, 0x32.
    EXPECT_EQ(recorder_->written, (std::vector<uint8_t>{0x06, 0x01, 0x32})) << "most significant byte first";
}

TEST_F(I2cTest, RefusalsEndTheTransactionEarlyWithFalse) {
    using std::chrono::steady_clock;
    const uint8_t bytes[10] = {};
    // One clock runs over all the refusals in this test; their sum has to stay below the time
    // limit of a single call.
    const auto begin = steady_clock::now();
    EXPECT_FALSE(vexo_hal_i2c_tx(h, kAbsent8, bytes, sizeof bytes, kLimitMs)) << "nobody at the address";
    uint8_t byte = 0;
    EXPECT_FALSE(vexo_hal_i2c_read_reg_8(h, kAbsent8, 0x00, &byte, kLimitMs));

    // The calls to the absent address never reached the recorder, so its whole allowance of 4
    // bytes is still there.
    pump_->with([](BoardModel*) { recorder_->accept = 4; return 0; });
    EXPECT_FALSE(vexo_hal_i2c_tx(h, kAddress8, bytes, sizeof bytes, kLimitMs)) << "the fifth byte refused";
    EXPECT_EQ(seen(3), (std::vector<std::string>{"Sw", "w10", "P"}));
    pump_->with([](BoardModel*) { *recorder_ = {}; recorder_->accept = 4; return 0; });
    const std::vector<uint8_t> long_write(300);
    EXPECT_FALSE(vexo_hal_i2c_tx(h, kAddress8, long_write.data(), long_write.size(), kLimitMs));
    // The first piece of 255 is refused after 4 bytes, so the remaining 45 are not sent, but the
    // stop still is.
    EXPECT_EQ(seen(3), (std::vector<std::string>{"Sw", "w255", "P"})) << "no piece after a refused one";
    EXPECT_LT(steady_clock::now() - begin, std::chrono::milliseconds(kLimitMs)) << "no waiting for the time limit";

    // The bus is usable again right after.
    pump_->with([](BoardModel*) { *recorder_ = {}; return 0; });
    // A refusal must not leave the bus claimed; the next write succeeds without the bus being
    // released and acquired again.
    EXPECT_TRUE(vexo_hal_i2c_write_reg_8(h, kAddress8, 0x01, 0x02, kLimitMs));
}

using I2cDeathTest = I2cTest;

TEST_F(I2cDeathTest, MisuseStopsTheSystem) {
    const uint8_t byte = 0;
    // SetUp has acquired the bus, so the zero time limit is the only thing left for the check to
    // stop on.
    EXPECT_EXIT(vexo_hal_i2c_tx(h, kAddress8, &byte, 1, 0), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS),
                "vexo_check failed")
        << "a zero time limit";
    // Released in the test's own process, so the child processes of the next two checks start
    // without the bus.
    vexo_hal_i2c_release(h);
    EXPECT_EXIT(vexo_hal_i2c_tx(h, kAddress8, &byte, 1, kLimitMs), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS),
                "vexo_check failed")
        << "a transaction without the bus";
    EXPECT_EXIT(vexo_hal_i2c_release(h), ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS), "vexo_check failed")
        << "releasing a bus not held";
    // TearDown releases the bus once more, which would stop the system if it were not held.
    vexo_hal_i2c_acquire(h);
}

// The child inherits the lock taken by SetUp. If the acquire did return, std::exit(0) would end
// the child normally and the expected signal would be missing. Costs about a second, the length of
// the alarm.
TEST_F(I2cDeathTest, AcquiringTwiceFromOneThreadWaitsForEver) {
    // The lock is not recursive: the second acquire never returns, so the alarm ends the child.
    EXPECT_EXIT(
        {
            alarm(1);
            vexo_hal_i2c_acquire(h);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGALRM), "");
}

} // namespace
