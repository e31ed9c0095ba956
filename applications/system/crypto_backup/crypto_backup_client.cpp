// The co-processor's side of the backup: requests on the crypto-backup channel and their answers.

#include "crypto_backup.h"

#include <intercom.h>

#include <core/check.h>
#include <core/kernel.h>
#include <core/log.h>
#include <core/mutex.h>
#include <core/record.h>
#include <core/semaphore.h>
#include <core/stream_buffer.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// Requests go to the co-processor one at a time over a single channel, and the calling thread
// sleeps on a semaphore until the answer comes. on_message runs on the link's receive thread,
// finds the running operation through the channel, stores read data in its stream buffer and wakes
// the caller on the first answer. The channel's brief lock guards the state both threads use,
// while a second mutex keeps other callers out for an operation's whole life. Reading and writing
// both start with nwp_init; the transfer is followed by nwp_deinit.
constexpr const char* kTag = "CryptoBackup";
constexpr uint32_t kSendTimeoutMs = 1000;
constexpr uint32_t kProgressPeriodMs = 100;
// 20480 / 512 gives 40 with no remainder; the write loop depends on that, since it sends full
// blocks only.
constexpr size_t kBlocks = CRYPTO_BACKUP_USER_DATA_SIZE / CRYPTO_BACKUP_DATA_MAX;

// Three 4-byte fields and 512 data bytes make 524; on_message drops a message of any other size.
static_assert(sizeof(CryptoBackupEvent) == 524);

// One operation: what it asked for and what has come back.
struct CryptoBackup {
    VexoStreamBuffer* rx_buffer = nullptr;
    VexoSemaphore* access_semaphore = nullptr;
    uint32_t cmd = static_cast<uint32_t>(CryptoBackupCmdError);
    // Guarded by the channel's lock.
    bool pending = false;  // a request waits for its answer
    bool reading = false;  // data belongs to a read
    bool overflow = false; // data came beyond the area
    // Counts bytes accepted into rx_buffer during the operation; taking them out does not lower
    // it.
    size_t buffered = 0;
};

// The channel, opened once: the receive callback hands what comes to the operation that runs.
struct Channel {
    IntercomChannel* intercom_ch = nullptr;
    VexoMutex* lock = nullptr;       // the callback's view of `current`, held briefly
    VexoMutex* operation = nullptr;  // one operation at a time
    // Null between operations. It points into an Operation on the caller's side, so it must be
    // cleared before that object goes away.
    CryptoBackup* current = nullptr;
};

// A return inside the body leaves only the lambda, so the lock is still released. The body must
// not call locked on the same channel again, as the mutex is not a recursive one.
void locked(Channel& channel, auto&& body) {
    vexo_check(vexo_mutex_acquire(channel.lock, VexoWaitForever) == VexoStatusOk);
    body();
    vexo_check(vexo_mutex_release(channel.lock) == VexoStatusOk);
}

// Called on the link's receive thread: never waits for anything but the brief lock.
void on_message(const void* data, size_t size, void* context) {
    auto& channel = *static_cast<Channel*>(context);
    if (size != sizeof(CryptoBackupEvent)) {
        return;
    }
    CryptoBackupEvent event;
    // Copied into a proper struct because the incoming pointer promises no alignment, and done
    // before locking to keep the lock short.
    std::memcpy(&event, data, sizeof event);
    locked(channel, [&] {
        CryptoBackup* op = channel.current;
        if (op == nullptr) {
            return;
        }
        switch (event.cmd) {
        case CryptoBackupCmdRead:
            // A message holds at most 512 bytes; a size beyond that is not to be trusted.
            if (event.data_size > CRYPTO_BACKUP_DATA_MAX) {
                VEXO_LOG_W(kTag, "Read of %lu bytes ignored", static_cast<unsigned long>(event.data_size));
                return;
            }
            if (op->reading) {
                // With 19968 bytes stored, another 512 fit exactly. With 20480 stored, even one
                // more byte sets overflow and nothing of that message is kept.
                if (op->buffered + event.data_size > CRYPTO_BACKUP_USER_DATA_SIZE) {
                    op->overflow = true;
                } else {
                    // The zero timeout keeps the receive thread from waiting. Only bytes the
                    // buffer really took are counted, so a short send shows up later as missing
                    // data.
                    op->buffered += vexo_stream_buffer_send(op->rx_buffer, event.data, event.data_size, 0);
                }
            }
            break;
        case CryptoBackupCmdWrite:
        case CryptoBackupCmdAsk:
        case CryptoBackupCmdNack:
            break;
        // Any other command, CryptoBackupCmdError included, is dropped without ending the wait.
        default:
            return;
        }
        // Only the first answer after a request is its answer: the data behind a read's Ask must
        // not pass for the answer to the next request.
        if (op->pending) {
            op->pending = false;
            op->cmd = event.cmd;
            vexo_semaphore_release(op->access_semaphore);
        }
    });
}

Channel& channel() {
    // A static local is initialised once even if two threads arrive together. The object is never
    // deleted, because the receive callback keeps its address as context.
    static Channel* instance = [] {
        auto* created = new Channel();
        created->lock = vexo_mutex_alloc(VexoMutexTypeNormal);
        created->operation = vexo_mutex_alloc(VexoMutexTypeNormal);
        auto* intercom = static_cast<Intercom*>(vexo_record_open(INTERCOM_RECORD));
        // Opened last: a message may arrive as soon as the channel is open, and the callback needs
        // the lock.
        created->intercom_ch = intercom_channel_open(intercom, IntercomChannelIdCryptoBackup, on_message, created);
        return created;
    }();
    return *instance;
}

// An operation for the life of a scope, the only one in the system meanwhile.
class Operation {
public:
    Operation() : channel_(channel()) {
        // Waits without limit for the previous operation to end, before anything of this one is
        // published.
        vexo_check(vexo_mutex_acquire(channel_.operation, VexoWaitForever) == VexoStatusOk);
        // Large enough for the whole area, so nothing has to be drained while data is still
        // arriving.
        op_.rx_buffer = vexo_stream_buffer_alloc(CRYPTO_BACKUP_USER_DATA_SIZE, 1);
        op_.access_semaphore = vexo_semaphore_alloc(1, 0);
        locked(channel_, [&] { channel_.current = &op_; });
    }
    ~Operation() {
        // Detaching comes first: once the lock is released, on_message can no longer reach the
        // buffer and semaphore freed next. The operation mutex goes last, so the next caller
        // cannot set current before it has been cleared.
        locked(channel_, [&] { channel_.current = nullptr; });
        vexo_semaphore_free(op_.access_semaphore);
        vexo_stream_buffer_free(op_.rx_buffer);
        vexo_check(vexo_mutex_release(channel_.operation) == VexoStatusOk);
    }

    // Ask means the request was accepted, Other that something else was answered, such as a Nack.
    // Timeout also covers a request that could not be sent whole.
    enum class Answer { Ask, Other, Timeout };

    // Sends one request and waits for its answer; a Read may be answered by its data as well.
    Answer request(CryptoBackupCmd cmd, uint32_t address = 0, const uint8_t* data = nullptr, uint32_t size = 0) {
        CryptoBackupEvent event{};
        event.cmd = static_cast<uint32_t>(cmd);
        event.address = address;
        event.data_size = size;
        // The size must not exceed CRYPTO_BACKUP_DATA_MAX, the room in the message; it is not
        // checked here.
        if (size > 0) {
            std::memcpy(event.data, data, size);
        }
        // Set before sending, because the answer can arrive before intercom_tx returns. Once a
        // read has begun, reading stays on through later requests until end_read.
        locked(channel_, [&] {
            op_.pending = true;
            op_.reading = op_.reading || cmd == CryptoBackupCmdRead;
            op_.cmd = static_cast<uint32_t>(CryptoBackupCmdError);
        });
        const bool sent = intercom_tx(channel_.intercom_ch, &event, sizeof event, kSendTimeoutMs) == sizeof event;
        const bool answered = sent && vexo_semaphore_acquire(op_.access_semaphore, CRYPTO_BACKUP_TIMEOUT_MS) == VexoStatusOk;
        uint32_t answer = 0;
        // With pending cleared under the lock, no later message can give the semaphore for this
        // request.
        locked(channel_, [&] {
            op_.pending = false;
            answer = op_.cmd;
        });
        // An answer that came between the deadline and the lock left the semaphore given.
        vexo_semaphore_acquire(op_.access_semaphore, 0);
        if (!answered) {
            return Answer::Timeout;
        }
        // Data may overtake the Ask of a read, so a Read message is accepted there; as the answer
        // to a write it would give Other.
        const bool ok = answer == CryptoBackupCmdAsk || (cmd == CryptoBackupCmdRead && answer == CryptoBackupCmdRead);
        return ok ? Answer::Ask : Answer::Other;
    }

    size_t buffered() {
        size_t bytes = 0;
        locked(channel_, [&] { bytes = op_.buffered; });
        return bytes;
    }

    bool overflow() {
        bool overflow = false;
        locked(channel_, [&] { overflow = op_.overflow; });
        return overflow;
    }

    // Data arriving from now on is no longer the read's.
    void end_read() {
        locked(channel_, [&] { op_.reading = false; });
    }

    size_t take(uint8_t* out) {
        return vexo_stream_buffer_receive(op_.rx_buffer, out, CRYPTO_BACKUP_USER_DATA_SIZE, 0);
    }

private:
    Channel& channel_;
    CryptoBackup op_;
};

bool nwp_init(Operation& op) {
    switch (op.request(CryptoBackupCmdNwpInit)) {
    case Operation::Answer::Ask:
        return true;
    case Operation::Answer::Timeout:
        std::printf("\033[31mError: NWP initialization timeout\r\n\033[0m");
        return false;
    default:
        std::printf("\033[31mError: NWP initialization failed\r\n\033[0m");
        return false;
    }
}

bool nwp_deinit(Operation& op) {
    switch (op.request(CryptoBackupCmdNwpDeinit)) {
    case Operation::Answer::Ask:
        return true;
    case Operation::Answer::Timeout:
        // The leading line break moves off the progress line, which is printed without one.
        std::printf("\r\n\033[31mError: NWP deinitialization timeout\r\n\033[0m");
        return false;
    default:
        std::printf("\r\n\033[31mError: NWP deinitialization failed\r\n\033[0m");
        return false;
    }
}

} // namespace

bool crypto_backup_read_user_data(uint8_t* data) {
    vexo_check(data != nullptr);
    Operation op;
    if (!nwp_init(op)) {
        return false;
    }
    switch (op.request(CryptoBackupCmdRead)) {
    case Operation::Answer::Ask:
        break;
    case Operation::Answer::Timeout:
        std::printf("\033[31mError: User data read timeout\r\n\033[0m");
        return false;
    default:
        std::printf("\33[31mError: User data read failed\r\n\33[0m");
        return false;
    }
    const uint32_t start = vexo_get_tick();
    for (;;) {
        const size_t buffered = op.buffered();
        const uint32_t elapsed = vexo_get_tick() - start;
        // Ends on a full area, an overflow or 15 s without completion; which of them it was is
        // sorted out after the deinitialization.
        if (buffered >= CRYPTO_BACKUP_USER_DATA_SIZE || op.overflow() || elapsed >= CRYPTO_BACKUP_TIMEOUT_MS) {
            break;
        }
        // The seconds are rounded up: at 14100 ms elapsed, (900 + 999) / 1000 shows 1, not 0. The
        // subtraction cannot wrap, since the loop has already ended at 15000. With 5120 bytes the
        // progress is 25%.
        std::printf("\rProgress: %d%%, timeout: %ld s ", static_cast<int>(buffered * 100 / CRYPTO_BACKUP_USER_DATA_SIZE),
                    static_cast<long>((CRYPTO_BACKUP_TIMEOUT_MS - elapsed + 999) / 1000));
        std::fflush(stdout);
        vexo_delay_ms(kProgressPeriodMs);
    }
    // Sent after an overflow or a timeout too. Reading ends only afterwards, so data arriving
    // before this answer still counts.
    const bool deinit = nwp_deinit(op);
    op.end_read();
    if (!deinit) {
        return false;
    }
    // Read again, as more data may have come in since the loop ended.
    const size_t buffered = op.buffered();
    // Checked before the count, because a full area followed by extra data has the right count and
    // must still fail.
    if (op.overflow()) {
        VEXO_LOG_E(kTag, "More data than the user-data area holds");
        std::printf("\033[31mError: Received more than %d bytes of user data\r\n\033[0m",
                    static_cast<int>(CRYPTO_BACKUP_USER_DATA_SIZE));
        return false;
    }
    if (buffered != CRYPTO_BACKUP_USER_DATA_SIZE) {
        std::printf("\033[31mError: Failed to receive all data, received only %d bytes\r\n\033[0m",
                    static_cast<int>(buffered));
        return false;
    }
    std::printf("\rProgress: 100%% \r\n");
    return op.take(data) == CRYPTO_BACKUP_USER_DATA_SIZE;
}

bool crypto_backup_write_user_data(const uint8_t* data) {
    vexo_check(data != nullptr);
    Operation op;
    if (!nwp_init(op)) {
        return false;
    }
    switch (op.request(CryptoBackupCmdUserDataWipe)) {
    case Operation::Answer::Ask:
        break;
    case Operation::Answer::Timeout:
        std::printf("\033[31mError: User data wipe timeout\r\n\033[0m");
        return false;
    default:
        std::printf("\33[31mError: User data wipe failed\r\n\33[0m");
        return false;
    }
    size_t written = 0;
    // Each block waits for its answer before the next is sent. Addresses run from 0 to 39 * 512 =
    // 19968.
    for (size_t block = 0; block < kBlocks; ++block) {
        const auto address = static_cast<uint32_t>(block * CRYPTO_BACKUP_DATA_MAX);
        const Operation::Answer answer = op.request(CryptoBackupCmdWrite, address, data + address, CRYPTO_BACKUP_DATA_MAX);
        if (answer == Operation::Answer::Timeout) {
            std::printf("\33[31mError: User data write timeout\r\n\33[0m");
            // Leaves the loop instead of returning, so the deinitialization below is still
            // requested; written stays short and makes the result false.
            break;
        }
        if (answer != Operation::Answer::Ask) {
            std::printf("\033[31mError: User data write failed\r\n\033[0m");
            break;
        }
        written += CRYPTO_BACKUP_DATA_MAX;
        std::printf("\rProgress: %d%%, write: %u bytes ", static_cast<int>(written * 100 / CRYPTO_BACKUP_USER_DATA_SIZE),
                    static_cast<unsigned>(written));
        std::fflush(stdout);
    }
    if (written == CRYPTO_BACKUP_USER_DATA_SIZE) {
        std::printf("\rProgress: 100%%, write: %u bytes\r\n", static_cast<unsigned>(written));
    }
    // The call stands first so that it runs even when the write was cut short.
    return nwp_deinit(op) && written == CRYPTO_BACKUP_USER_DATA_SIZE;
}
