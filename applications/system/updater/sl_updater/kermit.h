#pragma once

/*
 * The Kermit file sender the co-processor flasher talks to the ROM bootloader with: Send-Init,
 * the file name, the file's data in extended packets with "#" quoting, end of file and Break,
 * one packet at a time, each acknowledged before the next goes out. The receiving half checks
 * the bootloader's replies byte by byte (length, sequence, type-1 check, end of packet).
 *
 * Pure: it owns no port, file or thread. Bytes leave through `comms_send` and file data comes
 * through `src_file_read`, both called from kermit_start and kermit_receive on the caller's
 * thread. Nothing is ever resent: a refusal, a reply that is broken or out of sequence, a send
 * that does not go out whole end the transfer with an error (logged, tag "Kermit") that sticks
 * until kermit_reset.
 *
 * Wire format (tochar(x) = x + 32): MARK 0x01, LEN, SEQ, TYPE, [LENX1, LENX2, HCHECK when LEN is
 * tochar(0)], DATA, CHECK, EOL 0x0D; the type-1 check of bytes whose sum modulo 256 is s is
 * tochar((s + ((s >> 6) & 3)) & 63).
 */

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KERMIT_MAX_PACKET_LENGTH 94u
#define KERMIT_MAX_EXT_PACKET_LENGTH 9024u
/** The smallest lengths a peer may announce. */
#define KERMIT_MIN_PACKET_LENGTH 10u
#define KERMIT_SEND_INIT_SIZE 13u
#define KERMIT_FILE_NAME "FIRMWA.RPS"
/** MARK, LEN, SEQ, TYPE, LENX1, LENX2, HCHECK, then data and check, then EOL. */
#define KERMIT_TX_BUFFER_SIZE (7u + KERMIT_MAX_EXT_PACKET_LENGTH + 1u)

typedef enum {
    KERMIT_FILE_TRANSFER_STATE_IDLE = 0,
    KERMIT_FILE_TRANSFER_STATE_SYNC_PARAMS = 1,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_NAME = 2,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_DATA = 3,
    KERMIT_FILE_TRANSFER_STATE_SEND_FILE_EOF = 4,
    KERMIT_FILE_TRANSFER_STATE_SEND_BREAK = 5,
    KERMIT_FILE_TRANSFER_STATE_DONE = 6,
} kermit_file_transfer_state_t;

typedef enum {
    KERMIT_PACKET_TYPE_INIT = 'S',
    KERMIT_PACKET_TYPE_FILE = 'F',
    KERMIT_PACKET_TYPE_DATA = 'D',
    KERMIT_PACKET_TYPE_EOF = 'Z',
    KERMIT_PACKET_TYPE_BREAK = 'B',
    KERMIT_PACKET_TYPE_ACK = 'Y',
    KERMIT_PACKET_TYPE_NAK = 'N',
} kermit_packet_type_t;

typedef enum {
    KERMIT_RX_STATE_WAIT_MARK = 0,
    KERMIT_RX_STATE_LEN = 1,
    KERMIT_RX_STATE_SEQ = 2,
    KERMIT_RX_STATE_TYPE = 3,
    KERMIT_RX_STATE_DATA = 4,
    KERMIT_RX_STATE_CHECK = 5,
    KERMIT_RX_STATE_EOL = 6,
    KERMIT_RX_STATE_ERROR = 7,
} kermit_rx_state_t;

typedef enum {
    KERMIT_STATUS_CONTINUE = 0, /* waiting for the next reply */
    KERMIT_STATUS_DONE = 1,     /* Break acknowledged: the file is through */
    KERMIT_STATUS_ERROR = 2,
} kermit_status_t;

typedef struct {
    /** Up to `length` next bytes of the file; 0 at its end. */
    size_t (*src_file_read)(void* context, uint8_t* buffer, size_t length);
    /** Sends the bytes; returns how many went out. */
    size_t (*comms_send)(void* context, const uint8_t* buffer, size_t length);
} kermit_io_t;

typedef struct {
    uint8_t contents[KERMIT_MAX_PACKET_LENGTH];
    uint8_t type;
    kermit_rx_state_t state;
    uint8_t seq;
    uint8_t len;      /* of the data, once LEN is read */
    uint8_t checksum; /* sum of LEN through the data so far */
    uint8_t filled;
} kermit_rx_t;

typedef struct {
    uint32_t max_packet_length;
    uint32_t max_ext_packet_length;
    uint8_t seq_counter; /* of the last packet sent, modulo 64 */
    kermit_io_t io;
    void* io_context;
    kermit_rx_t rx;
    kermit_file_transfer_state_t file_transfer_state;
    uint8_t tx_buffer[KERMIT_TX_BUFFER_SIZE];
    uint8_t read_buffer[KERMIT_MAX_EXT_PACKET_LENGTH / 2];
} kermit_t;

/** Sets the io and resets the sender. */
void kermit_init(kermit_t* kermit, const kermit_io_t* io, void* io_context);
/** Back to the start: lengths 94 and 9024, sequence 0, receiver waiting, state IDLE. */
void kermit_reset(kermit_t* kermit);
/** Sends Send-Init; state SYNC_PARAMS. ERROR when it did not go out whole. */
kermit_status_t kermit_start(kermit_t* kermit);
/** Feeds received bytes; each whole reply is acted on at once (the next packet sent). Stops at
 * the reply that ends the transfer or at an error; `consumed` (may be NULL) tells how many of
 * the bytes were taken, so that text behind the last reply stays the caller's. */
kermit_status_t kermit_receive(kermit_t* kermit, const uint8_t* data, size_t length, size_t* consumed);

/** The type-1 check of `length` bytes. */
uint8_t kermit_check(const uint8_t* bytes, size_t length);
/** Quotes `length` bytes into `out` (at least twice as large); returns the bytes written. */
size_t kermit_encode(const uint8_t* data, size_t length, uint8_t* out);
/** Builds a normal or an extended packet of already quoted data into `out`
 * (KERMIT_TX_BUFFER_SIZE bytes). Returns its size, 0 when the data does not fit the form (a
 * normal packet takes 91 bytes, an extended one 9023). */
size_t kermit_build_packet(uint8_t seq, uint8_t type, const uint8_t* data, size_t length, bool extended, uint8_t* out);

#ifdef __cplusplus
}
#endif
