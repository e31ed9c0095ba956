// The SD/eMMC host over the board wire: the host's command path (a command and its response),
// its data path (block data as CardData envelopes, the end of the transfer as the SDMMC1
// interrupt), and the initialisation and transfer rules of the card standards.

#include "vexo_hal_sdmmc.h"

#include "internal/interrupt.h"
#include "internal/wire.h"
#include "vexo_hal_interrupt.h"

#include <core/check.h>
#include <core/event_flag.h>
#include <core/log.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// Turns block reads and writes into card commands and data envelopes on the board wire, and brings
// up an eMMC or SD card before that. Commands are synchronous: the caller sends one and sleeps
// until the wire handler stores the answer. Data runs separately: a transfer opens the data path,
// sends its command, and waits for the interrupt that the data-end handler raises. The card
// record, the DMA context and the bounce buffer are single shared objects, so card operations must
// run one at a time. Call the driver init first, since it installs the wire handlers, then the
// card init, which fills in the capacity and addressing that block transfers depend on.
#define TAG "VexoHalSDMMC"

namespace {

constexpr uint32_t kBlock = VEXO_HAL_SD_BLOCK_SIZE;
constexpr uint32_t kSignalComplete = 1u << 0;
constexpr uint32_t kSignalError = 1u << 1;
constexpr uint32_t kCommandTimeoutMs = 1000;
// Bounds the power-up and switch loops by number of commands, not by time, so how long they last
// depends on how quickly the card answers.
constexpr uint32_t kMaxOpCondPolls = 65535;
constexpr uint32_t kTransferStateMs = 5000;
constexpr uint32_t kAfterDmaStateMs = 10;
// Card status (R1) bits.
constexpr uint32_t kStatusErrors = 0xFDF90008u;
// Bit 25 is not in kStatusErrors, so a locked card still passes command_r1; init_sd tests for it
// separately.
constexpr uint32_t kStatusLocked = 1u << 25;
// Bit 7 is also outside kStatusErrors, which is why mmc_switch has to look at it itself.
constexpr uint32_t kStatusSwitchError = 1u << 7;
constexpr uint32_t kStatusReadyForData = 1u << 8;
constexpr uint32_t kStateTransfer = 4;
constexpr uint32_t kOcrReady = 1u << 31;
constexpr uint32_t kOcrHighCapacity = 1u << 30;

using Register128 = std::array<uint32_t, 4>;

// Bits msb..lsb of a 128-bit register whose word 0 holds bits 127..96.
uint32_t bits(const Register128& reg, unsigned msb, unsigned lsb) {
    // The loop takes one bit at a time from the top, so a field may cross words: for 69..48, bits
    // 69..64 come from word 1 and 63..48 from word 2. The comparison happens before the decrement,
    // so an lsb of 0 also ends the loop. A field may be at most 32 bits wide.
    uint32_t value = 0;
    for (unsigned bit = msb + 1; bit-- > lsb;) {
        value = (value << 1) | ((reg[3 - bit / 32] >> (bit % 32)) & 1u);
    }
    return value;
}

// What is known of the current card. The type in `info` decides how block addresses are sent, and
// `logical_block_count` limits transfers; while it is 0, any non-empty transfer is refused.
struct Sdmmc1 {
    Register128 csd{};
    Register128 cid{};
    uint16_t rca = 0;
    std::array<uint8_t, 512> ext_csd{};
    std::array<uint8_t, 64> sd_status{};
    VexoHalSdInfo info{};
    // Set after a complete card initialisation and cleared when one begins or a transfer fails. It
    // is atomic because it may be read while another thread is transferring.
    std::atomic<bool> card_alive{false};
};

// State of the one data path. The mutex guards the receive window and `active`, which the wire
// handlers and the transferring thread share; the atomics are those that the interrupt handler
// touches without taking the mutex.
struct DmaContext {
    std::mutex mutex;
    uint8_t* rx = nullptr;
    size_t rx_size = 0;
    size_t rx_done = 0;
    bool multi = false;
    bool read = false;
    bool active = false;
    std::atomic<uint32_t> errors{0};
    // Data-end interrupts raised and not yet handled.
    std::atomic<int> pending{0};
    // Null until the driver is initialised with an RTOS; while it is null, signals go to `polled`
    // instead.
    VexoEventFlag* flag = nullptr;
    std::atomic<uint32_t> polled{0};
};

// Mailbox for one answer: `have` is cleared before a command is sent and set by on_response, both
// under the mutex.
struct CommandPath {
    std::mutex mutex;
    std::condition_variable answered;
    bool have = false;
    BoardWireCardResponse response{};
};

// The card model's state word (BOARD_WIRE_CARD_STATE_FILE), mapped at each initialisation so
// that a card folder made afresh is followed; the file's identity tells whether it is.
struct CardState {
    const uint32_t* word = nullptr;
    size_t size = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

Sdmmc1 sdmmc1;
CardState card_state;
DmaContext sdmmc_dma_context;
CommandPath command_path;
// Holds one block for callers whose pointer is not 4-byte aligned. It is shared by reads and
// writes, so two transfers must not overlap.
alignas(4) uint8_t bounce[kBlock];

void send_envelope(const uint8_t* bytes, size_t size) {
    vexo_hal::wire::send(bytes, size);
}

// One command and its response. False (with the host's error bits) when no card answers in
// time or the answer fails its check.
bool command(uint8_t index, uint32_t argument, bool app, Register128* response, uint32_t* error = nullptr) {
    // A command waits for the card's answer: an interrupt handler holding the interrupt lock
    // for that long would stall every critical section of the system.
    vexo_check(!kernel_in_isr());
    uint32_t ignored = 0;
    uint32_t& result = error != nullptr ? *error : ignored;
    result = 0;
    std::unique_lock lock(command_path.mutex);
    // Cleared under the lock before sending. The answer's handler needs the same lock, which is
    // given up only inside wait_for, so even an immediate answer is not lost.
    command_path.have = false;
    uint8_t buffer[BOARD_WIRE_HEADER_SIZE + 16];
    const BoardWireCardCommand request{index, static_cast<uint8_t>(app ? BOARD_WIRE_CARD_FLAG_APP : 0), argument};
    const size_t size = board_wire_encode_card_command(buffer, sizeof buffer, &request);
    // Without a connection this fails at once with the timeout error instead of waiting the full
    // second.
    if (!vexo_hal::wire::connected()) {
        result = VexoHalSdErrorCommandTimeout;
        return false;
    }
    send_envelope(buffer, size);
    if (!command_path.answered.wait_for(lock, std::chrono::milliseconds(kCommandTimeoutMs),
            [] { return command_path.have; })) {
        result = VexoHalSdErrorCommandTimeout;
        return false;
    }
    const BoardWireCardResponse& answer = command_path.response;
    if (answer.status != BoardWireCardOk) {
        result = answer.status == BoardWireCardCrcFail ? VexoHalSdErrorCommandCrcFail : VexoHalSdErrorCommandTimeout;
        return false;
    }
    if (response != nullptr) {
        *response = {answer.words[0], answer.words[1], answer.words[2], answer.words[3]};
    }
    return true;
}

// An R1 command: fails also on the error bits of the card status.
bool command_r1(uint8_t index, uint32_t argument, bool app = false, uint32_t* error = nullptr, uint32_t* status = nullptr) {
    // Zeroed so that a caller asking for the status reads 0 when no answer came.
    Register128 response{};
    uint32_t code = 0;
    const bool answered = command(index, argument, app, &response, &code);
    if (answered && (response[0] & kStatusErrors) != 0) {
        // The card's own error bits are merged into the host error word, so the logged code shows
        // which status bit failed the command.
        code = VexoHalSdErrorGeneral | (response[0] & kStatusErrors);
    }
    if (error != nullptr) {
        *error = code;
    }
    if (status != nullptr) {
        *status = response[0];
    }
    return answered && code == 0;
}

void on_response(const BoardWireEnvelope& envelope) {
    BoardWireCardResponse response{};
    if (!board_wire_decode_card_response(&envelope, &response)) {
        return;
    }
    std::lock_guard lock(command_path.mutex);
    command_path.response = response;
    command_path.have = true;
    command_path.answered.notify_all();
}

void on_data(const BoardWireEnvelope& envelope) {
    std::lock_guard lock(sdmmc_dma_context.mutex);
    DmaContext& dma = sdmmc_dma_context;
    // Data that arrives after the path has closed, or during a write, is dropped; `rx` may by then
    // point to memory the caller has taken back.
    if (!dma.active || !dma.read) {
        return;
    }
    // An envelope that does not fit is dropped whole, with nothing copied. With 400 of 512 bytes
    // received, a 200-byte envelope leaves `rx_done` at 400, so the data end then adds the data
    // timeout error as well.
    if (dma.rx_done + envelope.length > dma.rx_size) {
        dma.errors |= VexoHalSdErrorRxOverrun;
        return;
    }
    std::memcpy(dma.rx + dma.rx_done, envelope.payload, envelope.length);
    dma.rx_done += envelope.length;
}

void on_data_end(const BoardWireEnvelope& envelope) {
    uint32_t errors = 0;
    if (!board_wire_decode_card_data_end(&envelope, &errors)) {
        return;
    }
    std::lock_guard lock(sdmmc_dma_context.mutex);
    DmaContext& dma = sdmmc_dma_context;
    if (!dma.active) {
        return;
    }
    // A read counts as complete only when exactly the expected number of bytes has arrived, even
    // if the card reports no error.
    if (dma.read && dma.rx_done != dma.rx_size) {
        errors |= VexoHalSdErrorDataTimeout;
    }
    dma.errors |= errors;
    // Errors are stored and `pending` is raised before the interrupt, because the handler reads
    // the first and decrements the second.
    dma.pending++;
    vexo_hal::interrupt::raise(VexoHalInterruptIdSdMmc1);
}

void signal(uint32_t bits_to_set) {
    if (sdmmc_dma_context.flag != nullptr) {
        vexo_event_flag_set(sdmmc_dma_context.flag, bits_to_set);
    } else {
        sdmmc_dma_context.polled |= bits_to_set;
    }
}

// SDMMC1: the data path ended, well or with errors. The stop command that may follow waits for
// the card, so the transfer's own thread sends it (finish_data).
void sdmmc_isr(void*) {
    DmaContext& dma = sdmmc_dma_context;
    // The signal comes before the decrement: end_data_path waits for `pending` to reach 0, and
    // must not return while the handler still has work to do on the context.
    signal(dma.errors.load() != 0 ? kSignalError : kSignalComplete);
    dma.pending--;
}

// Returns the signal bits, or 0 for a timeout or any other failure of the wait. Without an event
// flag it polls every 20 microseconds, and the exchange takes the bits and clears them in one
// step.
uint32_t wait_signal(size_t timeout_ms) {
    if (sdmmc_dma_context.flag != nullptr) {
        const uint32_t result = vexo_event_flag_wait(
            sdmmc_dma_context.flag, kSignalComplete | kSignalError, VexoFlagWaitAny, static_cast<VexoWait>(timeout_ms));
        return (result & VexoFlagError) != 0 ? 0 : result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        const uint32_t word = sdmmc_dma_context.polled.exchange(0);
        if (word != 0) {
            return word;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return 0;
}

// After the data end: a multi-block transfer, or one that failed, is stopped with CMD12, whose
// error fails the transfer. Returns the signal bits as they stand then (0: no data end came).
uint32_t finish_data(uint32_t signal_bits) {
    DmaContext& dma = sdmmc_dma_context;
    if (signal_bits == 0) {
        return 0;
    }
    if ((signal_bits & kSignalError) != 0) {
        uint32_t stop_error = 0;
        // Sent without the R1 check, since the transfer has already failed; only a missing or
        // corrupt answer adds to the recorded errors.
        command(12, 0, false, nullptr, &stop_error);
        dma.errors |= stop_error;
    } else if (dma.multi) {
        uint32_t stop_error = 0;
        if (!command_r1(12, 0, false, &stop_error)) {
            dma.errors |= stop_error;
            return kSignalError;
        }
    }
    return signal_bits;
}

bool card_status(uint32_t* status) {
    // The card's address goes in the upper half of the argument: address 2 gives 0x00020000. `rca`
    // must therefore be set before the status is asked for.
    return command_r1(13, uint32_t{sdmmc1.rca} << 16, false, nullptr, status);
}

bool wait_for_transfer_state(uint32_t limit_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    // The status is asked for at least once, whatever the limit. The state is the four bits 12..9,
    // so a status of 0x900 gives 4, the transfer state.
    do {
        uint32_t status = 0;
        if (card_status(&status) && ((status >> 9) & 0xF) == kStateTransfer) {
            return true;
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

bool high_capacity() {
    return sdmmc1.info.type == VexoHalSdTypeHCXC || sdmmc1.info.type == VexoHalSdTypeMMCHighCapacity;
}

// Must run before the data path is opened; a completion or error left over from an earlier
// transfer would otherwise end the new one at once.
void clear_signal() {
    if (sdmmc_dma_context.flag != nullptr) {
        vexo_event_flag_clear(sdmmc_dma_context.flag, kSignalComplete | kSignalError);
    }
    sdmmc_dma_context.polled = 0;
    sdmmc_dma_context.errors = 0;
}

// Opens the receive window and then tells the board the length and direction. It runs before the
// data command is sent, so that data following the command at once finds the path active. The lock
// is released before sending.
void program_data_path(uint32_t length, bool read, uint8_t* rx) {
    {
        std::lock_guard lock(sdmmc_dma_context.mutex);
        sdmmc_dma_context.rx = rx;
        sdmmc_dma_context.rx_size = read ? length : 0;
        sdmmc_dma_context.rx_done = 0;
        sdmmc_dma_context.read = read;
        sdmmc_dma_context.active = true;
    }
    uint8_t buffer[BOARD_WIRE_HEADER_SIZE + 8];
    const BoardWireCardDataPath path{length, static_cast<uint8_t>(read ? BoardWireCardFromCard : BoardWireCardToCard)};
    send_envelope(buffer, board_wire_encode_card_data_path(buffer, sizeof buffer, &path));
}

void end_data_path() {
    {
        std::lock_guard lock(sdmmc_dma_context.mutex);
        // Closing the path first means no new data end can be counted, so `pending` can only fall
        // during the wait below, which gives up after 2 seconds.
        sdmmc_dma_context.active = false;
    }
    // A data end raised before the path closed still runs its handler; it must find it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCommandTimeoutMs * 2);
    while (sdmmc_dma_context.pending.load() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// A read of a register by a data command (extended CSD, SD status, SCR): one 512-byte block.
bool read_register_block(uint8_t index, bool app, uint8_t* block, uint32_t* error) {
    // The handler is installed just for this read and removed after end_data_path has let a
    // pending interrupt run. `block` must have room for all 512 bytes, even when the register is
    // shorter.
    vexo_hal_interrupt_set_isr(VexoHalInterruptIdSdMmc1, sdmmc_isr, nullptr);
    clear_signal();
    sdmmc_dma_context.multi = false;
    program_data_path(kBlock, true, block);
    bool ok = command_r1(index, 0, app, error);
    if (ok) {
        const uint32_t signal_bits = finish_data(wait_signal(5000));
        // Both bits can be set together, so completion alone is not enough: the error bit must
        // also be clear.
        ok = (signal_bits & kSignalComplete) != 0 && (signal_bits & kSignalError) == 0;
        if (!ok && error != nullptr) {
            *error = sdmmc_dma_context.errors.load() | (signal_bits == 0 ? VexoHalSdErrorDataTimeout : 0);
        }
    }
    end_data_path();
    vexo_hal_interrupt_set_isr(VexoHalInterruptIdSdMmc1, nullptr, nullptr);
    return ok;
}

// One DMA transfer of `count` blocks at `address` (block number).
bool transfer(uint8_t* rx, const uint8_t* tx, uint32_t address, uint32_t count, size_t timeout_ms) {
    const bool read = rx != nullptr;
    // Unaligned pointers never reach this level: the block functions bounce them.
    if (read) {
        vexo_check(reinterpret_cast<uintptr_t>(rx) % 4 == 0);
    } else {
        vexo_check(reinterpret_cast<uintptr_t>(tx) % 4 == 0);
    }
    clear_signal();
    sdmmc_dma_context.multi = count > 1;
    const uint32_t length = count * kBlock;
    program_data_path(length, read, rx);
    // High-capacity cards are addressed by block, others by byte: block 100 is sent as 100 to the
    // former and as 51200 to the latter.
    const uint32_t card_address = high_capacity() ? address : address * kBlock;
    const uint8_t index = read ? (count > 1 ? 18 : 17) : (count > 1 ? 25 : 24);
    uint32_t error = 0;
    if (!command_r1(index, card_address, false, &error)) {
        if (read) {
            VEXO_LOG_E(TAG, "SDMMC_CmdReadSingle/MultiBlock failed with error 0x%08lx", static_cast<unsigned long>(error));
            VEXO_LOG_E(TAG, "sdmmc_read_blocks_dma call failed for %lu blocks at 0x%08lx", static_cast<unsigned long>(count),
                static_cast<unsigned long>(address));
        } else {
            VEXO_LOG_E(TAG, "sdmmc_write_blocks_dma failed with error 0x%08lx", static_cast<unsigned long>(error));
            VEXO_LOG_E(TAG, "sdmmc_write_blocks_dma call failed for %lu blocks at 0x%08lx", static_cast<unsigned long>(count),
                static_cast<unsigned long>(address));
        }
        end_data_path();
        return false;
    }
    if (!read) {
        // The DMA feeds the card's data lines.
        uint8_t buffer[BOARD_WIRE_MAX_ENVELOPE];
        // Data is sent only after the card has accepted the write command, cut into pieces that
        // fit one envelope; the last piece may be shorter.
        for (uint32_t done = 0; done < length;) {
            const uint32_t chunk = std::min<uint32_t>(length - done, BOARD_WIRE_MAX_PAYLOAD);
            send_envelope(buffer, board_wire_encode_card_data(buffer, sizeof buffer, tx + done, chunk));
            done += chunk;
        }
    }
    const uint32_t signal_bits = finish_data(wait_signal(timeout_ms));
    bool ok = true;
    if (signal_bits == 0) {
        VEXO_LOG_E(TAG, "DMA operation timeout for %lu blocks at 0x%08lx", static_cast<unsigned long>(count),
            static_cast<unsigned long>(address));
        ok = false;
    } else if ((signal_bits & kSignalError) != 0) {
        VEXO_LOG_E(TAG, "DMA operation error 0x%08lx for %lu blocks at 0x%08lx",
            static_cast<unsigned long>(sdmmc_dma_context.errors.load()), static_cast<unsigned long>(count),
            static_cast<unsigned long>(address));
        ok = false;
    }
    end_data_path();
    // The data has already been moved at this point, so a card that is not back in the transfer
    // state within 10 ms is logged and the result stays true.
    if (ok && !wait_for_transfer_state(kAfterDmaStateMs)) {
        VEXO_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed after DMA for %lu blocks at 0x%08lx",
            static_cast<unsigned long>(count), static_cast<unsigned long>(address));
    }
    return ok;
}

bool transfer_blocks(uint8_t* rx, const uint8_t* tx, uint32_t address, uint32_t count, size_t timeout_ms) {
    // An empty request succeeds before any check, even with no card present.
    if (count == 0) {
        return true;
    }
    // The sum is taken in 64 bits: address 0xFFFFFFFF with count 1 gives 0x100000000 and is
    // refused, where a 32-bit sum would wrap to 0 and pass. A refusal here does not mark the card
    // as dead.
    if (uint64_t{address} + count > sdmmc1.info.logical_block_count) {
        VEXO_LOG_E(TAG, "Address out of range");
        return false;
    }
    vexo_hal_interrupt_set_isr(VexoHalInterruptIdSdMmc1, sdmmc_isr, nullptr);
    bool ok = true;
    const uint8_t* source = tx;
    uint8_t* target = rx;
    while (ok && count > 0) {
        const uintptr_t pointer = reinterpret_cast<uintptr_t>(rx != nullptr ? static_cast<const void*>(target) : source);
        // Blocks are 512 bytes, so a misaligned pointer stays misaligned as it advances, and the
        // whole request goes through `bounce` one block at a time. An aligned pointer takes the
        // other branch, where a single transfer moves everything.
        if (pointer % 4 != 0) {
            if (rx == nullptr) {
                std::memcpy(bounce, source, kBlock);
                ok = transfer(nullptr, bounce, address, 1, timeout_ms);
            } else {
                ok = transfer(bounce, nullptr, address, 1, timeout_ms);
                std::memcpy(target, bounce, kBlock);
            }
            address++;
            count--;
            if (rx != nullptr) {
                target += kBlock;
            } else {
                source += kBlock;
            }
        } else {
            ok = transfer(target, source, address, count, timeout_ms);
            count = 0;
        }
    }
    vexo_hal_interrupt_set_isr(VexoHalInterruptIdSdMmc1, nullptr, nullptr);
    if (!ok) {
        // After a failed transfer the card counts as gone until vexo_hal_sdmmc_init_card succeeds
        // again.
        sdmmc1.card_alive = false;
    }
    return ok;
}

void decode_identity() {
    VexoHalSdInfo& info = sdmmc1.info;
    const Register128& cid = sdmmc1.cid;
    info.manufacturer_id = static_cast<uint8_t>(bits(cid, 127, 120));
    info.oem_id[0] = static_cast<char>(bits(cid, 119, 112));
    info.oem_id[1] = static_cast<char>(bits(cid, 111, 104));
    info.oem_id[2] = '\0';
    for (unsigned i = 0; i < 5; i++) {
        // Five characters from bits 103..64, highest byte first: i = 0 reads 103..96 and i = 4
        // reads 71..64.
        info.product_name[i] = static_cast<char>(bits(cid, 103 - 8 * i, 96 - 8 * i));
    }
    info.product_name[5] = '\0';
    info.product_revision_major = static_cast<uint8_t>(bits(cid, 63, 60));
    info.product_revision_minor = static_cast<uint8_t>(bits(cid, 59, 56));
    info.product_serial_number = bits(cid, 55, 24);
    info.manufacturing_year = static_cast<uint16_t>(2000 + bits(cid, 19, 12));
    info.manufacturing_month = static_cast<uint8_t>(bits(cid, 11, 8));
}

// Needs `info.type` and the CSD, and for high-capacity eMMC the extended CSD too, so callers run
// it after those have been read.
void decode_capacity() {
    VexoHalSdInfo& info = sdmmc1.info;
    const Register128& csd = sdmmc1.csd;
    info.logical_block_size = kBlock;
    if (info.type == VexoHalSdTypeHCXC) {
        // The field counts units of 1024 blocks, less one: a value of 15159 gives 15160 x 1024 =
        // 15,523,840 blocks.
        info.logical_block_count = (bits(csd, 69, 48) + 1) * 1024;
    } else if (info.type == VexoHalSdTypeMMCHighCapacity) {
        const auto& ext = sdmmc1.ext_csd;
        // Little-endian count of blocks: bytes 00 00 A4 01 give 0x01A40000, or 27,525,120. The top
        // byte is widened to unsigned before the shift so that it cannot reach a sign bit.
        info.logical_block_count = ext[212] | (ext[213] << 8) | (ext[214] << 16) | (uint32_t{ext[215]} << 24);
    } else {
        // Computed in bytes and in 64 bits, then divided into 512-byte blocks. Fields of 4095, 7
        // and 9 give 4096 << 9 << 9 = 2^30 bytes, or 2,097,152 blocks, whatever block length the
        // card itself states.
        const uint64_t bytes = uint64_t{bits(csd, 73, 62) + 1} << (bits(csd, 49, 47) + 2) << bits(csd, 83, 80);
        info.logical_block_count = static_cast<uint32_t>(bytes / kBlock);
    }
}

// eMMC: CMD6 writing one byte of the extended CSD, then the wait until the card is ready.
bool mmc_switch(uint8_t field, uint8_t value) {
    // Field 183 with value 1 gives 0x03B70100.
    const uint32_t argument = (3u << 24) | (uint32_t{field} << 16) | (uint32_t{value} << 8);
    if (!command_r1(6, argument)) {
        return false;
    }
    for (uint32_t i = 0; i < kMaxOpCondPolls; i++) {
        uint32_t status = 0;
        if (!card_status(&status) || (status & kStatusSwitchError) != 0) {
            return false;
        }
        if ((status & kStatusReadyForData) != 0) {
            // The cached copy is changed only once the card reports that it is ready without a
            // switch error, so it keeps matching the card.
            sdmmc1.ext_csd[field] = value;
            return true;
        }
    }
    return false;
}

bool init_mmc() {
    uint32_t error = 0;
    Register128 response{};
    command(0, 0, false, nullptr);
    bool ready = false;
    for (uint32_t i = 0; i < kMaxOpCondPolls && !ready; i++) {
        // Uses the plain command because the answer is the operating-conditions word, not a card
        // status: its ready bit, 31, would count as an error in command_r1. A failure here is what
        // leads the caller on to try an SD card.
        if (!command(1, 0xC0FF8000, false, &response, &error)) {
            VEXO_LOG_E(TAG, "sdmmc_mmc_power_on failed with error 0x%08lx", static_cast<unsigned long>(error));
            VEXO_LOG_E(TAG, "sdmmc_init_mmc failed");
            return false;
        }
        ready = (response[0] & kOcrReady) != 0;
    }
    if (!ready) {
        VEXO_LOG_E(TAG, "sdmmc_mmc_power_on failed with error 0x%08lx", static_cast<unsigned long>(VexoHalSdErrorGeneral));
        VEXO_LOG_E(TAG, "sdmmc_init_mmc failed");
        return false;
    }
    // The top byte must be exactly 0xC0, ready and high capacity with the bits below them clear:
    // 0xC0FF8080 is high capacity, 0x80FF8080 is low.
    const bool high = (response[0] >> 24) == 0xC0;
    VEXO_LOG_D(TAG, high ? "Found high capacity MMC" : "Found low capacity MMC");
    sdmmc1.info.type = high ? VexoHalSdTypeMMCHighCapacity : VexoHalSdTypeMMCLowCapacity;
    sdmmc1.info.version = VexoHalSdVersion2;
    sdmmc1.info.speed = VexoHalSdSpeedHigh;
    // On eMMC the host chooses the address, which CMD3 assigns below; an SD card proposes its own.
    sdmmc1.rca = 2;
    // The order follows the card's states: it must be identified, then addressed, then give its
    // CSD while not yet selected, then be selected by CMD7 before it can send the data block of
    // CMD8. The chain stops at the first failure, leaving that step's error for the log.
    const bool identified = command(2, 0, false, &sdmmc1.cid, &error) && command_r1(3, 2u << 16, false, &error) &&
                            command(9, 2u << 16, false, &sdmmc1.csd, &error) && command_r1(7, 2u << 16, false, &error) &&
                            card_status(nullptr) &&
                            read_register_block(8, false, sdmmc1.ext_csd.data(), &error);
    if (!identified) {
        VEXO_LOG_E(TAG, "sdmmc_mmc_init_card failed with error 0x%08lx", static_cast<unsigned long>(error));
        VEXO_LOG_E(TAG, "sdmmc_init_mmc failed");
        return false;
    }
    decode_capacity();
    decode_identity();
    if (!card_status(nullptr) || !command_r1(16, kBlock, false, &error)) {
        VEXO_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", static_cast<unsigned long>(error));
        VEXO_LOG_E(TAG, "sdmmc_init_mmc failed");
        return false;
    }
    constexpr uint8_t kBusWidth = 183;
    constexpr uint8_t kHsTiming = 185;
    constexpr uint8_t kCardType = 196;
    if (!mmc_switch(kBusWidth, 1)) {
        VEXO_LOG_E(TAG, "sdmmc_mmc_wide_bus_mode failed");
        return false;
    }
    const uint8_t card_type = sdmmc1.ext_csd[kCardType];
    // Dual data rate needs the wide bus, which the switch above gave; the host's 40 MHz clock
    // (divider not 0) allows it.
    const bool ddr = (card_type & 0x04) != 0;
    const bool hs52 = (card_type & 0x02) != 0;
    bool speed_ok = true;
    if (ddr || hs52) {
        // High-speed timing is set before the dual-data-rate width, which depends on it. A card
        // type of 0x07 gets both switches, 0x03 only the timing, and 0x01 neither, which still
        // counts as success.
        speed_ok = mmc_switch(kHsTiming, 1) && (!ddr || mmc_switch(kBusWidth, 5));
    }
    if (!speed_ok) {
        VEXO_LOG_E(TAG, "sdmmc_mmc_config_speed_bus_mode failed");
        return false;
    }
    return wait_for_transfer_state(kTransferStateMs);
}

bool init_sd() {
    uint32_t error = 0;
    Register128 response{};
    command(0, 0, false, nullptr);
    if (command(8, 0x1AA, false, &response, &error)) {
        VEXO_LOG_D(TAG, "Response to CMD8, assume SD card v2.x");
        sdmmc1.info.version = VexoHalSdVersion2;
    } else {
        VEXO_LOG_D(TAG, "No response to CMD8, assume SD card v1.x");
        sdmmc1.info.version = VexoHalSdVersion1;
        // Resets the card again, so that the CMD8 it did not accept does not disturb the power-up
        // sequence.
        command(0, 0, false, nullptr);
    }
    bool ready = false;
    for (uint32_t i = 0; i < kMaxOpCondPolls - 1 && !ready; i++) {
        // Each CMD41 needs its own CMD55 before it, with address 0 because the card has none yet.
        // CMD41 avoids command_r1 for the same reason as CMD1 in init_mmc: the ready bit would be
        // taken for an error.
        if (!command_r1(55, 0, false, &error) || !command(41, 0xC1100000, true, &response, &error)) {
            VEXO_LOG_E(TAG, "sdmmc_power_on failed with error 0x%08lx", static_cast<unsigned long>(error));
            return false;
        }
        ready = (response[0] & kOcrReady) != 0;
    }
    if (!ready) {
        VEXO_LOG_E(TAG, "sdmmc_power_on failed with error 0x%08lx", static_cast<unsigned long>(VexoHalSdErrorGeneral));
        return false;
    }
    sdmmc1.info.type = (response[0] & kOcrHighCapacity) != 0 ? VexoHalSdTypeHCXC : VexoHalSdTypeSC;
    bool identified = command(2, 0, false, &sdmmc1.cid, &error);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    sdmmc1.rca = 0;
    // Address 0 means that none has been given, so CMD3 is repeated until the card proposes
    // another, for up to 5 seconds. A response of 0x12340500 gives address 0x1234.
    while (identified && sdmmc1.rca == 0 && std::chrono::steady_clock::now() < deadline) {
        identified = command(3, 0, false, &response, &error);
        sdmmc1.rca = static_cast<uint16_t>(response[0] >> 16);
    }
    identified = identified && sdmmc1.rca != 0 && command(9, uint32_t{sdmmc1.rca} << 16, false, &sdmmc1.csd, &error);
    if (identified) {
        decode_capacity();
        decode_identity();
    }
    identified = identified && command_r1(7, uint32_t{sdmmc1.rca} << 16, false, &error) && command_r1(16, kBlock, false, &error);
    if (!identified) {
        VEXO_LOG_E(TAG, "sdmmc_init_card failed with error 0x%08lx", static_cast<unsigned long>(error));
        VEXO_LOG_E(TAG, "sdmmc_init_card failed");
        return false;
    }
    // The register read fills a whole block, while `sd_status` keeps 64 bytes, so the data lands
    // here first and the start is copied out.
    std::array<uint8_t, 512> block{};
    if (!command_r1(55, uint32_t{sdmmc1.rca} << 16) || !read_register_block(13, true, block.data(), &error)) {
        VEXO_LOG_E(TAG, "sd_mmc_get_card_status failed");
        return false;
    }
    std::memcpy(sdmmc1.sd_status.data(), block.data(), sdmmc1.sd_status.size());
    // UHS_SPEED_GRADE and UHS_AU_SIZE share one byte; AU_SIZE (byte 10) is set by every
    // high-capacity card and says nothing of UHS.
    const bool uhs = (sdmmc1.sd_status[14] >> 4) != 0 || (sdmmc1.sd_status[14] & 0x0F) != 0;
    sdmmc1.info.speed = sdmmc1.info.type != VexoHalSdTypeHCXC ? VexoHalSdSpeedNormal
                        : uhs                                  ? VexoHalSdSpeedUltraHigh
                                                               : VexoHalSdSpeedHigh;

    uint32_t status = 0;
    // `wide` carries the result through the steps below, each of which can clear it. The 4-bit bus
    // is required: a card that does not get it fails initialisation.
    bool wide = card_status(&status);
    if (wide && (status & kStatusLocked) != 0) {
        VEXO_LOG_E(TAG, "SD Card unlock failed");
        wide = false;
    } else if (wide) {
        if (!command_r1(55, uint32_t{sdmmc1.rca} << 16) || !read_register_block(51, true, block.data(), &error)) {
            VEXO_LOG_E(TAG, "sdmmc_find_scr failed with error 0x%08lx", static_cast<unsigned long>(error));
            wide = false;
        } else if ((block[1] & 0x04) == 0) {
            wide = false;
        } else if (!command_r1(55, uint32_t{sdmmc1.rca} << 16, false, &error)) {
            VEXO_LOG_E(TAG, "SDMMC_CmdAppCommand failed with error 0x%08lx", static_cast<unsigned long>(error));
            wide = false;
        } else if (!command_r1(6, 2, true, &error)) {
            VEXO_LOG_E(TAG, "SDMMC_CmdBusWidth failed with error 0x%08lx", static_cast<unsigned long>(error));
            wide = false;
        }
        if (!wide) {
            VEXO_LOG_E(TAG, "sdmmc_wide_bus_enable failed with error 0x%08lx", static_cast<unsigned long>(error));
        }
    }
    // The card stays in default speed: its clock is 160 MHz / 8 = 20 MHz, within 25 MHz.
    if (wide && !command_r1(16, kBlock, false, &error)) {
        VEXO_LOG_E(TAG, "SDMMC_CmdBlockLength failed with error 0x%08lx", static_cast<unsigned long>(error));
        wide = false;
    }
    if (!wide) {
        VEXO_LOG_E(TAG, "sdmmc_config_wide_bus_operation failed");
        return false;
    }
    if (!wait_for_transfer_state(kTransferStateMs)) {
        VEXO_LOG_E(TAG, "sdmmc_wait_for_transfer_state failed");
        return false;
    }
    return true;
}

void unmap_card_state() {
    if (card_state.word != nullptr) {
        munmap(const_cast<uint32_t*>(card_state.word), card_state.size);
    }
    // Resets the identity along with the pointer, so the next map_card_state cannot mistake an old
    // mapping for the current file.
    card_state = CardState{};
}

void map_card_state() {
    const char* dir = std::getenv(BOARD_WIRE_DIR_ENV);
    if (dir == nullptr || dir[0] == '\0') {
        unmap_card_state();
        return;
    }
    const std::string path = std::string(dir) + "/card/" + BOARD_WIRE_CARD_STATE_FILE;
    // O_NONBLOCK keeps the open from hanging if the path is a FIFO; the check below then accepts
    // only a regular file. It must also hold a full word, because reading a mapping past the end
    // of its file raises a signal.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < static_cast<off_t>(sizeof(uint32_t))) {
        if (fd >= 0) {
            close(fd);
        }
        unmap_card_state();
        return;
    }
    // The same device and inode mean the same file, so the existing mapping already follows its
    // contents.
    if (card_state.word != nullptr && card_state.device == info.st_dev && card_state.inode == info.st_ino) {
        close(fd);
        return;
    }
    unmap_card_state();
    void* map = mmap(nullptr, sizeof(uint32_t), PROT_READ, MAP_SHARED, fd, 0);
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    if (map != MAP_FAILED) {
        card_state = CardState{static_cast<const uint32_t*>(map), sizeof(uint32_t), info.st_dev, info.st_ino};
    }
}

} // namespace

extern "C" {

void vexo_hal_sdmmc_init(bool have_rtos) {
    // Allocated once and kept, so repeated initialisation reuses the flag.
    if (have_rtos && sdmmc_dma_context.flag == nullptr) {
        sdmmc_dma_context.flag = vexo_event_flag_alloc();
    }
    sdmmc1.card_alive = false;
    vexo_hal::wire::set_handler(BoardWireKindCardResponse, on_response);
    vexo_hal::wire::set_handler(BoardWireKindCardData, on_data);
    vexo_hal::wire::set_handler(BoardWireKindCardDataEnd, on_data_end);
    VEXO_LOG_I(TAG, "Init OK");
}

bool vexo_hal_sdmmc_init_card(void) {
    sdmmc1.card_alive = false;
    sdmmc1.info = VexoHalSdInfo{};
    // The card's supply settles before the first command.
    std::this_thread::sleep_for(std::chrono::milliseconds(135));
    if (!init_mmc()) {
        VEXO_LOG_E(TAG, "MMC init failed, trying SD card");
        // init_mmc may have filled in type, version and speed before it failed; they are cleared
        // so that nothing of them remains in the SD card's record.
        sdmmc1.info = VexoHalSdInfo{};
        if (!init_sd()) {
            VEXO_LOG_E(TAG, "SD card init failed");
            return false;
        }
    }
    // A state file that cannot be mapped does not fail the initialisation;
    // vexo_hal_sd_transfer_assured then simply answers false.
    map_card_state();
    sdmmc1.card_alive = true;
    return true;
}

bool vexo_hal_sdmmc_read_blocks(uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    return transfer_blocks(buffer, nullptr, address, count, timeout_ms);
}

bool vexo_hal_sdmmc_write_blocks(const uint8_t* buffer, uint32_t address, uint32_t count, size_t timeout_ms) {
    return transfer_blocks(nullptr, buffer, address, count, timeout_ms);
}

// Copies the record as it stands and returns true even without a working card; vexo_hal_sd_alive
// tells whether there is one.
bool vexo_hal_sdmmc_get_card_info(VexoHalSdInfo* info) {
    vexo_check(info != nullptr);
    *info = sdmmc1.info;
    return true;
}

bool vexo_hal_sd_alive(void) {
    return sdmmc1.card_alive;
}

// Answers from the mapped word without sending a command. With the present bit alone, both
// directions are assured; with the write-fault bit added, reads still are and writes are not.
bool vexo_hal_sd_transfer_assured(bool write) {
    if (!sdmmc1.card_alive || card_state.word == nullptr) {
        return false;
    }
    // The board writes the word; the mapping is read-only here, and a load never writes.
    const uint32_t word = std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(card_state.word)).load(std::memory_order_acquire);
    const uint32_t needed = BOARD_WIRE_CARD_STATE_PRESENT;
    const uint32_t barred = write ? BOARD_WIRE_CARD_STATE_WRITE_FAULT : 0u;
    return (word & needed) != 0 && (word & barred) == 0;
}

} // extern "C"
