#pragma once

// Keys of the shell and the parser that turns the bytes of a VT100/xterm terminal into them.
// Internal to the command-line module; pure, one parser per shell, no locking.
//
// Key codes above 127 come only from escape sequences: bytes above 127 are UTF-8 text, handed
// on one whole character at a time (malformed or incomplete characters are dropped). Every
// complete escape sequence is consumed whole, also the ones the parser does not know.

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    CliModKeyNo = 0,
    CliModKeyAlt = 2,
    CliModKeyCtrl = 4,
    CliModKeyMeta = 8,
} CliModKey;

/** ASCII control codes and printable characters as themselves; 128 and up for the keys that
 * come as escape sequences. */
typedef enum {
    CliKeyUnrecognized = 0,
    CliKeySOH = 1,
    CliKeyETX = 3,
    CliKeyEOT = 4,
    CliKeyBell = 7,
    CliKeyBackspace = 8,
    CliKeyTab = 9,
    CliKeyLF = 10,
    CliKeyFF = 12,
    CliKeyCR = 13,
    CliKeyETB = 23,
    CliKeyEsc = 27,
    CliKeyUS = 31,
    CliKeySpace = 32,
    CliKeyDEL = 127,
    CliKeySpecial = 128,
    CliKeyLeft = 129,
    CliKeyRight = 130,
    CliKeyUp = 131,
    CliKeyDown = 132,
    CliKeyHome = 133,
    CliKeyEnd = 134,
    CliKeyDelete = 135,
} CliKey;

typedef struct {
    CliModKey modifiers;
    CliKey key;
} CliKeyCombo;

typedef enum {
    CliAnsiParserStateInitial = 0,
    CliAnsiParserStateEscape = 1,
    CliAnsiParserStateEscapeBrace = 2,
    CliAnsiParserStateEscapeBraceOne = 3,
    CliAnsiParserStateEscapeBraceOneSemicolon = 4,
    CliAnsiParserStateEscapeBraceOneSemicolonModifiers = 5,
    /** Inside a control sequence ("ESC [") whose parameters the parser does not use: everything
     * up to its final byte is consumed. */
    CliAnsiParserStateEscapeBraceParameters = 6,
    /** After "ESC O" (keys in application mode): one final letter follows. */
    CliAnsiParserStateEscapeO = 7,
    /** Inside a UTF-8 character, waiting for its continuation bytes. */
    CliAnsiParserStateUtf8 = 8,
} CliAnsiParserState;

/** Longest UTF-8 character, in bytes. */
#define CLI_ANSI_UTF8_MAX 4

typedef struct {
    CliAnsiParserState state;
    CliModKey modifiers;
    /** The parameter of "ESC [ n ~" read so far. */
    uint32_t parameter;
    bool parameter_valid;
    /** The UTF-8 character being collected. */
    char utf8[CLI_ANSI_UTF8_MAX];
    uint8_t utf8_size;
    uint8_t utf8_expected;
} CliAnsiParser;

typedef struct {
    bool is_done;
    /** The key; CliKeyUnrecognized when `text` holds a character instead. */
    CliKeyCombo result;
    /** One printable non-ASCII character as UTF-8 (`text_size` bytes, 0 for a key). */
    char text[CLI_ANSI_UTF8_MAX];
    uint8_t text_size;
} CliAnsiParserResult;

/** A parser in the Initial state. */
void cli_ansi_parser_init(CliAnsiParser* parser);
/** Feeds one byte; `is_done` with the key once a sequence is complete. */
CliAnsiParserResult cli_ansi_parser_feed(CliAnsiParser* parser, char byte);
/** No byte came for a while: back to Initial; a lone ESC becomes the key Esc, any other partial
 * sequence is dropped. */
CliAnsiParserResult cli_ansi_parser_feed_timeout(CliAnsiParser* parser);

#ifdef __cplusplus
}
#endif
