#include "cli_ansi.h"

#include <cstring>

namespace {

constexpr char kEsc = 0x1b;

CliAnsiParserResult done(CliAnsiParser* parser, CliKey key, CliModKey modifiers) {
    cli_ansi_parser_init(parser);
    return {true, {modifiers, key}, {}, 0};
}

constexpr CliAnsiParserResult kNotYet = {false, {CliModKeyNo, CliKeyUnrecognized}, {}, 0};

CliAnsiParserResult not_yet(CliAnsiParser* parser, CliAnsiParserState state) {
    parser->state = state;
    return kNotYet;
}

CliKey key_of_final_letter(uint8_t letter) {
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

// The keys that come as "ESC [ n ~".
CliKey key_of_tilde(uint32_t parameter) {
    return parameter == 3 ? CliKeyDelete : CliKeyUnrecognized;
}

// The byte classes of a control sequence: parameters, intermediates, and the final byte that
// ends it.
bool is_parameter(uint8_t byte) {
    return byte >= 0x30 && byte <= 0x3f;
}
bool is_intermediate(uint8_t byte) {
    return byte >= 0x20 && byte <= 0x2f;
}
bool is_final(uint8_t byte) {
    return byte >= 0x40 && byte <= 0x7e;
}
bool is_digit(uint8_t byte) {
    return byte >= '0' && byte <= '9';
}

// A control sequence whose parameters the parser does not use: consumed up to its final byte.
CliAnsiParserResult skip_parameters(CliAnsiParser* parser) {
    parser->parameter_valid = false;
    return not_yet(parser, CliAnsiParserStateEscapeBraceParameters);
}

// Lead byte: how many bytes the character has, 0 for a byte that cannot start one.
uint8_t utf8_length(uint8_t lead) {
    if(lead >= 0xc2 && lead <= 0xdf) return 2;
    if(lead >= 0xe0 && lead <= 0xef) return 3;
    if(lead >= 0xf0 && lead <= 0xf4) return 4;
    return 0;
}

// A complete character that is printable text: no overlong form, no surrogate, nothing beyond
// the last code point, and none of the C1 control codes.
bool utf8_is_printable(const char* bytes, uint8_t size) {
    static constexpr uint32_t kLeadMask[] = {0, 0, 0x1f, 0x0f, 0x07};
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t code = static_cast<uint8_t>(bytes[0]) & kLeadMask[size];
    for(uint8_t i = 1; i < size; i++) code = (code << 6) | (static_cast<uint8_t>(bytes[i]) & 0x3f);
    if(code < kSmallest[size] || code > 0x10ffff) return false;
    if(code >= 0xd800 && code <= 0xdfff) return false;
    return code > 0x9f;
}

CliAnsiParserResult feed_initial(CliAnsiParser* parser, uint8_t byte) {
    if(byte == kEsc) return not_yet(parser, CliAnsiParserStateEscape);
    if(byte < 0x80) return done(parser, static_cast<CliKey>(byte), CliModKeyNo);
    const uint8_t length = utf8_length(byte);
    if(length == 0) return kNotYet; // a stray or impossible byte
    parser->utf8[0] = static_cast<char>(byte);
    parser->utf8_size = 1;
    parser->utf8_expected = length;
    return not_yet(parser, CliAnsiParserStateUtf8);
}

CliAnsiParserResult feed_utf8(CliAnsiParser* parser, uint8_t byte) {
    if((byte & 0xc0) != 0x80) {
        // The character broke off: it is dropped, and this byte starts afresh.
        cli_ansi_parser_init(parser);
        return feed_initial(parser, byte);
    }
    parser->utf8[parser->utf8_size++] = static_cast<char>(byte);
    if(parser->utf8_size < parser->utf8_expected) return kNotYet;
    CliAnsiParserResult result = kNotYet;
    if(utf8_is_printable(parser->utf8, parser->utf8_size)) {
        result.is_done = true;
        std::memcpy(result.text, parser->utf8, parser->utf8_size);
        result.text_size = parser->utf8_size;
    }
    cli_ansi_parser_init(parser);
    return result;
}

} // namespace

extern "C" {

void cli_ansi_parser_init(CliAnsiParser* parser) {
    std::memset(parser, 0, sizeof(*parser));
    parser->state = CliAnsiParserStateInitial;
    parser->modifiers = CliModKeyNo;
}

CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char input) {
    const auto byte = static_cast<uint8_t>(input);
    switch(parser->state) {
    case CliAnsiParserStateInitial:
        return feed_initial(parser, byte);
    case CliAnsiParserStateUtf8:
        return feed_utf8(parser, byte);
    case CliAnsiParserStateEscape:
        if(byte == kEsc) return done(parser, CliKeyEsc, CliModKeyNo);
        if(byte == '[') {
            parser->parameter = 0;
            parser->parameter_valid = false;
            return not_yet(parser, CliAnsiParserStateEscapeBrace);
        }
        if(byte == 'O') return not_yet(parser, CliAnsiParserStateEscapeO);
        // Alt with a non-ASCII character is no key; its continuation bytes are dropped as strays.
        if(byte >= 0x80) return done(parser, CliKeyUnrecognized, CliModKeyNo);
        return done(parser, static_cast<CliKey>(byte), CliModKeyAlt);
    default:
        break;
    }

    // Inside a control sequence: an ESC abandons it and starts the next one.
    if(byte == kEsc) {
        cli_ansi_parser_init(parser);
        return not_yet(parser, CliAnsiParserStateEscape);
    }
    switch(parser->state) {
    case CliAnsiParserStateEscapeBrace:
        if(byte == '1') {
            parser->parameter = 1;
            parser->parameter_valid = true;
            return not_yet(parser, CliAnsiParserStateEscapeBraceOne);
        }
        if(is_digit(byte)) {
            parser->parameter = byte - '0';
            parser->parameter_valid = true;
            return not_yet(parser, CliAnsiParserStateEscapeBraceParameters);
        }
        if(is_parameter(byte) || is_intermediate(byte)) return skip_parameters(parser);
        return done(parser, is_final(byte) ? key_of_final_letter(byte) : CliKeyUnrecognized, CliModKeyNo);
    case CliAnsiParserStateEscapeBraceOne:
        if(byte == ';') return not_yet(parser, CliAnsiParserStateEscapeBraceOneSemicolon);
        if(is_digit(byte)) {
            parser->parameter = 10 + (byte - '0');
            return not_yet(parser, CliAnsiParserStateEscapeBraceParameters);
        }
        if(is_parameter(byte) || is_intermediate(byte)) return skip_parameters(parser);
        return done(parser, byte == '~' ? key_of_tilde(1) : CliKeyUnrecognized, CliModKeyNo);
    case CliAnsiParserStateEscapeBraceOneSemicolon:
        // xterm sends 1 + a bit mask (Shift 1, Alt 2, Ctrl 4, Meta 8); Shift is ignored.
        if(byte >= '1' && byte <= '9') {
            parser->modifiers = static_cast<CliModKey>((byte - '1') & ~1);
            return not_yet(parser, CliAnsiParserStateEscapeBraceOneSemicolonModifiers);
        }
        if(is_parameter(byte) || is_intermediate(byte)) return skip_parameters(parser);
        return done(parser, CliKeyUnrecognized, CliModKeyNo);
    case CliAnsiParserStateEscapeBraceOneSemicolonModifiers:
        if(is_parameter(byte) || is_intermediate(byte)) return skip_parameters(parser);
        return done(parser, is_final(byte) ? key_of_final_letter(byte) : CliKeyUnrecognized, parser->modifiers);
    case CliAnsiParserStateEscapeBraceParameters:
        if(is_digit(byte)) {
            // Any number longer than a key's is no key: it only has to stay below overflow.
            if(parser->parameter < 1000) parser->parameter = parser->parameter * 10 + (byte - '0');
            return kNotYet;
        }
        if(is_parameter(byte) || is_intermediate(byte)) return skip_parameters(parser);
        if(byte == '~' && parser->parameter_valid) return done(parser, key_of_tilde(parser->parameter), CliModKeyNo);
        return done(parser, CliKeyUnrecognized, CliModKeyNo);
    case CliAnsiParserStateEscapeO:
        return done(parser, is_final(byte) ? key_of_final_letter(byte) : CliKeyUnrecognized, CliModKeyNo);
    default:
        break;
    }
    return done(parser, CliKeyUnrecognized, CliModKeyNo);
}

CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser) {
    const bool lone_escape = parser->state == CliAnsiParserStateEscape;
    cli_ansi_parser_init(parser);
    if(lone_escape) return {true, {CliModKeyNo, CliKeyEsc}, {}, 0};
    return kNotYet;
}

} // extern "C"
