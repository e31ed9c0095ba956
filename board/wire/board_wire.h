#pragma once

/*
 * Board wire: the envelope format that the firmware's hardware layer and the board process
 * exchange over one Unix stream socket, and its pure encoder and parser.
 *
 * Every envelope is a 4-byte header (kind, unit, payload length little-endian) and a payload
 * whose layout belongs to the kind; README.md beside this file is the protocol description.
 * This module only turns bytes into checked envelopes and back: it owns no socket, no thread and
 * no state beyond the reassembly buffer of a BoardWireReader. Both processes link it; nothing
 * else is shared between them.
 *
 * Every function may be called from any thread; a BoardWireReader belongs to one reader at a
 * time. No function allocates except board_wire_reader_alloc. Plain C interface.
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Protocol version carried in the hello; both sides must carry the same. */
#define BOARD_WIRE_VERSION 1u
/** "KBWR" read as a little-endian word: first bytes of every hello payload. */
#define BOARD_WIRE_HELLO_MAGIC 0x5257424Bu
#define BOARD_WIRE_HEADER_SIZE 4u
/** Largest payload of one envelope; longer data is split over several envelopes. */
#define BOARD_WIRE_MAX_PAYLOAD 8192u
#define BOARD_WIRE_MAX_ENVELOPE (BOARD_WIRE_HEADER_SIZE + BOARD_WIRE_MAX_PAYLOAD)
/** Environment variable through which the board hands the firmware its end of the wire. */
#define BOARD_WIRE_FD_ENV "KORVANE_BOARD_WIRE_FD"
/** Exit status of a firmware that jumped into the chip's system bootloader: it waits for a
 * download the board does not offer, so the board reports it and treats it as stopped. */
#define BOARD_WIRE_EXIT_SYSTEM_BOOTLOADER 71
/** Exit status of a firmware whose wire broke (a malformed envelope or a hello of another
 * version from the board, or the board closing the wire on one of the firmware's): no stream
 * after a violation can be trusted, so the firmware ends rather than run on deaf. */
#define BOARD_WIRE_EXIT_BROKEN 76
/** Environment variable with the board folder's absolute path: the firmware keeps the files of
 * what survives it there (the backup RAM). */
#define BOARD_WIRE_DIR_ENV "KORVANE_BOARD_DIR"

typedef enum {
    BoardWireKindHello = 0x01,
    BoardWireKindSerialData = 0x10,
    BoardWireKindSerialCredit = 0x11,
    BoardWireKindSerialConfig = 0x12,
    BoardWireKindSerialError = 0x13,
    BoardWireKindPinLevel = 0x20,
    BoardWireKindI2cStart = 0x30,
    BoardWireKindI2cWrite = 0x31,
    BoardWireKindI2cRead = 0x32,
    BoardWireKindI2cStop = 0x33,
    BoardWireKindI2cReply = 0x34,
    BoardWireKindSpiData = 0x40,
    BoardWireKindDualSpiData = 0x41,
    BoardWireKindScanState = 0x42,
    BoardWireKindDualSpiRepeat = 0x43,
    BoardWireKindAudioBlock = 0x50,
    BoardWireKindCardCommand = 0x60,
    BoardWireKindCardResponse = 0x61,
    BoardWireKindCardData = 0x62,
    BoardWireKindCardDataPath = 0x63,
    BoardWireKindCardDataEnd = 0x64,
    BoardWireKindPdCc = 0x70,
    BoardWireKindPdMessage = 0x71,
    BoardWireKindPdHardReset = 0x72,
    BoardWireKindPdReceiver = 0x73,
    BoardWireKindClockFault = 0x80,
    BoardWireKindUsbConnect = 0x90,
    BoardWireKindUsbBus = 0x91,
    BoardWireKindUsbSetup = 0x92,
    BoardWireKindUsbReply = 0x93,
} BoardWireKind;

typedef enum {
    BoardWireRoleFirmware = 0,
    BoardWireRoleBoard = 1,
} BoardWireRole;

/** Units of the serial kinds: the microcontroller's serial ports. */
typedef enum {
    BoardWireSerialUsart1 = 0,
    BoardWireSerialUsart2 = 1,
    BoardWireSerialUsart3 = 2,
    BoardWireSerialUart4 = 3,
    BoardWireSerialUart5 = 4,
    BoardWireSerialUsart6 = 5,
    BoardWireSerialCount = 6,
} BoardWireSerial;

/** Line errors a serial receiver sees at one point of the byte stream (bits). */
typedef enum {
    BoardWireSerialErrorFrame = 1,
    BoardWireSerialErrorNoise = 2,
    BoardWireSerialErrorParity = 4,
    BoardWireSerialErrorOverrun = 8,
    BoardWireSerialErrorAll = 15,
} BoardWireSerialError;

typedef enum {
    BoardWireParityNone = 0,
    BoardWireParityEven = 1,
    BoardWireParityOdd = 2,
} BoardWireParity;

typedef enum {
    BoardWireStopBitsHalf = 0,
    BoardWireStopBitsOne = 1,
    BoardWireStopBitsOneAndHalf = 2,
    BoardWireStopBitsTwo = 3,
} BoardWireStopBits;

/** Units of the pin kind: GPIO ports A to J. */
#define BOARD_WIRE_PORT_COUNT 10u
#define BOARD_WIRE_PINS_PER_PORT 16u
/** PinLevel flag: the firmware's input on the pin is off (analog mode), so what the board drives
 * there need not be sent until the firmware turns it on again. */
#define BOARD_WIRE_PIN_INPUT_OFF 1u

/** What one side does to a pin: leave it alone, or drive it low or high. */
typedef enum {
    BoardWireDriveRelease = 0,
    BoardWireDriveLow = 1,
    BoardWireDriveHigh = 2,
} BoardWireDrive;

typedef enum {
    BoardWirePullNone = 0,
    BoardWirePullUp = 1,
    BoardWirePullDown = 2,
} BoardWirePull;

#define BOARD_WIRE_I2C_BUS_COUNT 4u
#define BOARD_WIRE_SPI_BUS_COUNT 4u
#define BOARD_WIRE_AUDIO_COUNT 2u

typedef enum {
    BoardWireI2cAck = 0,
    /** The device did not acknowledge its address. */
    BoardWireI2cNackAddress = 1,
    /** The device refused a data byte; `count` says how many it took before. */
    BoardWireI2cNackData = 2,
} BoardWireI2cStatus;

/** Bits of BoardWireI2cStart.flags. */
#define BOARD_WIRE_I2C_FLAG_READ 0x01u
#define BOARD_WIRE_I2C_FLAG_TEN_BIT 0x02u
#define BOARD_WIRE_I2C_FLAG_REPEATED 0x04u

/** The card's answer to a command (BoardWireCardResponse.status). */
typedef enum {
    BoardWireCardOk = 0,
    /** No card answered (the host's command time-out). */
    BoardWireCardNoResponse = 1,
    /** An answer with a bad check (the host's command CRC failure). */
    BoardWireCardCrcFail = 2,
} BoardWireCardStatus;

/** Bit of BoardWireCardCommand.flags: an application command (sent after CMD55). */
#define BOARD_WIRE_CARD_FLAG_APP 0x01u
#define BOARD_WIRE_CARD_BLOCK 512u
/** File of the card folder in which the board's card model keeps its condition, one 32-bit word
 * of BOARD_WIRE_CARD_STATE_* bits at offset 0 that the firmware maps and reads as it goes. It is
 * not a wire message because a fault injected through the control socket must be in force for
 * the firmware's very next request, and nothing orders a wire message against the control
 * reply. */
#define BOARD_WIRE_CARD_STATE_FILE "card.state"
/** The card answers commands. */
#define BOARD_WIRE_CARD_STATE_PRESENT 0x1u
/** A block write is due to fail. */
#define BOARD_WIRE_CARD_STATE_WRITE_FAULT 0x2u

typedef enum {
    BoardWireCardToCard = 0,
    BoardWireCardFromCard = 1,
} BoardWireCardDirection;

/* ---------------------------------------------------------------------------------------------
 * Envelopes and parsing
 */

/** One parsed envelope. `payload` points into the bytes it was parsed from (or into the reader's
 * buffer) and stays valid until those bytes change (for a reader: its next call). */
typedef struct {
    uint8_t kind;
    uint8_t unit;
    uint16_t length;
    const uint8_t* payload;
} BoardWireEnvelope;

typedef enum {
    BoardWireParseOk = 0,
    /** Not yet a whole envelope; nothing is wrong with the bytes so far. */
    BoardWireParseIncomplete = 1,
    BoardWireParseUnknownKind = 2,
    /** Length above BOARD_WIRE_MAX_PAYLOAD. */
    BoardWireParseOversize = 3,
    /** Length not allowed for the kind (a fixed-size payload of another size, empty data). */
    BoardWireParseBadLength = 4,
    /** Unit out of the kind's range. */
    BoardWireParseBadUnit = 5,
    /** A field of the payload out of its range (a pin above 15, an unknown drive). */
    BoardWireParseBadField = 6,
} BoardWireParseResult;

/** Checks the envelope at the start of `data`: Ok fills `envelope` and `consumed` (header plus
 * payload); Incomplete asks for more bytes; any other result means the stream is broken and the
 * connection should be closed. Header errors (kind, length, unit) are reported as soon as the
 * header is complete, before the payload arrives. Pure; any thread. */
BoardWireParseResult board_wire_parse(
    const uint8_t* data, size_t size, BoardWireEnvelope* envelope, size_t* consumed);

/** A short English text for a parse result ("unknown kind"); static storage. */
const char* board_wire_parse_result_text(BoardWireParseResult result);
/** The kind's name ("PinLevel"), or "?" for an unknown kind; static storage. */
const char* board_wire_kind_name(uint8_t kind);

/** Reassembles envelopes from a byte stream read in arbitrary pieces. */
typedef struct BoardWireReader BoardWireReader;

/** Returns a reader with room for one largest envelope. Never NULL (allocation failure aborts). */
BoardWireReader* board_wire_reader_alloc(void);
void board_wire_reader_free(BoardWireReader* reader);
/** Where the next read may store up to `*space` bytes; then call board_wire_reader_commit with
 * how many arrived. `*space` is never 0 while the reader is not broken. */
uint8_t* board_wire_reader_buffer(BoardWireReader* reader, size_t* space);
void board_wire_reader_commit(BoardWireReader* reader, size_t count);
/** Copies bytes in (for callers that already hold them); returns how many were taken, fewer
 * than `size` only when the buffer is full, which means call board_wire_reader_next first. */
size_t board_wire_reader_feed(BoardWireReader* reader, const uint8_t* data, size_t size);
/** Takes the next whole envelope: Ok (envelope valid until the next call on this reader),
 * Incomplete (read more), or an error, after which the reader stays broken and returns the same
 * error until it is reset. */
BoardWireParseResult board_wire_reader_next(BoardWireReader* reader, BoardWireEnvelope* envelope);
/** Drops buffered bytes and clears a broken state (a new connection). */
void board_wire_reader_reset(BoardWireReader* reader);

/* ---------------------------------------------------------------------------------------------
 * Payloads. Encoders write one whole envelope into `out` and return its size, or 0 when
 * `capacity` is too small or an argument is out of range. Decoders take an envelope that
 * board_wire_parse accepted and return false when its kind is not theirs.
 */

typedef struct {
    uint16_t version;
    uint8_t role; /* BoardWireRole */
} BoardWireHello;

typedef struct {
    uint32_t baud_rate;
    uint8_t data_bits; /* 7, 8 or 9 */
    uint8_t parity;    /* BoardWireParity */
    uint8_t stop_bits; /* BoardWireStopBits */
    bool enabled;
} BoardWireSerialConfig;

typedef struct {
    uint8_t pin;   /* 0..15 */
    uint8_t drive; /* BoardWireDrive */
    uint8_t pull;  /* BoardWirePull; the firmware's pull, BoardWirePullNone from the board */
    uint32_t time_us; /* sender's monotonic clock in microseconds, wraps */
    uint8_t flags; /* BOARD_WIRE_PIN_INPUT_OFF from the firmware; 0 from the board */
} BoardWirePinLevel;

typedef struct {
    uint16_t tag;
    uint16_t address; /* 7- or 10-bit address, not shifted */
    uint8_t flags;    /* BOARD_WIRE_I2C_FLAG_* */
} BoardWireI2cStart;

typedef struct {
    uint16_t tag;
    uint8_t status; /* BoardWireI2cStatus */
    uint16_t count; /* bytes acknowledged (write) or returned (read) */
    const uint8_t* data; /* a read's bytes, `count` of them; points into the envelope */
} BoardWireI2cReply;

typedef struct {
    uint32_t rate_millihertz;
    uint8_t channels; /* 1 or 2 */
    size_t frames;
    const uint8_t* sample_bytes; /* little-endian, interleaved; read with board_wire_audio_sample */
} BoardWireAudioBlock;

size_t board_wire_encode_hello(uint8_t* out, size_t capacity, const BoardWireHello* hello);
bool board_wire_decode_hello(const BoardWireEnvelope* envelope, BoardWireHello* hello);

/** Serial data of one port: 1..BOARD_WIRE_MAX_PAYLOAD bytes. Decoding: the envelope's payload. */
size_t board_wire_encode_serial_data(
    uint8_t* out, size_t capacity, uint8_t serial, const uint8_t* data, size_t size);
/** Grants the other side `bytes` more bytes of serial data on that port. */
size_t board_wire_encode_serial_credit(uint8_t* out, size_t capacity, uint8_t serial, uint32_t bytes);
bool board_wire_decode_serial_credit(const BoardWireEnvelope* envelope, uint32_t* bytes);
size_t board_wire_encode_serial_config(
    uint8_t* out, size_t capacity, uint8_t serial, const BoardWireSerialConfig* config);
bool board_wire_decode_serial_config(const BoardWireEnvelope* envelope, BoardWireSerialConfig* config);
/** `errors`: BoardWireSerialError bits, not 0. */
size_t board_wire_encode_serial_error(uint8_t* out, size_t capacity, uint8_t serial, uint8_t errors);
bool board_wire_decode_serial_error(const BoardWireEnvelope* envelope, uint8_t* errors);

/** `port`: 0 (A) .. 9 (J). */
size_t board_wire_encode_pin_level(
    uint8_t* out, size_t capacity, uint8_t port, const BoardWirePinLevel* level);
bool board_wire_decode_pin_level(const BoardWireEnvelope* envelope, BoardWirePinLevel* level);

size_t board_wire_encode_i2c_start(uint8_t* out, size_t capacity, uint8_t bus, const BoardWireI2cStart* start);
bool board_wire_decode_i2c_start(const BoardWireEnvelope* envelope, BoardWireI2cStart* start);
/** Bytes the master writes, 1..BOARD_WIRE_MAX_PAYLOAD - 2, after a 2-byte tag. */
size_t board_wire_encode_i2c_write(
    uint8_t* out, size_t capacity, uint8_t bus, uint16_t tag, const uint8_t* data, size_t size);
bool board_wire_decode_i2c_write(
    const BoardWireEnvelope* envelope, uint16_t* tag, const uint8_t** data, size_t* size);
/** The master asks for `count` bytes (1..BOARD_WIRE_MAX_PAYLOAD - 5). */
size_t board_wire_encode_i2c_read(uint8_t* out, size_t capacity, uint8_t bus, uint16_t tag, uint16_t count);
bool board_wire_decode_i2c_read(const BoardWireEnvelope* envelope, uint16_t* tag, uint16_t* count);
size_t board_wire_encode_i2c_stop(uint8_t* out, size_t capacity, uint8_t bus);
/** The device's answer to a start, a write or a read; `reply->data` is sent only for reads
 * (pass NULL for a start or a write, where `count` is the number of bytes acknowledged). */
size_t board_wire_encode_i2c_reply(uint8_t* out, size_t capacity, uint8_t bus, const BoardWireI2cReply* reply);
bool board_wire_decode_i2c_reply(const BoardWireEnvelope* envelope, BoardWireI2cReply* reply);

/** Bytes clocked out on an SPI bus: 1..BOARD_WIRE_MAX_PAYLOAD. Decoding: the payload. */
size_t board_wire_encode_spi_data(
    uint8_t* out, size_t capacity, uint8_t bus, const uint8_t* data, size_t size);

/** One block of interleaved 16-bit samples: `frames` * `channels` of them, at least one frame,
 * `channels` 1 or 2, played at `rate_millihertz` frames per 1000 s. */
size_t board_wire_encode_audio_block(
    uint8_t* out,
    size_t capacity,
    uint8_t unit,
    uint32_t rate_millihertz,
    uint8_t channels,
    const int16_t* samples,
    size_t frames);
bool board_wire_decode_audio_block(const BoardWireEnvelope* envelope, BoardWireAudioBlock* block);
/** Sample `index` (0 .. frames * channels - 1) of a decoded block. */
int16_t board_wire_audio_sample(const BoardWireAudioBlock* block, size_t index);

typedef struct {
    uint8_t index; /* 0..63 */
    uint8_t flags; /* BOARD_WIRE_CARD_FLAG_* */
    uint32_t argument;
} BoardWireCardCommand;

typedef struct {
    uint8_t index;  /* the command answered */
    uint8_t status; /* BoardWireCardStatus */
    /** Response bits 127..0, most significant word first; a 48-bit response's 32 bits are in
     * words[0]. */
    uint32_t words[4];
} BoardWireCardResponse;

typedef struct {
    uint32_t length;   /* bytes, a multiple of 512, at least 512 */
    uint8_t direction; /* BoardWireCardDirection */
} BoardWireCardDataPath;

/** A command on the card's command line (unit 0). */
size_t board_wire_encode_card_command(uint8_t* out, size_t capacity, const BoardWireCardCommand* command);
bool board_wire_decode_card_command(const BoardWireEnvelope* envelope, BoardWireCardCommand* command);
size_t board_wire_encode_card_response(uint8_t* out, size_t capacity, const BoardWireCardResponse* response);
bool board_wire_decode_card_response(const BoardWireEnvelope* envelope, BoardWireCardResponse* response);
/** Block data on the data lines, either way: 1..BOARD_WIRE_MAX_PAYLOAD bytes. Decoding: the
 * payload. */
size_t board_wire_encode_card_data(uint8_t* out, size_t capacity, const uint8_t* data, size_t size);
/** The host programs its data path before a data command: how many bytes, which way. */
size_t board_wire_encode_card_data_path(uint8_t* out, size_t capacity, const BoardWireCardDataPath* path);
bool board_wire_decode_card_data_path(const BoardWireEnvelope* envelope, BoardWireCardDataPath* path);
/** The data path ended: `errors` 0 for success, else the host's error bits (data CRC 2, data
 * time-out 8, underrun 16, overrun 32, write-protect violation 1024, ...). */
size_t board_wire_encode_card_data_end(uint8_t* out, size_t capacity, uint32_t errors);
bool board_wire_decode_card_data_end(const BoardWireEnvelope* envelope, uint32_t* errors);

/* ---------------------------------------------------------------------------------------------
 * USB Power Delivery on the USB-C port (unit 0): the source's Type-C advertisement on the CC
 * lines, Power Delivery messages (header first, without the CRC, which the wire never damages
 * unless told), hard resets, and which line the firmware's receiver listens on.
 */

#define BOARD_WIRE_PD_PORT_COUNT 1u
/** Advertisement levels on a CC line. */
#define BOARD_WIRE_PD_CC_NONE 0u
#define BOARD_WIRE_PD_CC_DEFAULT 1u
#define BOARD_WIRE_PD_CC_1A5 2u
#define BOARD_WIRE_PD_CC_3A0 3u
/** Message bytes per envelope: a header and up to seven objects, or an extended chunk. */
#define BOARD_WIRE_PD_MESSAGE_MIN 2u
#define BOARD_WIRE_PD_MESSAGE_MAX 32u
/** Ordered sets: SOP 0, SOP' 1, SOP'' 2, and the debug variants up to 6. */
#define BOARD_WIRE_PD_ORDERED_SET_MAX 6u
/** Bits of BoardWirePdMessage.flags. */
#define BOARD_WIRE_PD_FLAG_DAMAGED 0x01u

typedef struct {
    uint8_t ordered_set;
    uint8_t flags; /* BOARD_WIRE_PD_FLAG_* */
    const uint8_t* data; /* points into the envelope */
    size_t size;
} BoardWirePdMessage;

/** Board to firmware: the levels (BOARD_WIRE_PD_CC_*) on CC1 and CC2. */
size_t board_wire_encode_pd_cc(uint8_t* out, size_t capacity, uint8_t cc1, uint8_t cc2);
bool board_wire_decode_pd_cc(const BoardWireEnvelope* envelope, uint8_t* cc1, uint8_t* cc2);
/** Both ways: one message of BOARD_WIRE_PD_MESSAGE_MIN..MAX bytes. */
size_t board_wire_encode_pd_message(uint8_t* out, size_t capacity, const BoardWirePdMessage* message);
bool board_wire_decode_pd_message(const BoardWireEnvelope* envelope, BoardWirePdMessage* message);
/** Both ways: a hard reset signalled on the line. Empty payload. */
size_t board_wire_encode_pd_hard_reset(uint8_t* out, size_t capacity);
/** Firmware to board: the line (1 CC1, 2 CC2) the receiver listens on, 0 while it is off. */
size_t board_wire_encode_pd_receiver(uint8_t* out, size_t capacity, uint8_t line);
bool board_wire_decode_pd_receiver(const BoardWireEnvelope* envelope, uint8_t* line);

/** Board to firmware: a clock-security detector fires. `source` 0: the 16 MHz crystal (HSE),
 * 1: the 32.768 kHz crystal (LSE), with `lse_ready` whether that oscillator still runs. */
typedef enum {
    BoardWireClockHse = 0,
    BoardWireClockLse = 1,
} BoardWireClock;
size_t board_wire_encode_clock_fault(uint8_t* out, size_t capacity, uint8_t source, bool lse_ready);
bool board_wire_decode_clock_fault(const BoardWireEnvelope* envelope, uint8_t* source, bool* lse_ready);

/* ---------------------------------------------------------------------------------------------
 * The USB device port (unit 0): the firmware's soft connect, the bus's state as the host drives
 * it, and control transfers on endpoint 0 (the host's 8-byte setup with the data it sends; the
 * device's data back, or a stall). One control transfer at a time; the tag pairs a reply with
 * its setup, so a reply to a transfer the host gave up on is dropped.
 */

#define BOARD_WIRE_USB_SETUP_SIZE 8u
/** Data bytes of one control transfer's data stage. */
#define BOARD_WIRE_USB_DATA_MAX 4096u

typedef enum {
    /** The bus came up (VBUS, reset) at `speed`: the device is in its default state. */
    BoardWireUsbAttach = 0,
    BoardWireUsbReset = 1,
    BoardWireUsbSuspend = 2,
    BoardWireUsbResume = 3,
    /** VBUS went away. */
    BoardWireUsbDetach = 4,
} BoardWireUsbEvent;

typedef enum {
    BoardWireUsbFullSpeed = 0,
    BoardWireUsbHighSpeed = 1,
} BoardWireUsbSpeed;

typedef struct {
    uint16_t tag;
    uint8_t setup[BOARD_WIRE_USB_SETUP_SIZE];
    const uint8_t* data; /* host to device data stage (points into the envelope) */
    size_t size;         /* equals wLength for a host-to-device request with data, else 0 */
} BoardWireUsbSetup;

typedef struct {
    uint16_t tag;
    bool stall;
    const uint8_t* data; /* device to host data stage, at most wLength bytes */
    size_t size;
} BoardWireUsbReply;

/** Firmware to board: the pull-up on D+ is on (`connected`) or off (soft disconnect). */
size_t board_wire_encode_usb_connect(uint8_t* out, size_t capacity, bool connected);
bool board_wire_decode_usb_connect(const BoardWireEnvelope* envelope, bool* connected);
/** Board to firmware: a bus event (BoardWireUsbEvent) with the bus speed (BoardWireUsbSpeed). */
size_t board_wire_encode_usb_bus(uint8_t* out, size_t capacity, uint8_t event, uint8_t speed);
bool board_wire_decode_usb_bus(const BoardWireEnvelope* envelope, uint8_t* event, uint8_t* speed);
/** Board to firmware: a setup packet and its data stage. */
size_t board_wire_encode_usb_setup(uint8_t* out, size_t capacity, const BoardWireUsbSetup* setup);
bool board_wire_decode_usb_setup(const BoardWireEnvelope* envelope, BoardWireUsbSetup* setup);
/** Firmware to board: the transfer's outcome (a stall carries no data). */
size_t board_wire_encode_usb_reply(uint8_t* out, size_t capacity, const BoardWireUsbReply* reply);
bool board_wire_decode_usb_reply(const BoardWireEnvelope* envelope, BoardWireUsbReply* reply);

/* ---------------------------------------------------------------------------------------------
 * The front display's lines (unit 0): what the octal-SPI clocks out on two data lines to the LED
 * driver chain, and the state of the row scan (its timers and the table its DMA feeds to the
 * shift registers), sent when it changes rather than byte by byte.
 */

/** Bit of BoardWireDualSpiData.flags: the transfer ends after these bytes (the clock stops and
 * both lines fall low). */
#define BOARD_WIRE_DUAL_SPI_FLAG_END 0x01u
#define BOARD_WIRE_DUAL_SPI_MAX_BYTES (BOARD_WIRE_MAX_PAYLOAD - 1u)
/** Bits of BoardWireScanState.flags. */
#define BOARD_WIRE_SCAN_TIMER 0x01u /* the scan timer counts */
#define BOARD_WIRE_SCAN_GREY_CLOCK 0x02u /* grey-clock bursts follow every scan step */
#define BOARD_WIRE_SCAN_LATCH 0x04u /* the latch pulse ends every scan step */
#define BOARD_WIRE_SCAN_FEED 0x08u /* the table is fed to the shift registers, a byte per step */
#define BOARD_WIRE_SCAN_TABLE_SIZE 24u

typedef struct {
    uint8_t flags; /* BOARD_WIRE_DUAL_SPI_FLAG_* */
    /** Bytes in clock order, four clock cycles each: line 0 on bits 6, 4, 2, 0 and line 1 on bits
     * 7, 5, 3, 1, the first cycle in the top bits. Points into the envelope. */
    const uint8_t* data;
    size_t size;
} BoardWireDualSpiData;

typedef struct {
    uint8_t flags; /* BOARD_WIRE_SCAN_* */
    uint8_t table[BOARD_WIRE_SCAN_TABLE_SIZE]; /* in the order the steps send them */
} BoardWireScanState;

/** 1..BOARD_WIRE_DUAL_SPI_MAX_BYTES bytes; `flags` only BOARD_WIRE_DUAL_SPI_FLAG_END. */
size_t board_wire_encode_dual_spi_data(
    uint8_t* out, size_t capacity, uint8_t flags, const uint8_t* data, size_t size);
bool board_wire_decode_dual_spi_data(const BoardWireEnvelope* envelope, BoardWireDualSpiData* data);
/** A transfer of the same bytes as the transfer before it (`size` of them, at least 1): the
 * receiver clocks out again what it kept of that one. A still picture sent again and again costs
 * the wire a few bytes instead of the whole frame. */
size_t board_wire_encode_dual_spi_repeat(uint8_t* out, size_t capacity, uint32_t size);
bool board_wire_decode_dual_spi_repeat(const BoardWireEnvelope* envelope, uint32_t* size);
size_t board_wire_encode_scan_state(uint8_t* out, size_t capacity, const BoardWireScanState* state);
bool board_wire_decode_scan_state(const BoardWireEnvelope* envelope, BoardWireScanState* state);

/** The level a pin shows when both sides may drive it: low wins over high (open-drain lines
 * are wired-AND; a push-pull conflict is a short either way); when nobody drives, the pull
 * decides, and a floating pin keeps `previous`. Pure. */
bool board_wire_pin_resolve(uint8_t own_drive, uint8_t pull, uint8_t other_drive, bool previous);

#ifdef __cplusplus
}
#endif
