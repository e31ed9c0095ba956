// The co-processor's payloads byte by byte: input reports, status-lights commands, information
// items, shell messages, crypto-backup messages and TLS-key requests and responses.

#include "coprocessor_payloads.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace coprocessor;

TEST(CoprocessorPayloads, InputReports) {
    struct Case {
        const char* name;
        InputReport report;
        InputReport bytes;
    };
    // Byte 0 tells the kind of report: 0 button, 1 switch, 2 encoder. A button puts its number in
    // byte 2 and 0 for pressed or 1 for released in byte 3. The encoder's step is a signed 16-bit
    // number, low byte first, so 300 (0x012C) gives 0x2C, 0x01 and -1 gives 0xFF, 0xFF.
    const Case cases[] = {
        {"ok pressed", button_report(0, true), {0, 0, 0, 0}},
        {"start released", button_report(2, false), {0, 0, 2, 1}},
        {"switch at settings", switch_report(4), {1, 0, 4, 0}},
        {"encoder up", encoder_report(1), {2, 0, 0x01, 0x00}},
        {"encoder down", encoder_report(-1), {2, 0, 0xFF, 0xFF}},
        {"encoder 300 up", encoder_report(300), {2, 0, 0x2C, 0x01}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.report, c.bytes) << c.name;
    }
}

TEST(CoprocessorPayloads, StatusLightsCommands) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool valid;
        LightsCommand command;
    };
    // The wire order is id, value, blue, green, red, alpha, while the expected commands list id,
    // preset, brightness, red, green, blue, alpha. Id 0 reads the value as a preset and id 1 as a
    // brightness; the field that does not apply stays 0. Preset 4 and brightness 100 pass, one
    // more of either is refused, and so is a length other than six.
    const Case cases[] = {
        {"static red", {0, 1, 0x00, 0x00, 0xFF, 0xFF}, true, {0, 1, 0, 0xFF, 0x00, 0x00, 0xFF}},
        {"blink, colour bytes blue first", {0, 4, 1, 2, 3, 4}, true, {0, 4, 0, 3, 2, 1, 4}},
        {"brightness 100", {1, 100, 0, 0, 0, 0}, true, {1, 0, 100, 0, 0, 0, 0}},
        // The colour of a brightness command is not read.
        {"brightness 0 with padding", {1, 0, 9, 9, 9, 9}, true, {1, 0, 0, 0, 0, 0, 0}},
        {"brightness 101", {1, 101, 0, 0, 0, 0}, false, {}},
        {"preset 5", {0, 5, 0, 0, 0, 0}, false, {}},
        {"unknown id", {2, 0, 0, 0, 0, 0}, false, {}},
        {"five bytes", {0, 1, 0, 0, 0xFF}, false, {}},
        {"seven bytes", {0, 1, 0, 0, 0xFF, 0xFF, 0}, false, {}},
        {"empty", {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto command = decode_lights_command(c.bytes);
        ASSERT_EQ(command.has_value(), c.valid);
        // A refused command is an empty optional, so its fields must not be read.
        if (!c.valid) {
            continue;
        }
        EXPECT_EQ(command->id, c.command.id);
        EXPECT_EQ(command->preset, c.command.preset);
        EXPECT_EQ(command->brightness, c.command.brightness);
        EXPECT_EQ(command->red, c.command.red);
        EXPECT_EQ(command->green, c.command.green);
        EXPECT_EQ(command->blue, c.command.blue);
        EXPECT_EQ(command->alpha, c.command.alpha);
    }
}

TEST(CoprocessorPayloads, InformationItems) {
    // An item is two text fields of 129 bytes and a flag: the key starts at 0, the value at 129
    // and the flag is byte 258.
    const InfoItem item = info_item("sl_wifi_mac", "02:00:00:00:00:01", true);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.data())), "sl_wifi_mac");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(item.data() + 129)), "02:00:00:00:00:01");
    EXPECT_EQ(item[258], 1);
    EXPECT_EQ(info_item("k", "v", false)[258], 0);

    // Texts are cut to 128 bytes, so the field keeps its NUL.
    const InfoItem cut = info_item(std::string(200, 'k'), std::string(129, 'v'), false);
    // Both cuts end in a NUL at the field's last byte: 128 for the key and 129 + 128 = 257 for the
    // value. A missing NUL would let this string run on into the next field.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cut.data())), std::string(128, 'k'));
    EXPECT_EQ(cut[128], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cut.data() + 129)), std::string(128, 'v'));
    EXPECT_EQ(cut[257], 0);

    // The seventh value and then the sixth open the text in hex, without padding: 1 and 7 give
    // "17", 0xa and 0x1b give "a1b". The rest does not follow the input order: 5 is the third
    // value but comes fourth after the first dot, and 3 comes last.
    EXPECT_EQ(format_nwp_version({2, 9, 5, 3, 0, 7, 1, 0}), "17.2.9.0.5.0.3");
    EXPECT_EQ(format_nwp_version({1, 0, 0, 0, 0, 0x1b, 0xa, 0}), "a1b.1.0.0.0.0.0");
}

TEST(CoprocessorPayloads, ShellMessages) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool valid;
        ShellType type;
        std::string text;
    };
    // The top two bits of the first byte are the type (0 spawn, 1 disconnect, 2 data) and the low
    // six the text's length. 0x82 is therefore data of 2 bytes, and 0x8A promises 10 bytes where
    // only 2 follow. The length must match exactly, must be 0 for spawn and disconnect, and must
    // not be 0 for data. The type in the refused rows is a filler that is not compared.
    const Case cases[] = {
        {"spawn", {0x00}, true, ShellType::Spawn, ""},
        {"disconnect", {0x40}, true, ShellType::Disconnect, ""},
        {"data of 2", {0x82, 'h', 'i'}, true, ShellType::Data, "hi"},
        {"data of 63", [] {
             // This is the longest message: one leading byte and 63 text bytes, the most six bits
             // can count. 0xBF is 0x80 | 63.
             std::vector<uint8_t> b(64, 'x');
             b[0] = 0xBF;
             return b;
         }(), true, ShellType::Data, std::string(63, 'x')},
        {"empty", {}, false, ShellType::Data, ""},
        {"data shorter than its byte", {0x8A, 'a', 'b'}, false, ShellType::Data, ""},
        {"data longer than its byte", {0x81, 'a', 'b'}, false, ShellType::Data, ""},
        {"data of 0", {0x80}, false, ShellType::Data, ""},
        {"type 3", {0xC1, 'a'}, false, ShellType::Data, ""},
        {"spawn with payload", {0x01, 'a'}, false, ShellType::Data, ""},
        {"disconnect with payload", {0x41, 'a'}, false, ShellType::Data, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto message = decode_shell_message(c.bytes);
        ASSERT_EQ(message.has_value(), c.valid);
        if (c.valid) {
            EXPECT_EQ(message->type, c.type);
            EXPECT_EQ(std::string(message->text.begin(), message->text.end()), c.text);
        }
    }
    const std::string text = "hello";
    EXPECT_EQ(shell_data({reinterpret_cast<const uint8_t*>(text.data()), text.size()}),
              (std::vector<uint8_t>{0x85, 'h', 'e', 'l', 'l', 'o'}));
    // One message holds at most 63 text bytes, so 37 of these 100 are left out. A caller with more
    // text has to split it before calling shell_data.
    const std::vector<uint8_t> long_text(100, 'y');
    const std::vector<uint8_t> cut = shell_data(long_text);
    EXPECT_EQ(cut.size(), 64u);
    EXPECT_EQ(cut[0], 0xBF);
}

TEST(CoprocessorPayloads, CryptoBackupMessages) {
    BackupMessage message;
    message.cmd = static_cast<uint32_t>(BackupCmd::Write);
    message.address = 0x1200;
    message.data_size = 512;
    message.data.fill(0xA5);
    // The message is three 32-bit numbers, low byte first, and then 512 data bytes: 12 + 512 = 524
    // in all, with the last data byte at 523. Address 0x1200 becomes 00 12 00 00 and size 512
    // (0x0200) becomes 00 02 00 00.
    const BackupBytes bytes = encode_backup_message(message);
    EXPECT_EQ((std::vector<uint8_t>(bytes.begin(), bytes.begin() + 12)),
              (std::vector<uint8_t>{1, 0, 0, 0, 0x00, 0x12, 0, 0, 0x00, 0x02, 0, 0}));
    EXPECT_EQ(bytes[12], 0xA5);
    EXPECT_EQ(bytes[523], 0xA5);

    const auto decoded = decode_backup_message(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->cmd, message.cmd);
    EXPECT_EQ(decoded->address, message.address);
    EXPECT_EQ(decoded->data_size, message.data_size);
    EXPECT_EQ(decoded->data, message.data);

    // One byte less or more than 524 is refused, even if the header could still be read.
    EXPECT_FALSE(decode_backup_message(std::vector<uint8_t>(523)).has_value());
    EXPECT_FALSE(decode_backup_message(std::vector<uint8_t>(525)).has_value());
}

TEST(CoprocessorPayloads, TlsRequestsAndResponses) {
    // A request has the type at 0, the id at 2, the key id at 4, 800 message bytes from 8 to 807
    // and the message length at 808. Numbers are low byte first, so 0x20, 0x03 is 0x0320 = 800.
    // The marks 'm' and 'z' on the first and last message bytes show a shifted area at once.
    std::vector<uint8_t> request(812, 0);
    request[0] = kTlsSignMessage;
    request[2] = 0x34;
    request[3] = 0x12;
    request[4] = kTlsKeyDevice;
    request[8] = 'm';
    request[807] = 'z';
    request[808] = 0x20;
    request[809] = 0x03;
    const auto decoded = decode_tls_request(request);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->type, kTlsSignMessage);
    EXPECT_EQ(decoded->id, 0x1234);
    EXPECT_EQ(decoded->key_id, kTlsKeyDevice);
    EXPECT_EQ(decoded->message_area.size(), 800u);
    EXPECT_EQ(decoded->message_area.front(), 'm');
    EXPECT_EQ(decoded->message_area.back(), 'z');
    EXPECT_EQ(decoded->message_length, 800u);
    EXPECT_FALSE(decode_tls_request(std::vector<uint8_t>(811)).has_value());
    EXPECT_FALSE(decode_tls_request(std::vector<uint8_t>(813)).has_value());

    // A certificate response has the type, the status, the id in two bytes, 800 certificate bytes
    // from 4 and the length at 804. The 500 bytes here end at 503, the remaining area stays zero,
    // and 500 (0x01F4) is stored as F4 01 00 00.
    TlsResponse certificate = tls_response(kTlsGetCertificate, kTlsStatusOk, 0xBEEF);
    const std::vector<uint8_t> der(500, 0x30);
    tls_set_certificate(certificate, der, 500);
    EXPECT_EQ((std::vector<uint8_t>(certificate.begin(), certificate.begin() + 4)),
              (std::vector<uint8_t>{0, 0, 0xEF, 0xBE}));
    EXPECT_EQ(certificate[4], 0x30);
    EXPECT_EQ(certificate[503], 0x30);
    EXPECT_EQ(certificate[504], 0);
    EXPECT_EQ((std::vector<uint8_t>(certificate.begin() + 804, certificate.end())), (std::vector<uint8_t>{0xF4, 1, 0, 0}));

    TlsResponse signature = tls_response(kTlsSignMessage, kTlsStatusInternal, 7);
    // The signature's length is stored as passed, not counted from the bytes: 0xFFFF stands at 84
    // beside 72 bytes that fill 4 to 75. Setting the signature leaves the status in byte 1 alone.
    tls_set_signature(signature, std::vector<uint8_t>(72, 0x02), 0xFFFF);
    EXPECT_EQ(signature[1], kTlsStatusInternal);
    EXPECT_EQ(signature[75], 0x02);
    EXPECT_EQ(signature[76], 0);
    EXPECT_EQ((std::vector<uint8_t>(signature.begin() + 84, signature.begin() + 88)),
              (std::vector<uint8_t>{0xFF, 0xFF, 0, 0}));
}

} // namespace
