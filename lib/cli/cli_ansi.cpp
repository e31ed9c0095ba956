#include "cli_ansi.h"

namespace {

constexpr char kEsc = 0x1b;

CliAnsiParserResult done(CliAnsiParser* parser, CliKey key, CliModKey modifiers) {
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
    return {true, {modifiers, key}};
}

constexpr CliAnsiParserResult kNotYet = {false, {CliModKeyNo, CliKeyUnrecognized}};

CliKey key_of_final_letter(char letter) {
    switch(letter) {
    case 'A': return CliKeyUp;
    case 'B': return CliKeyDown;
    case 'C': return CliKeyRight;
    case 'D': return CliKeyLeft;
    case 'F': return CliKeyEnd;
    case 'H': return CliKeyHome;
    default: return CliKeyUnrecognized;
    }
}

} // namespace

extern "C" {

void cli_ansi_parser_init(CliAnsiParser* parser) {
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char byte) {
    switch(parser->state) {
    case CliAnsiParserStateInitial:
        if(byte == kEsc) {
            parser->state = CliAnsiParserStateEscape;
            return kNotYet;
        }
        return done(parser, static_cast<CliKey>(static_cast<uint8_t>(byte)), CliModKeyNo);
    case CliAnsiParserStateEscape:
        if(byte == kEsc) return done(parser, CliKeyEsc, CliModKeyNo);
        if(byte == '[') {
            parser->state = CliAnsiParserStateEscapeBrace;
            return kNotYet;
        }
        return done(parser, static_cast<CliKey>(static_cast<uint8_t>(byte)), CliModKeyAlt);
    case CliAnsiParserStateEscapeBrace:
        if(byte == '1') {
            parser->state = CliAnsiParserStateEscapeBraceOne;
            return kNotYet;
        }
        return done(parser, key_of_final_letter(byte), CliModKeyNo);
    case CliAnsiParserStateEscapeBraceOne:
        if(byte == ';') {
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolon;
            return kNotYet;
        }
        return done(parser, CliKeyUnrecognized, CliModKeyNo);
    case CliAnsiParserStateEscapeBraceOneSemicolon:
        // xterm sends 1 + a bit mask (Shift 1, Alt 2, Ctrl 4, Meta 8); Shift is ignored.
        if(byte >= '1' && byte <= '9') {
            parser->modifiers = static_cast<CliModKey>((byte - '1') & ~1);
            parser->state = CliAnsiParserStateEscapeBraceOneSemicolonModifiers;
            return kNotYet;
        }
        return done(parser, CliKeyUnrecognized, CliModKeyNo);
    case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
        return done(parser, key_of_final_letter(byte), parser->modifiers);
    }
    return done(parser, CliKeyUnrecognized, CliModKeyNo);
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    const bool lone_escape = parser->state == CliAnsiParserStateEscape;
    cli_ansi_parser_init(parser);
    if(lone_escape) return {true, {CliModKeyNo, CliKeyEsc}};
    return kNotYet;
}

} // extern "C"
