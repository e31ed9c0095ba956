// Serial ports and the serial control against the board's end of the wire.

#include "vexo_hal_serial.h"
#include "vexo_hal_serial_control.h"

#include "serial_board.h"

#include <core/log.h>

#include <atomic>
#include <string>

namespace {

using serial_test::SerialBoard;
using serial_test::in_firmware_thread;

// The registration runs during static initialization, before the tests start. googletest takes
// ownership of the environment, so nothing here may delete it.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new HalTestEnvironment);

constexpr uint8_t kUsart1 = BoardWireSerialUsart1;
constexpr uint8_t kUsart6 = BoardWireSerialUsart6;
constexpr uint8_t kPortB = 1;
constexpr uint8_t kCtsPin = 4;

// Filled by the receive callback and polled by the test, hence the atomics. Event bits pile up by
// OR until a test clears them, while calls counts each callback.
struct RxEvents {
    std::atomic<uint32_t> events{0};
    std::atomic<uint32_t> calls{0};
};

// The event bits go in before the count rises, so a test that has seen the new count also sees the
// events that came with it.
void record_rx(VexoHalSerialHandle*, uint32_t events, void* context) {
    auto* seen = static_cast<RxEvents*>(context);
    seen->events.fetch_or(events);
    seen->calls.fetch_add(1);
}

// Counts completions whatever the event kind is. The context has to be a plain atomic counter, not
// a struct.
void record_tx(VexoHalSerialHandle*, VexoHalSerialTxEvent, void* context) {
    static_cast<std::atomic<uint32_t>*>(context)->fetch_add(1);
}

// What the CTS interrupt saw: how often it came and the level the pin read then.
struct CtsChanges {
    std::atomic<uint32_t> calls{0};
    std::atomic<bool> high{false};
};

// The level is stored before the count rises: the test waits for the count and then reads the
// level, which would otherwise still be the one from the previous change.
void record_cts(VexoHalSerialHandle* handle, void* context) {
    auto* seen = static_cast<CtsChanges*>(context);
    seen->high.store(vexo_hal_serial_get_pin_state(handle, VexoHalSerialPinCts));
    seen->calls.fetch_add(1);
}

// The tests share one board, whose received text and credit carry over from test to test. A test
// that compares sizes therefore clears the received text first, and one that uses up log credit
// grants more before it ends.
class SerialTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        board();
        // The suite setup can run more than once in a process, for example when the tests are
        // repeated. The flag keeps the control from being initialized twice and the log credit
        // from being granted twice.
        static bool control = false;
        if (!control) {
            control = true;
            in_firmware_thread([] { vexo_hal_serial_control_init(); });
            // Less than the socket holds, so a test that stops reading the log port cannot block the
            // firmware on the wire itself.
            board().grant(kUsart6, 32768);
        }
    }

    static SerialBoard& board() { return SerialBoard::get(); }

    // The result is null when the port already has an owner. The lambda writes a local by
    // reference, so this relies on in_firmware_thread returning only after the lambda has run.
    static VexoHalSerialHandle* acquire(VexoHalSerialId id) {
        VexoHalSerialHandle* handle = nullptr;
        in_firmware_thread([&] { handle = vexo_hal_serial_control_acquire(id); });
        return handle;
    }

    static void release(VexoHalSerialHandle* handle) {
        in_firmware_thread([&] { vexo_hal_serial_control_release(handle); });
    }

    // Searches everything the log port has received, not just what is new, so each caller needs a
    // text of its own; a repeated one would match its earlier copy at once.
    static bool log_reaches_board(const char* text) {
        VEXO_LOG_I("SerialTest", "%s", text);
        return board().pump_until([&] { return board().port(kUsart6).received.find(text) != std::string::npos; }, 2000);
    }
};

// Sets each rate on one handle and reads it back. For 230400, 160000000 / 230400 is 694.4, the
// divisor becomes 694, and 160000000 / 694 gives 230547. Above 10000000, a sixteenth of the clock,
// oversampling drops to 8 and the doubled clock is divided: 320000000 / 11250000 is 28.4, and
// 320000000 / 28 gives 11428571.
TEST_F(SerialTest, BaudRatesPickTheirOversamplingAndComeBackFromTheRegisters) {
    struct Case {
        uint32_t baud;
        bool over8;
        uint32_t back;
    };
    // Kernel clock 160 MHz; the divisor rounds, so the rate read back is the nearest the
    // registers can give.
    const Case cases[] = {
        {10, false, 10},
        {9600, false, 9599},
        {230400, false, 230547},
        {10000000, false, 10000000},
        {11250000, true, 11428571},
        {20000000, true, 20000000},
    };
    // Built directly instead of being acquired from the control, so the test itself has to
    // deinitialize it.
    VexoHalSerialHandle handle{VexoHalSerialIdUsart3, true};
    vexo_hal_serial_init(&handle, 115200);
    for (const Case& c : cases) {
        vexo_hal_serial_set_baud_rate(&handle, c.baud);
        EXPECT_EQ(vexo_hal_serial_is_oversampling_8(&handle), c.over8) << c.baud;
        EXPECT_EQ(vexo_hal_serial_get_baud_rate(&handle), c.back) << c.baud;
    }
    // One step outside the lowest and the highest rate of the table, which marks both ends of the
    // supported range.
    EXPECT_FALSE(vexo_hal_serial_is_baud_rate_supported(&handle, 9));
    EXPECT_FALSE(vexo_hal_serial_is_baud_rate_supported(&handle, 20000001));
    vexo_hal_serial_deinit(&handle);
    EXPECT_FALSE(vexo_hal_serial_is_initialized(&handle));
}

TEST_F(SerialTest, APortHasOneOwnerAndTheLogPortReturnsToTheLogWhenReleased) {
    ASSERT_TRUE(log_reaches_board("before the port is taken"));
    EXPECT_EQ(board().port(kUsart6).config.baud_rate, 230547u) << "the register value nearest 230400";

    VexoHalSerialHandle* link = acquire(VexoHalSerialIdUsart1);
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(acquire(VexoHalSerialIdUsart1), nullptr) << "a second user of USART1";

    VexoHalSerialHandle* log_port = acquire(VexoHalSerialIdUsart6);
    ASSERT_NE(log_port, nullptr);
    // The port's new setting reaches the board through the wire, after the call returned.
    EXPECT_TRUE(board().pump_until([&] { return !board().port(kUsart6).config.enabled; }, 2000)) << "taken from the log";
    VEXO_LOG_I("SerialTest", "while the port is taken");
    // Absence cannot be waited for, so the board is pumped for a fixed time before checking that
    // the line did not come.
    board().pump_for(100);
    EXPECT_EQ(board().port(kUsart6).received.find("while the port is taken"), std::string::npos);

    release(log_port);
    // The enabled flag is awaited first, since the setting travels over the wire; only then does
    // the baud rate show what the log restored.
    EXPECT_TRUE(board().pump_until([&] { return board().port(kUsart6).config.enabled; }, 2000));
    EXPECT_EQ(board().port(kUsart6).config.baud_rate, 230547u) << "the register value nearest 230400";
    EXPECT_TRUE(log_reaches_board("after the port came back"));
    release(link);
}

TEST_F(SerialTest, TheLogDropsAndCountsWhatNobodyTakesInsteadOfBlocking) {
    ASSERT_TRUE(log_reaches_board("credit still there"));
    // The board reads the wire but grants nothing more: far more log than the credit left and
    // the FIFO hold.
    const uint32_t before = vexo_hal_serial_control_get_log_dropped();
    // A hundred lines of 1000 characters are over 100000 bytes, about three times the 32768 bytes
    // of credit granted in the setup, so losses are certain. The run of x also makes these lines
    // easy to find later.
    const std::string filler(1000, 'x');
    const auto start = std::chrono::steady_clock::now();
    in_firmware_thread([&] {
        for (int i = 0; i < 100; ++i) {
            VEXO_LOG_I("SerialTest", "%s", filler.c_str());
        }
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "logging never waits";
    EXPECT_GT(vexo_hal_serial_control_get_log_dropped(), before);
    board().pump_for(50);
    board().grant(kUsart6, 32768);
    // The held lines leave first, as the control thread finds the credit.
    board().pump_for(200);
    EXPECT_TRUE(log_reaches_board("credit again"));

    // Lines go whole or not at all, and the first one after a loss says how many went.
    const std::string& received = board().port(kUsart6).received;
    const size_t again = received.find("credit again");
    ASSERT_NE(again, std::string::npos);
    const std::string note_end = " log lines dropped)";
    // The last loss note before the final line. The next check compares the first line end after
    // the note with the last line end before that line: when they are the same one, no other line
    // stands between.
    const size_t last_note = received.rfind(note_end, again);
    ASSERT_NE(last_note, std::string::npos) << "the loss is announced before the next line";
    EXPECT_EQ(received.find("\r\n", last_note), received.rfind("\r\n", again)) << "right before it";
    // Adds up the losses from every note. The received text is not cleared in this test, so the
    // sum fits only if no earlier test lost log lines.
    size_t announced = 0;
    for (size_t at = received.find(note_end); at != std::string::npos; at = received.find(note_end, at + 1)) {
        // In a note such as "(37 log lines dropped)" the match starts at the space after the
        // number, so the text from behind the bracket up to there is "37".
        const size_t count_at = received.rfind('(', at) + 1;
        announced += std::stoul(received.substr(count_at, at - count_at));
    }
    size_t whole = 0;
    const std::string header_end = "[SerialTest] \033[0m";
    // Each match is the start of a run of x, and the search resumes 1000 characters further on, so
    // a whole line counts once. A shortened line fails the comparison with the full filler and its
    // line end.
    for (size_t at = received.find("xxx"); at != std::string::npos; at = received.find("xxx", at + filler.size())) {
        EXPECT_EQ(received.compare(at, filler.size() + 2, filler + "\r\n"), 0) << "a line cut at " << at;
        EXPECT_EQ(received.compare(at - header_end.size(), header_end.size(), header_end), 0)
            << "a line without its beginning at " << at;
        ++whole;
    }
    EXPECT_EQ(announced + whole, 100u) << "every line either arrived whole or was counted";
}

TEST_F(SerialTest, BytesLeaveOnlyAgainstCreditAndWhileCtsIsLow) {
    VexoHalSerialHandle* link = acquire(VexoHalSerialIdUsart1);
    ASSERT_NE(link, nullptr);
    // CTS has to be low before flow control is switched on, so that the first part of the test is
    // held back by missing credit alone.
    board().drive(kPortB, kCtsPin, BoardWireDriveLow);
    in_firmware_thread([&] {
        vexo_hal_serial_init(link, 11250000);
        vexo_hal_serial_set_hw_flow_control(link, VexoHalSerialHwFlowControlRtsCts);
    });
    board().port(kUsart1).received.clear();

    // No credit: the FIFO fills, the rest waits out the timeout.
    const std::string big(1000, 'a');
    size_t written = 0;
    in_firmware_thread([&] {
        written = vexo_hal_serial_tx(link, reinterpret_cast<const uint8_t*>(big.data()), big.size(), 50);
    });
    EXPECT_EQ(written, 256u) << "the FIFO took what it holds";
    EXPECT_TRUE(board().port(kUsart1).received.empty());
    // The grants of 100 and 156 add up to the 256 bytes in the FIFO, so the credit is used up
    // exactly and each wait can ask for an exact size.
    board().grant(kUsart1, 100);
    ASSERT_TRUE(board().pump_until([] { return board().port(kUsart1).received.size() == 100; }));
    board().grant(kUsart1, 156);
    ASSERT_TRUE(board().pump_until([] { return board().port(kUsart1).received.size() == 256; }));
    in_firmware_thread([&] { EXPECT_TRUE(vexo_hal_serial_tx_wait_complete(link, 1000)); });

    // CTS high holds a DMA transfer back whatever the credit; low lets it finish. Each change of
    // the pin reaches the CTS interrupt, which reads the new level.
    std::atomic<uint32_t> completions{0};
    static CtsChanges cts;
    // The DMA may still read the frame after the starting call has returned, so the buffer must
    // not live on a stack that could be gone by then.
    static uint8_t frame[1024];
    in_firmware_thread([&] {
        vexo_hal_serial_set_tx_callback(link, record_tx, &completions);
        vexo_hal_serial_set_cts_callback(link, record_cts, &cts);
        vexo_hal_serial_dma_init(link);
    });
    // Far more credit than the 1024 bytes of the frame, so from here on only CTS can hold the
    // transfer back.
    board().grant(kUsart1, 1u << 16);
    board().drive(kPortB, kCtsPin, BoardWireDriveHigh);
    // The transfer may start only once the firmware sees the pin high; started earlier, bytes
    // could leave while CTS still reads low.
    ASSERT_TRUE(board().pump_until([&] { return vexo_hal_serial_get_pin_state(link, VexoHalSerialPinCts); }));
    ASSERT_TRUE(board().pump_until([&] { return cts.calls.load() == 1; }));
    EXPECT_TRUE(cts.high.load());
    board().port(kUsart1).received.clear();
    vexo_hal_serial_dma_tx(link, frame, sizeof frame);
    board().pump_for(100);
    EXPECT_EQ(completions.load(), 0u);
    EXPECT_TRUE(board().port(kUsart1).received.empty());
    board().drive(kPortB, kCtsPin, BoardWireDriveLow);
    ASSERT_TRUE(board().pump_until([&] { return board().port(kUsart1).received.size() == sizeof frame; }));
    ASSERT_TRUE(board().pump_until([&] { return completions.load() == 1; }));
    ASSERT_TRUE(board().pump_until([&] { return cts.calls.load() == 2; }));
    EXPECT_FALSE(cts.high.load());
    release(link);

    // A port taken apart no longer reports its pin.
    board().drive(kPortB, kCtsPin, BoardWireDriveHigh);
    board().pump_for(100);
    board().drive(kPortB, kCtsPin, BoardWireDriveLow);
    board().pump_for(100);
    EXPECT_EQ(cts.calls.load(), 2u);
}

TEST_F(SerialTest, ReceptionByDmaAsyncInterruptAndAutoBaud) {
    VexoHalSerialHandle* port = acquire(VexoHalSerialIdUsart2);
    ASSERT_NE(port, nullptr);
    RxEvents seen;
    in_firmware_thread([&] {
        vexo_hal_serial_init(port, 115200);
        vexo_hal_serial_set_rx_callback(port, record_rx, &seen);
        vexo_hal_serial_dma_init(port);
    });
    constexpr uint8_t kUsart2 = BoardWireSerialUsart2;
    // The firmware must have granted credit before the board can send anything to this port.
    ASSERT_TRUE(board().pump_until([&] { return board().port(kUsart2).credit_from_firmware > 0; }));
    EXPECT_LE(board().port(kUsart2).credit_from_firmware, 4096u) << "never more than the port can hold";

    // DMA: the callback comes once exactly the asked number of bytes is there; the rest waits.
    uint8_t buffer[4] = {};
    vexo_hal_serial_dma_rx_start(port, buffer, sizeof buffer);
    // Three of the four bytes asked for must not trigger the callback. The next four make seven:
    // "abcd" fills the buffer and "efg" stays behind.
    ASSERT_TRUE(board().send(kUsart2, "abc"));
    board().pump_for(50);
    EXPECT_EQ(seen.calls.load(), 0u);
    ASSERT_TRUE(board().send(kUsart2, "defg"));
    ASSERT_TRUE(board().pump_until([&] { return seen.calls.load() == 1; }));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
    EXPECT_EQ(seen.events.load(), static_cast<uint32_t>(VexoHalSerialRxEventData));
    // Nothing new is sent for this request; the three bytes held back from before complete it.
    vexo_hal_serial_dma_rx_start(port, buffer, 3);
    ASSERT_TRUE(board().pump_until([&] { return seen.calls.load() == 2; }));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "efg");

    // Interrupt-driven: a line error reaches the callback as its event.
    seen.events = 0;
    in_firmware_thread([&] { vexo_hal_serial_async_rx_start(port, true); });
    board().send_error(kUsart2, BoardWireSerialErrorNoise);
    ASSERT_TRUE(board().pump_until([&] { return (seen.events.load() & VexoHalSerialRxEventNoiseError) != 0; }));
    ASSERT_TRUE(board().send(kUsart2, "z"));
    ASSERT_TRUE(board().pump_until([&] { return (seen.events.load() & VexoHalSerialRxEventData) != 0; }));
    EXPECT_EQ(vexo_hal_serial_rx(port), 'z');
    EXPECT_FALSE(vexo_hal_serial_rx_available(port));

    // Automatic baud detection waits for its 0x55.
    bool detected = true;
    in_firmware_thread([&] {
        detected = vexo_hal_serial_set_auto_baud_rate(port, VexoHalSerialAutoBaudRateMode0x55Frame, 100);
    });
    EXPECT_FALSE(detected) << "nothing came";
    // The result stays -1 while the detection runs and becomes 0 or 1 when it returns, so the test
    // can tell waiting from failing.
    struct Abr {
        VexoHalSerialHandle* port;
        std::atomic<int> result{-1};
    } abr{port};
    // The detection blocks its caller, and the test thread has to keep pumping the board
    // meanwhile, so it gets a thread of its own.
    VexoThread* waiter = vexo_thread_alloc_ex("Abr", 16384, [](void* context) -> int32_t {
        auto* abr = static_cast<Abr*>(context);
        abr->result = vexo_hal_serial_set_auto_baud_rate(abr->port, VexoHalSerialAutoBaudRateMode0x55Frame, 10000);
        return 0;
    }, &abr);
    vexo_thread_start(waiter);
    board().pump_for(20);
    ASSERT_TRUE(board().send(kUsart2, "x"));
    board().pump_for(20);
    EXPECT_EQ(abr.result.load(), -1) << "another character is not the 0x55";
    // The letter U is 0x55, the character the detection waits for.
    ASSERT_TRUE(board().send(kUsart2, "U"));
    ASSERT_TRUE(board().pump_until([&] { return abr.result.load() != -1; }));
    EXPECT_EQ(abr.result.load(), 1);
    // The thread uses abr on this stack, so it has to be joined before the function returns, and
    // before its own memory is freed.
    vexo_thread_join(waiter);
    vexo_thread_free(waiter);
    release(port);
}

} // namespace
