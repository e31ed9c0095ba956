// The debug command otp: shows and programs the identity blocks in one-time-programmable flash.

#include "cli_service_private.h"

#include <vexo_hal_flash.h>

#include <toolbox/hex.h>

#include <array>
#include <cstdio>
#include <optional>
#include <strings.h>

namespace {

// Dumps a one-time-programmable block as hex, or writes hex from the command line into one.
// Programming is a chain of gates: block name, hex text, minimum length, magic value and block
// index must pass in that order, then the user has to confirm. The flash is not written before the
// last gate, because programming cannot be undone. The data waits in a zero-filled buffer of one
// block, and the parsed length says how much of it is handed on.
constexpr size_t kBlockSize = 128;
constexpr size_t kHeaderSize = sizeof(VexoHalFlashOtpHeader);
constexpr int kEtx = 0x03;

constexpr const char* kBlockNames[] = {"OTP1", "OTP2", "OTP3", "OTP4"};

void otp_usage() {
    std::printf("Usage:\r\n");
    std::printf("otp <cmd>\r\n");
    std::printf("Cmd list:\r\n");
    std::printf("\tdump - dump OTP content\r\n");
    std::printf("\tprogram - program OTP\r\n");
}

void dump_usage() {
    std::printf("Usage:\r\n");
    std::printf("otp dump <OTP1/OTP2/OTP3/OTP4>\r\n");
}

void program_usage() {
    std::printf("Usage:\r\n");
    std::printf("otp program <OTP1/OTP2/OTP3/OTP4> <data>\r\n");
}

std::optional<VexoHalFlashOtpBlock> read_block(VexoString* args) {
    VexoString* word = vexo_string_alloc();
    std::optional<VexoHalFlashOtpBlock> block;
    if(args_read_string_and_trim(args, word)) {
        for(size_t i = 0; i < std::size(kBlockNames); i++) {
            if(strcasecmp(vexo_string_get_cstr(word), kBlockNames[i]) == 0) {
                // Relies on the block enumerators being consecutive and in the order of the names:
                // "otp3" matches at i = 2 and gives the first block plus 2. Without a match the
                // result stays empty.
                block = static_cast<VexoHalFlashOtpBlock>(VexoHalOtpBlockOtp1 + i);
            }
        }
    }
    vexo_string_free(word);
    return block;
}

int hex_digit(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The bytes of an even number of hex digits that fit into a block; 0 for anything else.
size_t parse_hex(const char* text, std::array<uint8_t, kBlockSize>& out) {
    size_t length = 0;
    while(text[2 * length] != '\0') {
        const int high = hex_digit(text[2 * length]);
        // The second digit is read only after a valid first one, so the read never passes the
        // terminator. "4bA" fails here: after 0x4b, the 'A' is paired with the terminator, which
        // is no digit.
        const int low = high < 0 ? -1 : hex_digit(text[2 * length + 1]);
        // The full buffer is noticed only when a further pair turns up, so exactly 256 digits are
        // accepted and 258 give 0.
        if(low < 0 || length == out.size()) return 0;
        out[length++] = static_cast<uint8_t>(high << 4 | low);
    }
    return length;
}

// Waits for y or n from the connection; anything else is ignored. Ctrl+C or the end of the
// input gives no answer.
std::optional<bool> read_yes_no() {
    for(;;) {
        const int c = std::getchar();
        if(c == EOF || c == kEtx) return std::nullopt;
        if(c == 'y' || c == 'Y') return true;
        if(c == 'n' || c == 'N') return false;
    }
}

void otp_dump(VexoString* args) {
    const std::optional<VexoHalFlashOtpBlock> block = read_block(args);
    if(!block) {
        dump_usage();
        return;
    }
    VexoString* text = vexo_string_alloc();
    hex_bytes_to_string(vexo_hal_flash_otp_get_block_data(*block), kBlockSize, text);
    std::printf("%s\r\n", vexo_string_get_cstr(text));
    vexo_string_free(text);
}

void otp_program(VexoString* args) {
    const std::optional<VexoHalFlashOtpBlock> block = read_block(args);
    VexoString* hex = vexo_string_alloc();
    std::array<uint8_t, kBlockSize> data{};
    // A length of 0 stands for a missing or unknown block, missing data and bad hex alike. The
    // block is tested first, so the data word is read only after a valid name.
    const size_t length = block && args_read_string_and_trim(args, hex) ? parse_hex(vexo_string_get_cstr(hex), data) : 0;
    vexo_string_free(hex);
    if(length == 0) {
        program_usage();
        return;
    }
    if(length < kHeaderSize) {
        std::printf("Error: Data too short for OTP header (min %zu bytes)\r\n", kHeaderSize);
        return;
    }
    // The magic value is stored low byte first: the bytes 0x34 0x12 read as 0x1234.
    const unsigned magic = data[0] | data[1] << 8;
    const int index = data[2];
    const int number = *block;
    if(magic != VEXO_HAL_FLASH_OTP_MAGIC) {
        std::printf("Error: Invalid magic value 0x%04X, expected 0x%04X\r\n", magic, VEXO_HAL_FLASH_OTP_MAGIC);
        return;
    }
    // Keeps data made for one block from being burnt into another: the header's index byte must
    // equal the value of the chosen enumerator.
    if(index != number) {
        std::printf("Error: OTP index mismatch - data contains index %d, but writing to OTP%d\r\n", index, number);
        return;
    }
    std::printf("OTP header validated: magic=0x%04X, index=%d, version=%d\r\n", magic, index, data[3]);
    std::printf("Warning! This operation is irreversible! Are you sure? y/n");
    std::fflush(stdout);
    const std::optional<bool> answer = read_yes_no();
    // An empty answer equals neither true nor false, so Ctrl+C or the end of the input leaves
    // without programming and without a message.
    if(answer == true) {
        std::printf("Programming OTP...");
        std::fflush(stdout);
        // The cast loses nothing, since parse_hex returns at most 128.
        const bool done = vexo_hal_flash_otp_program(*block, data.data(), static_cast<uint16_t>(length));
        std::printf(done ? "Done" : "Programming error");
    } else if(answer == false) {
        std::printf("\r\nCancelled.");
    }
}

} // namespace

extern "C" {

void cli_command_otp(PipeSide* pipe, VexoString* args, void* context) {
    VexoString* command = vexo_string_alloc();
    const bool given = args_read_string_and_trim(args, command);
    if(given && vexo_string_equal_str(command, "dump")) {
        otp_dump(args);
    } else if(given && vexo_string_equal_str(command, "program")) {
        otp_program(args);
    } else {
        otp_usage();
    }
    vexo_string_free(command);
}

} // extern "C"
