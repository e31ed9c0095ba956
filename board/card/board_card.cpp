// The card's command handling: initialisation of either standard, status, block transfers on the
// sparse image, and the injected faults.

#include "board_card.h"
#include "board_card_private.h"

#include "board_log.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace board_card;

namespace {

// Plays a storage card at command level for a firmware on the other side of the board wire.
// Envelopes enter through on_envelope: a data path description is only stored, a command runs
// through on_command, and write data gathers in on_data until the transfer is complete and goes to
// the image file. A data command uses up the description sent before it, so the host has to send a
// new one for the next transfer. The handlers share one BoardCard, and a word in a mapped file
// tells the firmware about presence and the write fault.
constexpr uint32_t kBlock = BOARD_WIRE_CARD_BLOCK;

// Card status bits (R1).
constexpr uint32_t kOutOfRange = 1u << 31;
constexpr uint32_t kAddressError = 1u << 30;
constexpr uint32_t kReadyForData = 1u << 8;
constexpr uint32_t kAppCmd = 1u << 5;
// The OCR has a layout of its own: its bit 31 is the position of kOutOfRange in R1, so these two
// belong only in the answers to CMD1 and ACMD41.
constexpr uint32_t kOcrReady = 1u << 31;
constexpr uint32_t kOcrHighCapacity = 1u << 30;
// Polls of CMD1 / ACMD41 that still report busy, as a card powering up does.
constexpr int kBusyPolls = 2;

// Errors of the data path as the host reports them.
constexpr uint32_t kDataCrcFail = 2;

// The numbers reach the host, because status() shifts them to bit 9 and up of R1, so they cannot
// be renumbered. Transfer, 4, becomes 0x800, or 0x900 together with kReadyForData.
enum class State : uint32_t {
    Idle = 0,
    Ready = 1,
    Ident = 2,
    Standby = 3,
    Transfer = 4,
    Data = 5,
    Receive = 6,
};

// The table is registered with its sizeof as the count, which holds only while an element is one
// byte.
const uint8_t kKinds[] = {BoardWireKindCardCommand, BoardWireKindCardData, BoardWireKindCardDataPath};

} // namespace

// Owns the image descriptor and the shared mapping, which board_card_free releases; the model is
// only borrowed. The defaults -1 and nullptr mark what is not open yet, so a half-built card can
// be freed too.
struct BoardCard {
    BoardModel* model = nullptr;
    Identity identity;
    int image = -1;
    bool present = true;
    // Zero or more means the write fault is armed and counts the blocks that still succeed; -1
    // means no fault.
    long long fail_after = -1;
    // The shared word of the card folder's state file (BOARD_WIRE_CARD_STATE_FILE).
    uint32_t* shared_state = nullptr;

    State state = State::Idle;
    uint16_t rca = 0;
    // CMD1 and ACMD41 both count here; CMD0 and replace() start the count over.
    int busy_polls = 0;
    // Set by CMD55 and dropped at the start of the next command, whichever that is.
    bool app = false;
    std::array<uint8_t, 512> ext_csd{};

    // For a write the length stays in use after path_set drops: on_data compares it with the bytes
    // received to see whether the transfer is complete.
    BoardWireCardDataPath path{};
    bool path_set = false;
    // A write in progress: where its blocks go and what has arrived.
    uint64_t write_offset = 0;
    std::vector<uint8_t> incoming;
};

namespace {

// Tells the firmware what a transfer would meet now; it leaves out card traffic that could only
// succeed, so every change of `present` or of the write fault is published before the caller
// goes on.
void publish_state(BoardCard* card) {
    if (card->shared_state == nullptr) {
        return;
    }
    const uint32_t word = (card->present ? BOARD_WIRE_CARD_STATE_PRESENT : 0) |
                          (card->fail_after >= 0 ? BOARD_WIRE_CARD_STATE_WRITE_FAULT : 0);
    // The firmware may read the word at any moment, so plain mapped memory gets an atomic store.
    // atomic_ref needs an aligned object, which the start of a page is.
    std::atomic_ref<uint32_t>(*card->shared_state).store(word, std::memory_order_release);
}

// Maps the state file, kept in place when it exists so that a firmware that mapped it earlier
// goes on seeing this board's card.
bool map_state(BoardCard* card, const std::string& card_dir) {
    const std::string path = card_dir + "/" + BOARD_WIRE_CARD_STATE_FILE;
    // There is no O_TRUNC, as the file must survive with its contents, and O_NOFOLLOW makes the
    // open fail when the file name is a symbolic link.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        board_log("card: cannot use %s: %s", path.c_str(), std::strerror(errno));
        return false;
    }
    const long page = sysconf(_SC_PAGESIZE);
    struct stat info {};
    void* map = MAP_FAILED;
    // Only a file shorter than a page is resized. Touching the mapping of an empty file would
    // raise SIGBUS.
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_size >= page || ftruncate(fd, page) == 0)) {
        map = mmap(nullptr, static_cast<size_t>(page), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    // A mapping outlives its descriptor, so the file is closed on success and on failure alike.
    close(fd);
    if (map == MAP_FAILED) {
        board_log("card: cannot map %s", path.c_str());
        return false;
    }
    card->shared_state = static_cast<uint32_t*>(map);
    // Replaces at once whatever word an earlier run left in the file.
    publish_state(card);
    return true;
}

// `status` tells whether the card answered at all. A card that rejects a command still sends
// BoardWireCardOk and puts the error bits into the first word.
void send_response(BoardCard* card, uint8_t index, uint8_t status, const uint32_t (&words)[4]) {
    BoardWireCardResponse response{index, status, {words[0], words[1], words[2], words[3]}};
    uint8_t buffer[BOARD_WIRE_HEADER_SIZE + 32];
    board_model_send(card->model, buffer, board_wire_encode_card_response(buffer, sizeof buffer, &response));
}

void respond(BoardCard* card, uint8_t index, uint32_t word) {
    send_response(card, index, BoardWireCardOk, {word, 0, 0, 0});
}

void respond_long(BoardCard* card, uint8_t index, const Register128& reg) {
    send_response(card, index, BoardWireCardOk, {reg[0], reg[1], reg[2], reg[3]});
}

void no_response(BoardCard* card, uint8_t index) {
    send_response(card, index, BoardWireCardNoResponse, {0, 0, 0, 0});
}

void data_end(BoardCard* card, uint32_t errors) {
    uint8_t buffer[BOARD_WIRE_HEADER_SIZE + 4];
    board_model_send(card->model, buffer, board_wire_encode_card_data_end(buffer, sizeof buffer, errors));
}

// `extra` holds the error bits of this one answer; they are not stored, so the next status is free
// of them. After CMD55 in the Transfer state the word is 0x800 | 0x100 | 0x20 = 0x920.
uint32_t status(const BoardCard* card, uint32_t extra = 0) {
    const uint32_t ready = card->state == State::Transfer ? kReadyForData : 0;
    return (static_cast<uint32_t>(card->state) << 9) | ready | (card->app ? kAppCmd : 0) | extra;
}

// Sends `bytes` from the card as the data path asked for, then its end.
void send_data(BoardCard* card, const uint8_t* bytes, size_t size) {
    uint8_t buffer[BOARD_WIRE_MAX_ENVELOPE];
    for (size_t done = 0; done < size;) {
        // Chunks follow the payload limit of the wire and not the card's block size, so the
        // receiver must not take one envelope for one block.
        const size_t chunk = std::min<size_t>(size - done, BOARD_WIRE_MAX_PAYLOAD);
        board_model_send(card->model, buffer, board_wire_encode_card_data(buffer, sizeof buffer, bytes + done, chunk));
        done += chunk;
    }
    data_end(card, 0);
}

// Uses up the description even when its direction is wrong, so a refused command cannot leave it
// behind for the next one. `length` is written either way but counts only when the result is true.
bool take_path(BoardCard* card, uint8_t direction, uint32_t* length) {
    const bool ok = card->path_set && card->path.direction == direction;
    *length = card->path.length;
    card->path_set = false;
    return ok;
}

// The block a data command addresses, or false when it is out of the card.
bool block_of(const BoardCard* card, uint32_t argument, uint32_t length, uint64_t* offset, uint32_t* error) {
    // High-capacity cards are addressed in blocks, the others in bytes: argument 4096 means byte
    // 2097152 on the former and byte 4096 on the latter. The product needs 64 bits, since block
    // addresses reach beyond 4 GiB.
    const uint64_t byte = is_high_capacity(card->identity.kind) ? uint64_t{argument} * kBlock : argument;
    if (byte % kBlock != 0) {
        *error = kAddressError;
        return false;
    }
    // The end of the transfer counts, not just its start. With 0x1000000 sectors, block 0xFFFFFF
    // can be read with a length of 512, while 1024 bytes from there are out of range.
    if (byte + length > uint64_t{card->identity.sectors} * kBlock) {
        *error = kOutOfRange;
        return false;
    }
    *offset = byte;
    return true;
}

// A register read by a data command, in one 512-byte block.
void send_register(BoardCard* card, uint8_t index, const uint8_t* bytes, size_t size) {
    uint32_t length = 0;
    const bool ok = take_path(card, BoardWireCardFromCard, &length) && length == kBlock;
    // The answer precedes the data. A refused register read ends here, with neither data nor a
    // data end.
    respond(card, index, status(card, ok ? 0 : kAddressError));
    if (ok) {
        // A shorter register is padded with zeros: the 8 bytes of the SCR are followed by 504 zero
        // bytes.
        std::array<uint8_t, kBlock> block{};
        std::memcpy(block.data(), bytes, std::min<size_t>(size, kBlock));
        send_data(card, block.data(), block.size());
    }
}

// Answers a block command: the data path it needs and the range it addresses must fit. On
// success `offset` and `length` say where the transfer goes.
bool accept_blocks(BoardCard* card, uint8_t index, uint32_t argument, uint8_t direction, uint64_t* offset,
    uint32_t* length) {
    uint32_t error = 0;
    const bool single = index == 17 || index == 24;
    // take_path stands first so that the description is used up in any case. CMD17 and CMD24 move
    // exactly one block, so a path of 1024 bytes is refused for them but can serve CMD18 and
    // CMD25.
    if (!take_path(card, direction, length) || (single && *length != kBlock)) {
        error = kAddressError;
    } else {
        // The result can be ignored because block_of leaves `error` at 0 exactly when it succeeds.
        block_of(card, argument, *length, offset, &error);
    }
    respond(card, index, status(card, error));
    return error == 0;
}

void read_blocks(BoardCard* card, uint8_t index, uint32_t argument) {
    uint32_t length = 0;
    uint64_t offset = 0;
    if (!accept_blocks(card, index, argument, BoardWireCardFromCard, &offset, &length)) {
        return;
    }
    std::vector<uint8_t> bytes(length);
    const ssize_t count = pread(card->image, bytes.data(), length, static_cast<off_t>(offset));
    // The command has been accepted by now, so a failure can only be told in the data end. The
    // image has the full size of the card and its holes read as zeros, so a short count is an
    // error and not the end of the card.
    if (count != static_cast<ssize_t>(length)) {
        data_end(card, kDataCrcFail);
        return;
    }
    card->state = State::Data;
    send_data(card, bytes.data(), bytes.size());
    // A single-block read is over by itself. After CMD18 the card stays in Data until a later
    // command such as CMD12 moves it on.
    if (index == 17) {
        card->state = State::Transfer;
    }
}

// Only prepares the transfer: the blocks come in later envelopes and on_data completes it. A
// refused command returns before the state changes, so it does not open the card for data.
void start_write(BoardCard* card, uint8_t index, uint32_t argument) {
    uint32_t length = 0;
    uint64_t offset = 0;
    if (!accept_blocks(card, index, argument, BoardWireCardToCard, &offset, &length)) {
        return;
    }
    card->state = State::Receive;
    card->write_offset = offset;
    card->incoming.clear();
    card->incoming.reserve(length);
    card->path.length = length;
}

void on_data(BoardCard* card, const uint8_t* bytes, size_t size) {
    // Data outside a write is dropped without an answer.
    if (card->state != State::Receive) {
        return;
    }
    card->incoming.insert(card->incoming.end(), bytes, bytes + size);
    // Nothing reaches the image until the whole transfer has arrived.
    if (card->incoming.size() < card->path.length) {
        return;
    }
    size_t blocks = card->incoming.size() / kBlock;
    uint32_t errors = 0;
    if (card->fail_after >= 0) {
        // With fail_after at 3, a write of 2 blocks succeeds and leaves 1. The next write of 2
        // blocks stores only its first, reports a CRC failure and disarms the fault. A write of
        // exactly the remaining count still succeeds and leaves 0, so the one after it fails with
        // nothing stored.
        if (static_cast<long long>(blocks) > card->fail_after) {
            blocks = static_cast<size_t>(card->fail_after);
            errors = kDataCrcFail;
            card->fail_after = -1;
            // Published before data_end, so the word no longer shows the fault when the firmware
            // learns of the failure. Counting down needs no publishing, as the word only says
            // whether a fault is armed.
            publish_state(card);
        } else {
            card->fail_after -= static_cast<long long>(blocks);
        }
    }
    const size_t length = blocks * kBlock;
    // The blocks ahead of the fault are stored even though the transfer is reported as failed;
    // with none left there is nothing to write.
    if (length > 0 &&
        pwrite(card->image, card->incoming.data(), length, static_cast<off_t>(card->write_offset)) != static_cast<ssize_t>(length)) {
        errors = kDataCrcFail;
    }
    card->incoming.clear();
    // Leaving Receive makes on_data ignore surplus data, and the next CMD13 takes the card back to
    // Transfer.
    card->state = State::Data;
    data_end(card, errors);
}

void on_command(BoardCard* card, const BoardWireCardCommand& command) {
    const uint8_t index = command.index;
    const bool app = (command.flags & BOARD_WIRE_CARD_FLAG_APP) != 0;
    const bool mmc = is_mmc(card->identity.kind);
    // An application command needs an SD card and a CMD55 directly before it. Otherwise the host
    // sees silence, as with an absent card, and the bus state stays as it was.
    if (!card->present || (app && (mmc || !card->app))) {
        card->app = false;
        no_response(card, index);
        return;
    }
    card->app = false;
    if (app) {
        switch (index) {
        case 41: {
            // The count is raised before the comparison, so polls 1 and 2 report busy and poll 3
            // reports ready.
            const bool ready = ++card->busy_polls > kBusyPolls;
            if (ready) {
                card->state = State::Ready;
            }
            const uint32_t capacity = is_high_capacity(card->identity.kind) ? kOcrHighCapacity : 0;
            // The capacity bit appears only together with ready: the word is 0x00FF8000 while
            // busy, then 0xC0FF8000 for a high-capacity card or 0x80FF8000 for a standard one.
            respond(card, index, 0x00FF8000 | (ready ? kOcrReady | capacity : 0));
            return;
        }
        case 6:
            respond(card, index, status(card));
            return;
        case 13: {
            const auto sd_status = make_sd_status(card->identity);
            send_register(card, index, sd_status.data(), sd_status.size());
            return;
        }
        case 51: {
            const auto scr = make_scr();
            send_register(card, index, scr.data(), scr.size());
            return;
        }
        default:
            no_response(card, index);
            return;
        }
    }
    switch (index) {
    case 0:
        card->state = State::Idle;
        card->rca = 0;
        // Without this a host that starts over would find the card ready at its first poll.
        card->busy_polls = 0;
        respond(card, index, 0);
        return;
    case 1:
        if (!mmc) {
            no_response(card, index);
            return;
        }
        {
            const bool ready = ++card->busy_polls > kBusyPolls;
            if (ready) {
                card->state = State::Ready;
            }
            const uint32_t capacity = is_high_capacity(card->identity.kind) ? kOcrHighCapacity : 0;
            respond(card, index, 0x00FF8080 | (ready ? kOcrReady | capacity : 0));
        }
        return;
    case 2:
        card->state = State::Ident;
        respond_long(card, index, make_cid(card->identity));
        return;
    case 3:
        card->state = State::Standby;
        if (mmc) {
            // An eMMC takes the address the host assigns in the upper half of the argument,
            // whereas an SD card chooses its own below.
            card->rca = static_cast<uint16_t>(command.argument >> 16);
            respond(card, index, status(card));
        } else {
            card->rca = 0x4B56;
            // The SD answer carries the address in its upper half and the state in the lower:
            // 0x4B560600 for Standby.
            respond(card, index, (uint32_t{card->rca} << 16) | (static_cast<uint32_t>(card->state) << 9));
        }
        return;
    case 6: {
        // eMMC SWITCH: write byte `value` at `index` of the extended CSD.
        const uint32_t field = (command.argument >> 16) & 0xFF;
        const uint32_t value = (command.argument >> 8) & 0xFF;
        if (!mmc) {
            no_response(card, index);
            return;
        }
        // `field` is masked to 0..255 and so stays inside the 512 bytes. Argument 0x03B70200
        // stores 2 at byte 183, and a later CMD8 reads it back.
        card->ext_csd[field] = static_cast<uint8_t>(value);
        respond(card, index, status(card));
        return;
    }
    case 7:
        card->state = State::Transfer;
        respond(card, index, status(card));
        return;
    case 8:
        if (!mmc) {
            // An SD card echoes the low 12 bits, so 0x1AA comes back as 0x1AA. On an eMMC the same
            // index reads the extended CSD and needs a data path.
            respond(card, index, command.argument & 0xFFF);
            return;
        }
        send_register(card, index, card->ext_csd.data(), card->ext_csd.size());
        return;
    case 9:
        respond_long(card, index, make_csd(card->identity));
        return;
    case 12:
        card->state = State::Transfer;
        respond(card, index, status(card));
        return;
    case 13:
        // The state changes before the answer is built, so the first status poll after a transfer
        // already reports Transfer and ready.
        if (card->state == State::Data) {
            card->state = State::Transfer;
        }
        respond(card, index, status(card));
        return;
    case 16:
        // Blocks are fixed at 512 bytes; another length is answered with bit 29, the block length
        // error of R1.
        respond(card, index, status(card, command.argument == kBlock ? 0 : (1u << 29)));
        return;
    case 17:
    case 18:
        read_blocks(card, index, command.argument);
        return;
    case 24:
    case 25:
        start_write(card, index, command.argument);
        return;
    case 55:
        // Set before status() runs, so this answer already shows kAppCmd.
        card->app = true;
        respond(card, index, status(card));
        return;
    default:
        no_response(card, index);
        return;
    }
}

void on_envelope(void* context, BoardModel*, const BoardWireEnvelope* envelope) {
    auto* card = static_cast<BoardCard*>(context);
    BoardWireCardCommand command{};
    BoardWireCardDataPath path{};
    if (board_wire_decode_card_command(envelope, &command)) {
        on_command(card, command);
    } else if (board_wire_decode_card_data_path(envelope, &path)) {
        // Gets no answer of its own, and a description that was not used yet is replaced.
        card->path = path;
        card->path_set = true;
    } else if (envelope->kind == BoardWireKindCardData) {
        on_data(card, envelope->payload, envelope->length);
    }
}

// The image, the extended CSD, presence and an armed fault survive. A write that was still
// arriving is dropped without touching the image.
void on_hello(void* context, BoardModel*) {
    // A firmware start is a power-up of the host, not of the card: only the bus state goes.
    auto* card = static_cast<BoardCard*>(context);
    card->state = State::Idle;
    card->app = false;
    card->path_set = false;
    card->incoming.clear();
}

bool control_card(const cJSON* request, cJSON* reply, void* context) {
    auto* card = static_cast<BoardCard*>(context);
    long long fail_write = 0;
    long long present = 0;
    const bool has_fail_write = cJSON_HasObjectItem(request, "fail_write");
    const bool has_present = cJSON_HasObjectItem(request, "present");
    // Both values are checked before either is applied, so a bad `present` leaves the write fault
    // as it was.
    if (has_fail_write && (!board_control_get_int(request, "fail_write", &fail_write) || fail_write < -1)) {
        return board_control_fail(reply, "fail_write must be a count of blocks or -1");
    }
    if (has_present && (!board_control_get_int(request, "present", &present) || (present != 0 && present != 1))) {
        return board_control_fail(reply, "present must be 0 or 1");
    }
    if (has_fail_write) {
        board_card_fail_write_after(card, fail_write);
    }
    if (has_present) {
        board_card_set_present(card, present == 1);
    }
    cJSON_AddBoolToObject(reply, "present", card->present);
    cJSON_AddNumberToObject(reply, "sectors", card->identity.sectors);
    // Reports what is left of the count, so a request without arguments shows how far an armed
    // fault has come, or -1 once it has struck.
    cJSON_AddNumberToObject(reply, "fail_write", static_cast<double>(card->fail_after));
    return true;
}

} // namespace

// Expects an identity the registers can express, since the size checks of load_or_create do not
// run here. card.json, presence and an armed fault stay as they are.
bool board_card::replace(BoardCard* card, const Identity& identity) {
    card->identity = identity;
    card->ext_csd = make_ext_csd(identity);
    card->state = State::Idle;
    card->busy_polls = 0;
    card->app = false;
    card->path_set = false;
    card->incoming.clear();
    // Cutting the image to nothing first discards the old card's blocks; growing it again leaves a
    // hole that reads as zeros.
    return ftruncate(card->image, 0) == 0 &&
           ftruncate(card->image, static_cast<off_t>(uint64_t{identity.sectors} * kBlock)) == 0;
}

extern "C" {

// The identity comes first because the registers and the image size derive from it. The device is
// registered last, so no envelope can meet a half-built card.
BoardCard* board_card_alloc(BoardModel* model, const char* card_dir) {
    auto* card = new BoardCard();
    card->model = model;
    if (!load_or_create(card_dir, &card->identity)) {
        delete card;
        return nullptr;
    }
    card->ext_csd = make_ext_csd(card->identity);
    if (!map_state(card, card_dir)) {
        board_card_free(card);
        return nullptr;
    }
    const std::string image = std::string(card_dir) + "/card.img";
    card->image = open(image.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // Sets the size without clearing: blocks of an existing image stay, and added space reads as
    // zeros.
    if (card->image < 0 || ftruncate(card->image, static_cast<off_t>(uint64_t{card->identity.sectors} * kBlock)) != 0) {
        board_log("card: cannot use %s: %s", image.c_str(), std::strerror(errno));
        board_card_free(card);
        return nullptr;
    }
    BoardModelDevice device{};
    device.name = "card";
    device.context = card;
    device.on_envelope = on_envelope;
    device.on_hello = on_hello;
    if (!board_model_add_device(model, &device, kKinds, sizeof kKinds)) {
        board_log("card: the card kinds are taken");
        board_card_free(card);
        return nullptr;
    }
    return card;
}

void board_card_free(BoardCard* card) {
    if (card == nullptr) {
        return;
    }
    if (card->image >= 0) {
        close(card->image);
    }
    if (card->shared_state != nullptr) {
        // Without its model nothing answers in the card's slot.
        std::atomic_ref<uint32_t>(*card->shared_state).store(0, std::memory_order_release);
        munmap(card->shared_state, static_cast<size_t>(sysconf(_SC_PAGESIZE)));
    }
    delete card;
}

void board_card_fail_write_after(BoardCard* card, long long blocks) {
    // Negative values collapse to -1, the one value control_card reports for no fault.
    card->fail_after = blocks < 0 ? -1 : blocks;
    publish_state(card);
}

// The bus state is left alone, so a card that returns goes on where it was. A write accepted
// before the card went away still takes its data.
void board_card_set_present(BoardCard* card, bool present) {
    card->present = present;
    publish_state(card);
}

uint32_t board_card_sectors(const BoardCard* card) {
    return card->identity.sectors;
}

bool board_card_add_to_board(BoardModel* model, BoardControl* control, const char* board_dir) {
    const std::string card_dir = std::string(board_dir) + "/card";
    // The result is not checked because the folder usually exists; if it cannot be made,
    // board_card_alloc fails on it.
    mkdir(card_dir.c_str(), 0755);
    BoardCard* card = board_card_alloc(model, card_dir.c_str());
    if (card == nullptr) {
        return false;
    }
    // The card lives as long as the board, which never takes its devices off again.
    [[maybe_unused]] static BoardCard* volatile held;
    // The volatile store cannot be optimised away, so the card stays reachable through a static
    // pointer.
    held = card;
    const BoardControlCommand command{"card", "[fail_write=N|-1] [present=0|1]",
        "the storage card: a block write that fails after N more blocks, a card that stops answering",
        control_card, card};
    return board_control_add_command(control, &command);
}

} // extern "C"
