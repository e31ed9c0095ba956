// A stand-in firmware for measuring the window's cost: started by korvane-board in place of the
// firmware, it speaks the board wire itself and shows a pattern moving across the front LED
// matrix at 60 frames a second (a frame as the real driver clocks it out: 384 groups of nine
// words, then a Vsync), and a still picture on the OLED. It reads and drops all the board says.
//
// Usage: korvane-board --firmware window_load [--window]   (runs until the board ends it)

#include "board_wire.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t kPortA = 0, kPortB = 1, kPortC = 2;
constexpr uint8_t kLit[BOARD_WIRE_SCAN_TABLE_SIZE] = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12, 0x0A, 0x1A,
    0x06, 0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};

int wire = -1;

void send(const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = write(wire, bytes, size);
        if (n <= 0) {
            std::exit(0); // the board has gone
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

void pin(uint8_t port, uint8_t number, uint8_t drive, uint8_t pull = BoardWirePullNone) {
    uint8_t out[16];
    const BoardWirePinLevel level{number, drive, pull, 0};
    send(out, board_wire_encode_pin_level(out, sizeof out, port, &level));
}

// One 16-bit word as four bytes of two lines: data on the even bits, the latch-enable line high
// for the word's last `le` cycles.
void word(std::vector<uint8_t>& out, uint16_t data, uint32_t le) {
    for (int k = 0; k < 4; ++k) {
        uint8_t byte = 0;
        for (int c = 0; c < 4; ++c) {
            const int cycle = k * 4 + c;
            const int shift = 6 - 2 * c;
            byte |= static_cast<uint8_t>(((data >> (15 - cycle)) & 1) << shift);
            byte |= static_cast<uint8_t>((cycle >= 16 - static_cast<int>(le) ? 1 : 0) << (shift + 1));
        }
        out.push_back(byte);
    }
}

void clock_out(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out(BOARD_WIRE_MAX_ENVELOPE);
    for (size_t at = 0; at < bytes.size(); at += BOARD_WIRE_DUAL_SPI_MAX_BYTES) {
        const size_t piece = std::min<size_t>(bytes.size() - at, BOARD_WIRE_DUAL_SPI_MAX_BYTES);
        const uint8_t flags = at + piece == bytes.size() ? BOARD_WIRE_DUAL_SPI_FLAG_END : 0;
        send(out.data(), board_wire_encode_dual_spi_data(out.data(), out.size(), flags, bytes.data() + at, piece));
    }
}

void command(uint32_t width) {
    std::vector<uint8_t> bytes;
    word(bytes, 0, width);
    clock_out(bytes);
}

// Frame t: a hue that runs across the matrix, one column per frame.
void front_frame(uint32_t t) {
    std::vector<uint8_t> bytes;
    bytes.reserve(384 * 9 * 4);
    for (uint32_t n = 0; n < 384; ++n) {
        for (uint32_t chip = 9; chip-- > 0;) {
            const uint32_t x = (chip / 3) * 24 + n / 16;
            const double phase = ((x + t) % 72) / 72.0 * 2 * M_PI + (chip % 3) * 2 * M_PI / 3;
            const auto grey = static_cast<uint16_t>(20000 * (1 + std::sin(phase)));
            word(bytes, grey, chip == 0 ? 1 : 0);
        }
    }
    clock_out(bytes);
    command(3);
}

void oled_picture() {
    // The controller acts on edges: both lines go high first, from wherever they float.
    pin(kPortC, 0, BoardWireDriveHigh);
    pin(kPortA, 6, BoardWireDriveHigh);
    pin(kPortC, 4, BoardWireDriveHigh);
    pin(kPortA, 6, BoardWireDriveLow);
    pin(kPortC, 4, BoardWireDriveLow);
    uint8_t out[64];
    const uint8_t on[] = {0xAF};
    send(out, board_wire_encode_spi_data(out, sizeof out, 0, on, sizeof on));
    pin(kPortC, 4, BoardWireDriveHigh);
    std::vector<uint8_t> ram(80 * 80);
    for (size_t i = 0; i < ram.size(); ++i) {
        const uint32_t x = static_cast<uint32_t>(i % 80) * 2, y = static_cast<uint32_t>(i / 80);
        const auto level = [y](uint32_t px) { return static_cast<uint8_t>(((px / 10 + y / 10) % 2 ? px : y) * 15 / 159); };
        ram[i] = static_cast<uint8_t>(level(x + 1) << 4 | level(x));
    }
    std::vector<uint8_t> envelope(BOARD_WIRE_MAX_ENVELOPE);
    send(envelope.data(), board_wire_encode_spi_data(envelope.data(), envelope.size(), 0, ram.data(), ram.size()));
    pin(kPortA, 6, BoardWireDriveHigh);
}

} // namespace

int main() {
    const char* fd = std::getenv(BOARD_WIRE_FD_ENV);
    if (fd == nullptr) {
        std::fprintf(stderr, "window_load: start me from korvane-board (--firmware)\n");
        return 2;
    }
    wire = std::atoi(fd);
    std::thread([] {
        std::array<uint8_t, 65536> sink;
        while (read(wire, sink.data(), sink.size()) > 0) {
        }
        std::_Exit(0);
    }).detach();
    uint8_t out[64];
    const BoardWireHello hello{BOARD_WIRE_VERSION, BoardWireRoleFirmware};
    send(out, board_wire_encode_hello(out, sizeof out, &hello));

    oled_picture();
    pin(kPortB, 12, BoardWireDriveRelease, BoardWirePullUp); // the matrix's supply
    command(12);                                             // outputs on
    BoardWireScanState scan{};
    scan.flags = BOARD_WIRE_SCAN_TIMER | BOARD_WIRE_SCAN_GREY_CLOCK | BOARD_WIRE_SCAN_LATCH | BOARD_WIRE_SCAN_FEED;
    std::copy(std::begin(kLit), std::end(kLit), scan.table);
    send(out, board_wire_encode_scan_state(out, sizeof out, &scan));
    command(3);

    const auto period = std::chrono::microseconds(1000000 / 60);
    auto next = std::chrono::steady_clock::now();
    for (uint32_t t = 0;; ++t) {
        front_frame(t);
        next += period;
        std::this_thread::sleep_until(next);
    }
}
