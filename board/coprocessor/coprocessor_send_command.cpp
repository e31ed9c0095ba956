/*
 * Turns a control request into one raw frame on a co-processor channel. The request is checked
 * field by field, and the first bad field ends it with a message in the reply, so nothing is sent
 * unless the whole request holds. The reply to a sent frame gives its size, padding included.
 */
#include "coprocessor_send_command.h"

#include "coprocessor_frame.h"

#include <cctype>
#include <cjson/cJSON.h>
#include <optional>
#include <string>
#include <vector>

namespace {

// Hex text to bytes; nothing for an odd length or a character that is not a hex digit.
std::optional<std::vector<uint8_t>> bytes_of_hex(const std::string& hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        // Both digits are checked first because stoul alone is too lenient: it would take " 1" or
        // "+1" as 1, and throw where it finds no digit. "0a1F" gives the bytes 0x0A and 0x1F.
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

bool command_send(const cJSON* request, cJSON* reply, void* context) {
    auto* cp = static_cast<Coprocessor*>(context);
    long long channel = -1;
    // The range is checked before the cast to uint8_t below, which would turn 256 into channel 0.
    if (!board_control_get_int(request, "channel", &channel) || channel < 0 || channel >= coprocessor::kChannelCount) {
        return board_control_fail(reply, "channel= must be 0 to %d", coprocessor::kChannelCount - 1);
    }
    // korvane-ctl sends a value of digits only as a number: such bytes need --json.
    const char* hex = board_control_get_string(request, "data");
    const auto bytes = hex != nullptr ? bytes_of_hex(hex) : std::nullopt;
    if (!bytes) {
        return board_control_fail(reply, "data= must be bytes in hex, as a string");
    }
    std::vector<uint8_t> payload = *bytes;
    // Presence is tested apart from the value, so a size= that cannot be read as a number is
    // refused and not taken as missing. A size below the data's length is refused too, so resize
    // only pads: data=0102 with size=4 sends 01 02 00 00.
    if (cJSON_GetObjectItemCaseSensitive(request, "size") != nullptr) {
        long long size = -1;
        if (!board_control_get_int(request, "size", &size) || size < static_cast<long long>(payload.size())
            || size > static_cast<long long>(coprocessor::kPayloadMax)) {
            return board_control_fail(reply, "size= must be from the data's length to %zu", coprocessor::kPayloadMax);
        }
        payload.resize(static_cast<size_t>(size));
    }
    // Still needed after the size check: without size= the data may be empty or too long, and
    // size=0 passes with empty data.
    if (payload.empty() || payload.size() > coprocessor::kPayloadMax) {
        return board_control_fail(reply, "a frame carries 1 to %zu bytes", coprocessor::kPayloadMax);
    }
    if (!coprocessor_send(cp, static_cast<uint8_t>(channel), payload.data(), payload.size())) {
        return board_control_fail(reply, "the link is not up or the firmware has not opened channel %lld", channel);
    }
    cJSON_AddNumberToObject(reply, "sent", static_cast<double>(payload.size()));
    return true;
}

} // namespace

extern "C" bool coprocessor_send_add_command(Coprocessor* coprocessor, BoardControl* control) {
    const BoardControlCommand send{"coprocessor_send", "channel=N data=HEX [size=N]",
                                   "sends one frame on a channel (0 to 10) with the bytes given in hex, padded with "
                                   "zeros to size= bytes (at most 1019)",
                                   command_send, coprocessor};
    return board_control_add_command(control, &send);
}
