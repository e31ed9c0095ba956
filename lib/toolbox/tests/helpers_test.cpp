// The small helpers: table lookups, hex text, colours, grey packing and the low-pass filter.

#include <toolbox/ascii_case.h>
#include <toolbox/color.h>
#include <toolbox/dsp.h>
#include <toolbox/hex.h>
#include <toolbox/value_index.h>

#include <toolbox/text_private.h>

#include <core/check.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

using toolbox::Text;

TEST(AsciiCase, TokensCompareWithoutCase) {
    struct Case {
        std::string_view a;
        std::string_view b;
        bool equal;
    };
    // '[' (0x5B) and '{' (0x7B) are 0x20 apart, just like 'A' and 'a', and so are 0xC4 and 0xE4.
    // Setting that bit in every byte would wrongly make both pairs equal. "upgrade" against
    // "upgradeX" shows that a common start is not enough.
    const Case cases[] = {
        {"100-continue", "100-continue", true},
        {"100-Continue", "100-CONTINUE", true},
        {"upgrade", "upgradeX", false},
        {"", "", true},
        {"a", "", false},
        {"[", "{", false}, // not letters: ASCII's case offset must not apply
        {"\xc4", "\xe4", false}, // non-ASCII bytes compare as they are
    };
    for(const Case& c : cases) {
        EXPECT_EQ(toolbox::ascii_iequal(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
}

TEST(ValueIndex, LookupAndMapping) {
    // The null entry has to be stepped over and still counts as a position: "low" is found at 2.
    const char* const names[] = {"off", nullptr, "low", "high", "low"};
    const char* const shown[] = {"Off", "-", "Low", "High", "Low again"};
    struct Case {
        const char* value;
        size_t index;
        const char* mapped;
    };
    // A value that isn't found gives index 0, the same as a match on the first entry, so the first
    // entry serves as the default and the caller can't tell the two apart.
    const Case cases[] = {
        {"off", 0, "Off"},
        {"low", 2, "Low"}, // the first of two equal entries
        {"high", 3, "High"},
        {"unknown", 0, "Off"},
        {"", 0, "Off"},
        {"Low", 0, "Off"}, // case matters
    };
    for(const Case& c : cases) {
        EXPECT_EQ(value_index_string(c.value, names, std::size(names)), c.index) << c.value;
        EXPECT_STREQ(value_index_map_string(names, shown, std::size(names), c.value), c.mapped) << c.value;
    }
    // Only the first `count` entries are searched.
    EXPECT_EQ(value_index_string("high", names, 3), 0u);
}

TEST(Hex, BytesAsText) {
    // The old text has to vanish: the result replaces the string and is not appended.
    Text out("previous");
    const uint8_t bytes[] = {0x00, 0xAB, 0x7F, 0x10};
    // Two lower-case digits per byte with the leading zero kept, so 0x00 gives "00" and 0xAB gives
    // "ab".
    hex_bytes_to_string(bytes, 2, *out);
    EXPECT_EQ(out.str(), "00ab");
    hex_bytes_to_string(bytes, 4, *out);
    EXPECT_EQ(out.str(), "00ab7f10");
    // With a count of 0 the pointer may be null, and the string is still cleared.
    hex_bytes_to_string(nullptr, 0, *out);
    EXPECT_EQ(out.str(), "");
}

// Holds expected values in the order red, green, blue, alpha, which is not the order of Color's
// own fields.
struct Rgba {
    uint8_t r, g, b, a;
};

void expect_color(const Color& color, const Rgba& expected, const char* what) {
    EXPECT_EQ(color.r, expected.r) << what;
    EXPECT_EQ(color.g, expected.g) << what;
    EXPECT_EQ(color.b, expected.b) << what;
    EXPECT_EQ(color.a, expected.a) << what;
}

TEST(Color, NumbersAndMemoryOrder) {
    // Six digits carry no alpha, so it is filled in as 0xFF.
    expect_color(color_hex_to_rgb(0x123456), {0x12, 0x34, 0x56, 0xFF}, "hex");
    expect_color(color_hex_to_rgb(0xFFFFFF), {0xFF, 0xFF, 0xFF, 0xFF}, "white");
    expect_color(color_hexa_to_rgb(0x12345678), {0x12, 0x34, 0x56, 0x78}, "hexa");

    // As a little-endian word a Color reads 0xAARRGGBB.
    const Color color = color_hexa_to_rgb(0x11223344);
    uint32_t word = 0;
    static_assert(sizeof(Color) == sizeof(word));
    std::memcpy(&word, &color, sizeof(word));
    // From the lowest address the bytes are blue 0x33, green 0x22, red 0x11 and alpha 0x44, which
    // a little-endian word shows as 0x44112233.
    EXPECT_EQ(word, 0x44112233u);
}

TEST(Color, ParseHexaString) {
    struct Case {
        const char* text;
        bool ok;
        Rgba expected;
    };
    // A text must have nine characters, so seven and eleven are both refused. "#-1000000" has nine
    // but starts with a sign, which is not a digit. In "#F0zzzzzz" the number read is just 0xF0,
    // which lands in the lowest byte, the alpha.
    const Case cases[] = {
        {"#FF000080", true, {255, 0, 0, 128}},
        {"#00ff00ff", true, {0, 255, 0, 255}},
        // The first character is not examined.
        {"xFF000080", true, {255, 0, 0, 128}},
        // The number ends at the first non-digit: only a leading digit is needed.
        {"#F0zzzzzz", true, {0, 0, 0, 0xF0}},
        {"#FF0000", false, {}},
        {"#FF00008000", false, {}},
        {"", false, {}},
        {"#zzzzzzzz", false, {}},
        {"#-1000000", false, {}},
    };
    for(const Case& c : cases) {
        Color color = {1, 2, 3, 4};
        EXPECT_EQ(color_parse_hexa_string(c.text, &color), c.ok) << c.text;
        // On failure the colour must keep what it held. {1, 2, 3, 4} fills blue, green, red, alpha
        // in that order, so read as red, green, blue, alpha it is {3, 2, 1, 4}.
        expect_color(color, c.ok ? c.expected : Rgba{3, 2, 1, 4}, c.text);
    }
}

TEST(Color, GreyPairsPackLowNibbleFirst) {
    const uint8_t src[] = {0x1F, 0x2E, 0xF0, 0x0F, 0xAB};
    std::array<uint8_t, 3> dst = {0xEE, 0xEE, 0xEE};
    // The high four bits of each value are kept: 0x1F and 0x2E give 1 and 2, packed as 0x21, and
    // 0xF0 and 0x0F give 0xF and 0, packed as 0x0F.
    color_buf_l8_to_l4(dst.data(), src, sizeof(src));
    // The odd last value is dropped and its byte left alone.
    EXPECT_EQ(dst, (std::array<uint8_t, 3>{0x21, 0x0F, 0xEE}));
}

TEST(Dsp, LowPass) {
    // The last argument is the share of the previous value that stays: 10 * 0.1 + 0 * 0.9 = 1. At
    // 0 the result is the input, at 1 the previous value.
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 0.0f, 0.9f), 1.0f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 4.0f, 0.0f), 10.0f);
    EXPECT_FLOAT_EQ(dsp_low_pass(10.0f, 4.0f, 1.0f), 4.0f);
    // Repeated steps converge on a constant input.
    float value = 0.0f;
    // The distance to 5 shrinks to 0.9 of itself each step, so 200 steps leave far less than the
    // tolerance of 0.001.
    for(int i = 0; i < 200; i++) {
        value = dsp_low_pass(5.0f, value, 0.9f);
    }
    EXPECT_NEAR(value, 5.0f, 1e-3f);
}

TEST(HelpersDeathTest, MisuseIsACheck) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto crashed = ::testing::ExitedWithCode(VEXO_CRASH_EXIT_STATUS);
    // 0x1000000 is the first value that no longer fits in six hex digits.
    EXPECT_EXIT(color_hex_to_rgb(0x1000000), crashed, "vexo_check failed");
    EXPECT_EXIT(value_index_string(nullptr, nullptr, 0), crashed, "vexo_check failed");
    Color color;
    EXPECT_EXIT(color_parse_hexa_string(nullptr, &color), crashed, "vexo_check failed");
}

} // namespace
