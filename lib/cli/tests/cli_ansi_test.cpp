// The terminal parser: byte sequences to keys, and what a pause in the middle of one does.

#include <cli_ansi.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Key {
    CliModKey modifiers;
    int key;
    bool operator==(const Key&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Key& key) {
    return out << "{mod " << key.modifiers << ", key " << key.key << "}";
}

// Feeds `bytes`; the keys finished on the way, then, with `pause`, the one a timeout finishes.
std::vector<Key> parse(const std::string& bytes, bool pause = false) {
    CliAnsiParser parser;
    cli_ansi_parser_init(&parser);
    std::vector<Key> keys;
    for(char byte : bytes) {
        const CliAnsiParserResult result = cli_ansi_parser_feed(&parser, byte);
        if(result.is_done) keys.push_back({result.result.modifiers, result.result.key});
    }
    if(pause) {
        const CliAnsiParserResult result = cli_ansi_parser_feed_timeout(&parser);
        if(result.is_done) keys.push_back({result.result.modifiers, result.result.key});
    }
    return keys;
}

TEST(CliAnsiParserTest, Sequences) {
    const struct {
        const char* name;
        std::string bytes;
        bool pause;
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
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.bytes, c.pause), c.keys);
    }
}

TEST(CliAnsiParserTest, PauseResetsState) {
    CliAnsiParser parser;
    cli_ansi_parser_init(&parser);
    cli_ansi_parser_feed(&parser, '\033');
    cli_ansi_parser_feed(&parser, '[');
    cli_ansi_parser_feed_timeout(&parser);
    const CliAnsiParserResult result = cli_ansi_parser_feed(&parser, 'D');
    ASSERT_TRUE(result.is_done);
    EXPECT_EQ(result.result.key, 'D');
    EXPECT_EQ(result.result.modifiers, CliModKeyNo);
}

} // namespace
