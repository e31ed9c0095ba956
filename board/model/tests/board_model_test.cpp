// The board's model side on a socketpair: the test plays the firmware on the other end.

#include "board_model.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// One envelope as the firmware end received it. collect runs both decoders on it whatever its
// kind, so kind decides which of pin and hello carries data.
struct Received {
    uint8_t kind;
    uint8_t unit;
    BoardWirePinLevel pin;
    BoardWireHello hello;
};

// Holds both ends of one connection: the model works on fds_[0], the test reads and writes
// fds_[1]. There is no loop or thread behind it, so bytes move when a test calls
// board_model_on_readable or board_model_on_writable, and a test that leaves out the second finds
// nothing to collect.
class BoardModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0);
        model_ = board_model_alloc();
        board_model_attach(model_, fds_[0]);
        reader_ = board_wire_reader_alloc();
    }

    void TearDown() override {
        // The model does not own its descriptor, so the fixture closes fds_[0] itself, once the
        // model that uses it is gone.
        board_model_free(model_);
        board_wire_reader_free(reader_);
        close(fds_[0]);
        // A test may close the firmware's end itself to produce an end of stream. It then stores
        // -1 here, so that the same number is not closed twice.
        if (fds_[1] >= 0) {
            close(fds_[1]);
        }
    }

    void firmware_sends(const uint8_t* bytes, size_t size) {
        // A short write fails the assertion too, but a fatal assertion in a helper returns from
        // the helper alone and the test body goes on.
        ASSERT_EQ(write(fds_[1], bytes, size), static_cast<ssize_t>(size));
    }

    void firmware_hello(uint16_t version = BOARD_WIRE_VERSION) {
        uint8_t out[BOARD_WIRE_MAX_ENVELOPE];
        const BoardWireHello hello{version, BoardWireRoleFirmware};
        // A foreign version cannot be encoded on purpose; patch the bytes instead.
        const BoardWireHello ours{BOARD_WIRE_VERSION, BoardWireRoleFirmware};
        const size_t size = board_wire_encode_hello(out, sizeof out, &ours);
        // The version sits at bytes 8 and 9 of the envelope, low byte first: 0x0102 is written as
        // 02 01.
        out[8] = static_cast<uint8_t>(hello.version);
        out[9] = static_cast<uint8_t>(hello.version >> 8);
        firmware_sends(out, size);
    }

    void firmware_pin(uint8_t port, uint8_t pin, uint8_t drive, uint8_t pull, uint8_t flags = 0) {
        uint8_t out[BOARD_WIRE_MAX_ENVELOPE];
        // The port is not part of the pin level; it goes to the encoder separately and travels as
        // the envelope's unit, which is why tests compare unit with a port number.
        const BoardWirePinLevel level{pin, drive, pull, 0, flags};
        firmware_sends(out, board_wire_encode_pin_level(out, sizeof out, port, &level));
    }

    // Lets the model run once, then collects everything it sent.
    std::vector<Received> exchange() {
        // Reading comes first because it queues the answers; writing then flushes them. The check
        // that nothing is left waiting makes an empty or short result of collect mean that the
        // model sent no more, not that bytes are still queued.
        EXPECT_TRUE(board_model_on_readable(model_));
        EXPECT_TRUE(board_model_on_writable(model_));
        EXPECT_FALSE(board_model_wants_write(model_));
        return collect();
    }

    std::vector<Received> collect() {
        std::vector<Received> got;
        pollfd p{fds_[1], POLLIN, 0};
        // With a timeout of zero this takes what has already arrived and returns at once, so a
        // test can also assert that nothing was sent. Bytes written to one end of a local
        // socketpair are readable at the other without delay, so no wait is needed.
        while (poll(&p, 1, 0) == 1 && (p.revents & POLLIN)) {
            size_t space = 0;
            uint8_t* to = board_wire_reader_buffer(reader_, &space);
            const ssize_t n = read(fds_[1], to, space);
            // At end of stream poll keeps reporting the socket as readable, so the loop has to
            // stop here or it would spin.
            if (n <= 0) {
                break;
            }
            board_wire_reader_commit(reader_, static_cast<size_t>(n));
        }
        BoardWireEnvelope e{};
        // Any result but Ok ends the loop. A malformed stream therefore shows up as missing
        // envelopes in a test's size check, not as an error here.
        while (board_wire_reader_next(reader_, &e) == BoardWireParseOk) {
            Received r{e.kind, e.unit, {}, {}};
            // The return values are ignored on purpose of the layout: a decoder that does not fit
            // the kind is no failure here.
            board_wire_decode_pin_level(&e, &r.pin);
            board_wire_decode_hello(&e, &r.hello);
            got.push_back(r);
        }
        return got;
    }

    int fds_[2] = {-1, -1};
    BoardModel* model_ = nullptr;
    BoardWireReader* reader_ = nullptr;
};

TEST_F(BoardModelTest, HelloIsAnsweredWithTheBoardsHelloAndTheLevelsItDrives) {
    ASSERT_TRUE(board_model_set_pin(model_, 2, 6, BoardWireDriveLow));
    ASSERT_TRUE(board_model_set_pin(model_, 9, 15, BoardWireDriveHigh));
    // Releasing a pin that is already released still queues an envelope, which makes the third of
    // the three collected below.
    ASSERT_TRUE(board_model_set_pin(model_, 0, 0, BoardWireDriveRelease));
    ASSERT_TRUE(board_model_on_writable(model_));
    EXPECT_EQ(collect().size(), 3u) << "changes reach an attached firmware at once";

    firmware_hello();
    const std::vector<Received> got = exchange();
    // Three again, but made up differently: the hello, PC6 and PJ15. PA0 is released, so it is
    // left out of the levels that follow a hello, although setting it was sent above.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].kind, BoardWireKindHello);
    EXPECT_EQ(got[0].hello.role, BoardWireRoleBoard);
    EXPECT_EQ(got[0].hello.version, BOARD_WIRE_VERSION);
    EXPECT_EQ(got[1].kind, BoardWireKindPinLevel);
    EXPECT_EQ(got[1].unit, 2);
    EXPECT_EQ(got[1].pin.pin, 6);
    EXPECT_EQ(got[1].pin.drive, BoardWireDriveLow);
    EXPECT_EQ(got[2].unit, 9);
    EXPECT_EQ(got[2].pin.pin, 15);
    EXPECT_EQ(got[2].pin.drive, BoardWireDriveHigh);
    EXPECT_EQ(board_model_hello_count(model_), 1u);

    firmware_hello();
    // The levels come from what the model remembers of each pin, so a second hello gets the same
    // three envelopes without another call to board_model_set_pin.
    EXPECT_EQ(exchange().size(), 3u) << "a reset image gets the levels again";
    EXPECT_EQ(board_model_hello_count(model_), 2u);
}

TEST_F(BoardModelTest, APulseIsTwoEnvelopesInOrder) {
    board_model_set_pin(model_, 2, 6, BoardWireDriveHigh);
    board_model_set_pin(model_, 2, 6, BoardWireDriveLow);
    ASSERT_TRUE(board_model_on_writable(model_));
    const std::vector<Received> got = collect();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].pin.drive, BoardWireDriveHigh);
    EXPECT_EQ(got[1].pin.drive, BoardWireDriveLow);
    // The unsigned difference stays right when the microsecond counter wraps: from 0xFFFFFFF0 to
    // 0x10 it is 32. Had the second stamp been earlier, the difference would be close to 2^32 and
    // miss the bound of ten seconds. Equal stamps pass.
    EXPECT_LT(static_cast<uint32_t>(got[1].pin.time_us - got[0].pin.time_us), 10000000u)
        << "the second edge is stamped after the first";
}

TEST_F(BoardModelTest, FirmwareDrivesAndPullsResolveWithTheBoards) {
    BoardModelPin pin{};
    firmware_pin(1, 12, BoardWireDriveRelease, BoardWirePullUp);
    // The result is dropped; the call is there to make the model read the pin report before its
    // state is checked.
    exchange();
    ASSERT_TRUE(board_model_get_pin(model_, 1, 12, &pin));
    EXPECT_TRUE(pin.touched);
    EXPECT_TRUE(pin.level) << "pull-up with nobody driving";

    board_model_set_pin(model_, 1, 12, BoardWireDriveLow);
    board_model_get_pin(model_, 1, 12, &pin);
    EXPECT_FALSE(pin.level) << "the board pulls an open-drain line low";

    // Now both sides drive the pin and disagree, so the level can no longer come from a pull.
    firmware_pin(1, 12, BoardWireDriveHigh, BoardWirePullNone);
    exchange();
    board_model_get_pin(model_, 1, 12, &pin);
    EXPECT_EQ(pin.firmware_drive, BoardWireDriveHigh);
    EXPECT_FALSE(pin.level) << "low wins";

    // A hello clears what the firmware drove but not what the board drives, so the two halves of
    // the pin are checked separately.
    firmware_hello();
    exchange();
    board_model_get_pin(model_, 1, 12, &pin);
    EXPECT_EQ(pin.firmware_drive, BoardWireDriveRelease) << "a new image starts with released pins";
    EXPECT_EQ(pin.board_drive, BoardWireDriveLow) << "the board keeps driving";
}

// A pin the firmware puts in analog mode hears nothing of what the board drives there; turning
// its input on again brings the present level at once, and a new image hears every pin again.
TEST_F(BoardModelTest, APinWhoseInputIsOffHearsNothingUntilItIsOn) {
    firmware_pin(2, 5, BoardWireDriveRelease, BoardWirePullNone, BOARD_WIRE_PIN_INPUT_OFF);
    exchange();
    EXPECT_FALSE(board_model_pin_heard(model_, 2, 5));
    EXPECT_TRUE(board_model_pin_heard(model_, 2, 6)) << "other pins are heard";
    // Three changes while the input is off. They are not queued for later: when the input comes
    // on, one envelope with the last drive arrives, not three.
    board_model_set_pin(model_, 2, 5, BoardWireDriveHigh);
    board_model_set_pin(model_, 2, 5, BoardWireDriveLow);
    board_model_set_pin(model_, 2, 5, BoardWireDriveHigh);
    ASSERT_TRUE(board_model_on_writable(model_));
    EXPECT_TRUE(collect().empty());
    BoardModelPin pin{};
    board_model_get_pin(model_, 2, 5, &pin);
    EXPECT_TRUE(pin.level) << "the pin still shows what the board drives";

    firmware_pin(2, 5, BoardWireDriveRelease, BoardWirePullNone);
    std::vector<Received> got = exchange();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].pin.pin, 5);
    EXPECT_EQ(got[0].pin.drive, BoardWireDriveHigh);
    EXPECT_TRUE(board_model_pin_heard(model_, 2, 5));

    // Off and on again with no change between. The firmware last heard High and the board still
    // drives High, so there is nothing to tell.
    firmware_pin(2, 5, BoardWireDriveRelease, BoardWirePullNone, BOARD_WIRE_PIN_INPUT_OFF);
    exchange();
    firmware_pin(2, 5, BoardWireDriveRelease, BoardWirePullNone);
    EXPECT_TRUE(exchange().empty()) << "nothing changed since the firmware last heard the pin";

    // The input is left off and a hello follows. The model must clear the flag by itself, because
    // the new image sends no report that turns the input on.
    firmware_pin(2, 5, BoardWireDriveRelease, BoardWirePullNone, BOARD_WIRE_PIN_INPUT_OFF);
    exchange();
    firmware_hello();
    exchange();
    EXPECT_TRUE(board_model_pin_heard(model_, 2, 5)) << "a new image starts with every input on";
    board_model_set_pin(model_, 2, 5, BoardWireDriveLow);
    ASSERT_TRUE(board_model_on_writable(model_));
    EXPECT_EQ(collect().size(), 1u);
}

// Each refusal ends a connection, so the test attaches the same descriptor again before the next
// case; that drops the parser state which the bad bytes left behind.
TEST_F(BoardModelTest, BrokenConversationsEndTheConnection) {
    const uint8_t unknown_kind[] = {0x7E, 0, 0, 0};
    firmware_sends(unknown_kind, sizeof unknown_kind);
    EXPECT_FALSE(board_model_on_readable(model_));

    board_model_attach(model_, fds_[0]);
    firmware_hello(BOARD_WIRE_VERSION + 1);
    EXPECT_FALSE(board_model_on_readable(model_)) << "another version";
    // A hello that is refused for its version does not count as a firmware start.
    EXPECT_EQ(board_model_hello_count(model_), 0u);

    board_model_attach(model_, fds_[0]);
    const uint8_t spi[] = {0x40, 0, 1, 0, 0xAF};
    firmware_sends(spi, sizeof spi);
    EXPECT_TRUE(board_model_on_readable(model_)) << "a kind without a model yet is ignored";

    // The bytes sent next are the same ones that were accepted just before, so the refusal can
    // come from the garbling alone. The attach after it also ends the garbling.
    board_model_garble_input(model_);
    firmware_sends(spi, sizeof spi);
    EXPECT_FALSE(board_model_on_readable(model_)) << "line noise injected on the way in";

    board_model_attach(model_, fds_[0]);
    firmware_sends(spi, sizeof spi);
    EXPECT_TRUE(board_model_on_readable(model_)) << "a new connection is clean again";

    // Closing the firmware's end makes the model's next read report end of stream.
    close(fds_[1]);
    fds_[1] = -1;
    EXPECT_FALSE(board_model_on_readable(model_)) << "end of stream";
}

// A device sees the kinds it claimed, firmware starts and level changes, and answers through
// board_model_send; kinds nobody claimed and the model's own kinds stay with the model.
TEST_F(BoardModelTest, DevicesServeTheirKindsAndSeeHellosAndPinChanges) {
    // The callbacks are plain C function pointers, so the lambdas cannot capture; they reach this
    // record through the device's context pointer.
    struct Seen {
        std::vector<uint8_t> kinds;
        int hellos = 0;
        std::vector<std::string> pins;
    } seen;
    BoardModelDevice device{};
    device.name = "probe";
    device.context = &seen;
    // The answer is queued from inside the callback, while the model is still reading, so the same
    // exchange flushes it. A hello serves here simply as an envelope that is easy to build.
    device.on_envelope = [](void* context, BoardModel* model, const BoardWireEnvelope* envelope) {
        static_cast<Seen*>(context)->kinds.push_back(envelope->kind);
        const BoardWireHello answer{BOARD_WIRE_VERSION, BoardWireRoleBoard};
        uint8_t out[BOARD_WIRE_HEADER_SIZE + 8];
        board_model_send(model, out, board_wire_encode_hello(out, sizeof out, &answer));
    };
    device.on_hello = [](void* context, BoardModel*) { ++static_cast<Seen*>(context)->hellos; };
    device.on_pin = [](void* context, BoardModel*, uint8_t port, uint8_t pin, bool level) {
        char name[8];
        board_model_format_pin_name(port, pin, name, sizeof name);
        static_cast<Seen*>(context)->pins.push_back(std::string(name) + (level ? "=1" : "=0"));
    };
    const uint8_t kinds[] = {BoardWireKindSpiData};
    ASSERT_TRUE(board_model_add_device(model_, &device, kinds, 1));
    EXPECT_FALSE(board_model_add_device(model_, &device, kinds, 1)) << "a kind has one server";
    const uint8_t ours[] = {BoardWireKindPinLevel};
    // The model handles pin levels itself, so that kind cannot be claimed even though no device
    // has it.
    EXPECT_FALSE(board_model_add_device(model_, &device, ours, 1));

    firmware_hello();
    EXPECT_EQ(exchange().size(), 1u);
    // One call, although the device was offered three times: a refused add registers nothing.
    EXPECT_EQ(seen.hellos, 1);

    uint8_t out[BOARD_WIRE_MAX_ENVELOPE];
    const uint8_t data[] = {1, 2, 3};
    firmware_sends(out, board_wire_encode_spi_data(out, sizeof out, 0, data, sizeof data));
    EXPECT_EQ(exchange().size(), 1u) << "the device's answer";
    ASSERT_EQ(seen.kinds.size(), 1u);

    // The same report twice gives one on_pin call, since the level was already high the second
    // time. The board's low then beats the firmware's high, and board_model_set_pin reports that
    // change directly, with no exchange needed.
    firmware_pin(0, 3, BoardWireDriveHigh, BoardWirePullNone);
    exchange();
    firmware_pin(0, 3, BoardWireDriveHigh, BoardWirePullNone);
    exchange();
    board_model_set_pin(model_, 0, 3, BoardWireDriveLow);
    EXPECT_EQ(seen.pins, (std::vector<std::string>{"PA3=1", "PA3=0"})) << "changes only";
}

TEST_F(BoardModelTest, RefusesPinsOutOfRange) {
    // These are the first values past each range: ports end at 9, pins at 15, and High is the last
    // drive.
    EXPECT_FALSE(board_model_set_pin(model_, BOARD_WIRE_PORT_COUNT, 0, BoardWireDriveLow));
    EXPECT_FALSE(board_model_set_pin(model_, 0, BOARD_WIRE_PINS_PER_PORT, BoardWireDriveLow));
    EXPECT_FALSE(board_model_set_pin(model_, 0, 0, BoardWireDriveHigh + 1));
    BoardModelPin pin{};
    EXPECT_FALSE(board_model_get_pin(model_, 0, BOARD_WIRE_PINS_PER_PORT, &pin));
}

TEST(BoardModelPinName, ParsesAndFormats) {
    // The refused rows cover a port past J, a pin past 15, a missing number, a leading zero,
    // trailing text and a missing P. Refusing "PA01" leaves one way to write the digits of a pin.
    struct Row {
        const char* name;
        bool ok;
        uint8_t port, pin;
    } rows[] = {
        {"PC6", true, 2, 6},   {"pa0", true, 0, 0},  {"PJ15", true, 9, 15}, {"Pb12", true, 1, 12},
        {"PK1", false, 0, 0},  {"PA16", false, 0, 0}, {"PA", false, 0, 0},  {"PA01", false, 0, 0},
        {"PA1x", false, 0, 0}, {"C6", false, 0, 0},  {"", false, 0, 0},    {"PA100", false, 0, 0},
    };
    for (const Row& r : rows) {
        uint8_t port = 99, pin = 99;
        EXPECT_EQ(board_model_parse_pin_name(r.name, &port, &pin), r.ok) << r.name;
        // The outputs are compared for accepted names alone; after a refusal their content is not
        // relied on.
        if (r.ok) {
            EXPECT_EQ(port, r.port) << r.name;
            EXPECT_EQ(pin, r.pin) << r.name;
            char back[8];
            board_model_format_pin_name(port, pin, back, sizeof back);
            // The expected text is built from the row's numbers and not from its name, because
            // formatting gives capitals: "pa0" comes back as "PA0".
            EXPECT_EQ(std::string(back), std::string("P") + char('A' + r.port) + std::to_string(r.pin));
        }
    }
    // A null name is refused before the output pointers, null as well here, are touched.
    EXPECT_FALSE(board_model_parse_pin_name(nullptr, nullptr, nullptr));
}

} // namespace
