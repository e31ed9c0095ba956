// The terminal parser: byte sequences to keys, and what a pause in the middle of one does.

#include <cli_ansi.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A key, or (key 0 with text) one character of text.
struct Key {
    CliModKey modifiers;
    int key;
    std::string text;
    // Compares all three fields, so a character of text and an unrecognized key differ by their
    // text even though the key code is the same.
    bool operator==(const Key&) const = default;
};

// Lets GoogleTest print the keys readably when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Key& key) {
    return out << "{mod " << key.modifiers << ", key " << key.key << ", text \"" << key.text << "\"}";
}

// The expected result for one non-ASCII character: no modifier, the unrecognized key code, and the
// character's bytes.
Key text(const char* utf8) {
    return {CliModKeyNo, CliKeyUnrecognized, utf8};
}

// Copies the text by its size, without relying on a terminating zero; a key without text gives an
// empty string and so equals an expectation that leaves `text` out.
Key of(const CliAnsiParserResult& result) {
    return {result.result.modifiers, result.result.key, std::string(result.text, result.text_size)};
}

// Feeds `bytes`; the keys finished on the way, then, with `pause`, the one a timeout finishes.
std::vector<Key> parse(const std::string& bytes, bool pause = false) {
    // A fresh parser for each call, so no state leaks from one case into the next.
    CliAnsiParser parser;
    cli_ansi_parser_init(&parser);
    std::vector<Key> keys;
    for(char byte : bytes) {
        // Most sequences need several bytes, and a result counts only once `is_done` is set. A
        // sequence still unfinished at the end adds no key.
        const CliAnsiParserResult result = cli_ansi_parser_feed(&parser, byte);
        if(result.is_done) keys.push_back(of(result));
    }
    if(pause) {
        // Stands for the silence after the last byte. It adds at most one key: a lone escape
        // becomes Esc, while a partial sequence such as "\033[1;" adds none.
        const CliAnsiParserResult result = cli_ansi_parser_feed_timeout(&parser);
        if(result.is_done) keys.push_back(of(result));
    }
    return keys;
}

TEST(CliAnsiParserTest, Sequences) {
    // In an xterm modifier parameter, the value less 1 is a bit set: Shift 1, Alt 2, Ctrl 4, Meta
    // 8. So 5 is Ctrl, 3 is Alt, 9 is Meta, and 6 is Ctrl with Shift, of which Ctrl remains. A
    // trailing "x" in a case shows where the sequence ended: it must come out as a key of its own,
    // with nothing of the sequence spilling out before it as typed characters.
    const struct {
        const char* name;
        std::string bytes;
        // Whether a timeout follows the last byte.
        bool pause;
        // All the keys expected, in order; an empty list means the bytes must produce nothing.
        std::vector<Key> keys;
    } cases[] = {
        {"printable and control", "a\x03\r", false, {{CliModKeyNo, 'a'}, {CliModKeyNo, CliKeyETX}, {CliModKeyNo, CliKeyCR}}},
        {"arrows", "\033[A\033[B\033[C\033[D", false,
            {{CliModKeyNo, CliKeyUp}, {CliModKeyNo, CliKeyDown}, {CliModKeyNo, CliKeyRight}, {CliModKeyNo, CliKeyLeft}}},
        {"home and end", "\033[H\033[F", false, {{CliModKeyNo, CliKeyHome}, {CliModKeyNo, CliKeyEnd}}},
        {"ctrl right", "\033[1;5C", false, {{CliModKeyCtrl, CliKeyRight}}},
        {"alt left", "\033[1;3D", false, {{CliModKeyAlt, CliKeyLeft}}},
        {"meta up", "\033[1;9A", false, {{CliModKeyMeta, CliKeyUp}}},
        {"shift is ignored", "\033[1;2C", false, {{CliModKeyNo, CliKeyRight}}},
        {"ctrl shift keeps ctrl", "\033[1;6D", false, {{CliModKeyCtrl, CliKeyLeft}}},
        {"alt letter", "\033x", false, {{CliModKeyAlt, 'x'}}},
        {"two escapes", "\033\033", false, {{CliModKeyNo, CliKeyEsc}}},
        {"unknown final letter", "\033[Z", false, {{CliModKeyNo, CliKeyUnrecognized}}},
        {"broken modifier sequence", "\033[1x", false, {{CliModKeyNo, CliKeyUnrecognized}}},
        {"lone escape after a pause", "\033", true, {{CliModKeyNo, CliKeyEsc}}},
        {"partial sequence dropped after a pause", "\033[1;", true, {}},
        {"parser starts afresh after a pause", "\033[", true, {}},
        // Sequences with parameters the parser does not use are consumed to their final byte.
        {"delete", "\033[3~", false, {{CliModKeyNo, CliKeyDelete}}},
        {"page up and down", "\033[5~\033[6~", false, {{CliModKeyNo, CliKeyUnrecognized}, {CliModKeyNo, CliKeyUnrecognized}}},
        {"a function key", "\033[15~x", false, {{CliModKeyNo, CliKeyUnrecognized}, {CliModKeyNo, 'x'}}},
        {"ctrl delete", "\033[3;5~", false, {{CliModKeyNo, CliKeyUnrecognized}}},
        {"a private mode sequence", "\033[?25hx", false, {{CliModKeyNo, CliKeyUnrecognized}, {CliModKeyNo, 'x'}}},
        {"a two-digit modifier", "\033[1;10Ax", false, {{CliModKeyNo, CliKeyUnrecognized}, {CliModKeyNo, 'x'}}},
        {"an escape abandons a sequence", "\033[1\033[D", false, {{CliModKeyNo, CliKeyLeft}}},
        {"application mode arrows", "\033OA\033OB\033OC\033OD", false,
            {{CliModKeyNo, CliKeyUp}, {CliModKeyNo, CliKeyDown}, {CliModKeyNo, CliKeyRight}, {CliModKeyNo, CliKeyLeft}}},
        {"application mode home and end", "\033OH\033OF", false, {{CliModKeyNo, CliKeyHome}, {CliModKeyNo, CliKeyEnd}}},
        {"application mode keypad", "\033Op", false, {{CliModKeyNo, CliKeyUnrecognized}}},
        // Bytes above 127 are text, never keys.
        {"utf-8 letters", "\xc3\xa9\xc4\x83\xe2\x82\xac\xf0\x9f\x98\x80", false,
            {text("\xc3\xa9"), text("\xc4\x83"), text("\xe2\x82\xac"), text("\xf0\x9f\x98\x80")}},
        {"bytes that were key codes", "\x81\x82\x83\x84\x85\x86", false, {}},
        {"a broken character gives way to the next byte", "\xc4x\xe2\x82y", false, {{CliModKeyNo, 'x'}, {CliModKeyNo, 'y'}}},
        {"overlong, surrogate, beyond the last code point, C1 control", "\xc0\xaf\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80\xc2\x85", false, {}},
        {"impossible bytes", "\xfe\xff\xf8", false, {}},
        {"alt with a non-ASCII character", "\033\xc3\xa9x", false, {{CliModKeyNo, CliKeyUnrecognized}, {CliModKeyNo, 'x'}}},
        {"a pause inside a character drops it", "\xe2\x82", true, {}},
    };
    for(const auto& c : cases) {
        // Adds the case's name to a failure message, as all cases share the one check below.
        SCOPED_TRACE(c.name);
        // EXPECT rather than ASSERT, so one failing case does not keep the rest from running.
        EXPECT_EQ(parse(c.bytes, c.pause), c.keys);
    }
}

// The table can only show that a pause yields no key; this test feeds one more byte to show that
// the state was dropped too.
TEST(CliAnsiParserTest, PauseResetsState) {
    CliAnsiParser parser;
    cli_ansi_parser_init(&parser);
    cli_ansi_parser_feed(&parser, '\033');
    cli_ansi_parser_feed(&parser, '[');
    cli_ansi_parser_feed_timeout(&parser);
    // Had the parser kept the "\033[" from before the pause, this byte would complete the Left
    // arrow instead of being a plain letter.
    const CliAnsiParserResult result = cli_ansi_parser_feed(&parser, 'D');
    // Stops here on failure, because the fields below mean something only in a finished result.
    ASSERT_TRUE(result.is_done);
    EXPECT_EQ(result.result.key, 'D');
    EXPECT_EQ(result.result.modifiers, CliModKeyNo);
}

} // namespace
