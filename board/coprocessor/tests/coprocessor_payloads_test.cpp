// The co-processor's input reports and status-lights commands, byte by byte.

#include "coprocessor_payloads.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace coprocessor;

TEST(CoprocessorPayloads, InputReports) {
    struct Case {
        const char* name;
        InputReport report;
        InputReport bytes;
    };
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

} // namespace
