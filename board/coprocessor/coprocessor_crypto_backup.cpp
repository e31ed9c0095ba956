/*
 * Answers requests on the crypto-backup channel from one in-memory copy of the user-data area,
 * which is mirrored to a file when a folder is given. Each message is decoded, counted and checked
 * against the active fault and the session flag, and only then acted on; replies leave through one
 * helper that keeps the counts. The stats struct is working state as well as a report, since its
 * session and fault fields steer the request handling. Allocation fills the area before it
 * registers the channel receiver and the reset listener, so a first request finds valid contents.
 */
#include "coprocessor_crypto_backup.h"

#include "coprocessor_folder.h"
#include "coprocessor_payloads.h"

#include "board_log.h"

#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

using coprocessor::BackupCmd;
using Area = std::array<uint8_t, coprocessor::kUserDataSize>;

// The public getter copies the whole area into a buffer that callers size with the macro, so a
// smaller macro would let that copy overrun it.
static_assert(COPROCESSOR_USER_DATA_SIZE == coprocessor::kUserDataSize);

constexpr const char* kFile = "user_data.bin";
// Indexed by the fault's enum value, and searched the other way to turn a name into a fault, so
// the order must match the enum: "refuse" at index 2 is CoprocessorCryptoBackupFaultRefuse.
constexpr const char* kFaultNames[CoprocessorCryptoBackupFaultCount] = {"none", "stop_midway", "refuse",
                                                                       "oversize_read"};
// What the oversize_read fault's extra message claims to carry.
constexpr uint32_t kOversizeClaim = 600;

} // namespace

struct CoprocessorCryptoBackup {
    // Not owned; freeing the backup leaves it alone.
    Coprocessor* coprocessor = nullptr;
    std::string path; // empty: in memory only
    Area area{};
    CoprocessorCryptoBackupStats stats{};
};

namespace {

void store(CoprocessorCryptoBackup* backup) {
    if (!backup->path.empty()) {
        coprocessor::replace_file(backup->path, backup->area, 0600);
    }
}

// Takes the file only when its size is exactly that of the area. A missing or wrong-sized file is
// replaced by fresh random bytes, stored at once so that the next start reads the same area back.
// Without a path the area is random at each allocation.
void load(CoprocessorCryptoBackup* backup) {
    if (!backup->path.empty()) {
        const auto bytes = coprocessor::read_file(backup->path);
        if (bytes && bytes->size() == backup->area.size()) {
            std::copy(bytes->begin(), bytes->end(), backup->area.begin());
            return;
        }
        if (bytes) {
            board_log("coprocessor: %s holds %zu bytes, not a user-data area; made afresh", backup->path.c_str(),
                      bytes->size());
        }
    }
    coprocessor::random_bytes(backup->area);
    store(backup);
}

// The payload must not exceed kBackupDataMax, because it is copied into the message without a
// check. Ask and Nack use the empty default, which gives data_size 0. The ask and nack counts rise
// only after the channel took the message; a failed send counts as unanswered instead.
bool send(CoprocessorCryptoBackup* backup, BackupCmd cmd, uint32_t address, std::span<const uint8_t> data = {}) {
    coprocessor::BackupMessage message;
    message.cmd = static_cast<uint32_t>(cmd);
    message.address = address;
    message.data_size = static_cast<uint32_t>(data.size());
    std::copy(data.begin(), data.end(), message.data.begin());
    const coprocessor::BackupBytes bytes = coprocessor::encode_backup_message(message);
    if (!coprocessor_send(backup->coprocessor, coprocessor::kCryptoBackupChannel, bytes.data(), bytes.size())) {
        ++backup->stats.unanswered;
        return false;
    }
    if (cmd == BackupCmd::Ask) {
        ++backup->stats.asks;
    } else if (cmd == BackupCmd::Nack) {
        ++backup->stats.nacks;
    }
    return true;
}

// The requested address is only echoed in the Ask; the data that follows starts at offset 0
// whatever the address was.
void read_area(CoprocessorCryptoBackup* backup, uint32_t address) {
    if (!send(backup, BackupCmd::Ask, address)) {
        return;
    }
    // Counted once the Ask is out, so a read that the fault or a failed send cuts short is
    // included.
    ++backup->stats.reads;
    if (backup->stats.fault == CoprocessorCryptoBackupFaultOversizeRead) {
        // Built by hand because send() derives data_size from the real payload and so could not
        // claim more than it carries.
        coprocessor::BackupMessage claim;
        claim.cmd = static_cast<uint32_t>(BackupCmd::Read);
        claim.address = address;
        claim.data_size = kOversizeClaim;
        claim.data.fill(0xEE);
        const coprocessor::BackupBytes bytes = coprocessor::encode_backup_message(claim);
        coprocessor_send(backup->coprocessor, coprocessor::kCryptoBackupChannel, bytes.data(), bytes.size());
    }
    const size_t blocks = backup->area.size() / coprocessor::kBackupDataMax;
    // With 20480 bytes in blocks of 512 there are 40 messages; the stop_midway fault ends after
    // 20, at 10240 bytes.
    const size_t sent = backup->stats.fault == CoprocessorCryptoBackupFaultStopMidway ? blocks / 2 : blocks;
    for (size_t block = 0; block < sent; ++block) {
        const uint32_t offset = static_cast<uint32_t>(block * coprocessor::kBackupDataMax);
        // The first block that fails to go out ends the read, so the receiver never gets later
        // blocks after a gap.
        if (!send(backup, BackupCmd::Read, offset,
                  std::span<const uint8_t>(backup->area).subspan(offset, coprocessor::kBackupDataMax))) {
            return;
        }
    }
}

void serve(CoprocessorCryptoBackup* backup, const coprocessor::BackupMessage& request) {
    CoprocessorCryptoBackupStats& stats = backup->stats;
    const auto cmd = static_cast<BackupCmd>(request.cmd);
    // Tested before everything else, so even NwpInit gets a Nack. A session already open stays
    // open and is usable again once the fault is cleared.
    if (stats.fault == CoprocessorCryptoBackupFaultRefuse) {
        send(backup, BackupCmd::Nack, request.address);
        return;
    }
    // Must come before the session check, or no session could ever be opened. A repeated NwpInit
    // just leaves the session open.
    if (cmd == BackupCmd::NwpInit) {
        stats.session = true;
        send(backup, BackupCmd::Ask, request.address);
        return;
    }
    if (!stats.session) {
        board_log("coprocessor: crypto-backup request %u outside a session refused", request.cmd);
        send(backup, BackupCmd::Nack, request.address);
        return;
    }
    switch (cmd) {
    case BackupCmd::NwpDeinit:
        stats.session = false;
        send(backup, BackupCmd::Ask, request.address);
        return;
    case BackupCmd::UserDataWipe:
        backup->area.fill(0xFF);
        // The area is stored before the Ask is sent, here and for Write.
        store(backup);
        ++stats.wipes;
        send(backup, BackupCmd::Ask, request.address);
        return;
    case BackupCmd::Read:
        read_area(backup, request.address);
        return;
    // The size test also keeps the copy within the request's own data. A full 512-byte block fits
    // up to address 19968 (19968 + 512 = 20480); at 19969 it is refused and the area stays
    // untouched.
    case BackupCmd::Write:
        // Sums in 64 bits: an address near 4 GiB must not wrap into the area.
        if (request.data_size > coprocessor::kBackupDataMax
            || uint64_t{request.address} + request.data_size > backup->area.size()) {
            board_log("coprocessor: crypto-backup write of %u bytes at %u refused", request.data_size, request.address);
            send(backup, BackupCmd::Nack, request.address);
            return;
        }
        std::copy_n(request.data.begin(), request.data_size, backup->area.begin() + request.address);
        store(backup);
        ++stats.writes;
        send(backup, BackupCmd::Ask, request.address);
        return;
    default:
        board_log("coprocessor: crypto-backup command %u unknown", request.cmd);
        send(backup, BackupCmd::Nack, request.address);
        return;
    }
}

void on_message(void* context, uint8_t, const uint8_t* data, size_t size) {
    auto* backup = static_cast<CoprocessorCryptoBackup*>(context);
    const auto request = coprocessor::decode_backup_message({data, size});
    if (!request) {
        ++backup->stats.malformed;
        board_log("coprocessor: crypto-backup message of %zu bytes ignored", size);
        return;
    }
    // Counted before serving, so requests that end in a Nack are included.
    ++backup->stats.requests;
    serve(backup, *request);
}

// Only the session ends; the area, the counts and the fault survive the reset.
void on_reset(void* context) {
    static_cast<CoprocessorCryptoBackup*>(context)->stats.session = false;
}

// Without fault= this only reports. An unknown name fails before anything changes, so the earlier
// fault stays in force.
bool command_fault(const cJSON* request, cJSON* reply, void* context) {
    auto* backup = static_cast<CoprocessorCryptoBackup*>(context);
    if (const char* fault = board_control_get_string(request, "fault"); fault != nullptr) {
        const std::string name = std::strcmp(fault, "clear") == 0 ? "none" : fault;
        const auto* found = std::find_if(std::begin(kFaultNames), std::end(kFaultNames),
                                         [&](const char* known) { return name == known; });
        if (found == std::end(kFaultNames)) {
            return board_control_fail(reply, "fault= must be stop_midway, refuse, oversize_read or clear");
        }
        coprocessor_crypto_backup_set_fault(
            backup, static_cast<CoprocessorCryptoBackupFault>(found - std::begin(kFaultNames)));
    }
    // Taken after the fault is set, so the reply shows the new one.
    const CoprocessorCryptoBackupStats stats = backup->stats;
    cJSON_AddStringToObject(reply, "fault", kFaultNames[stats.fault]);
    cJSON_AddBoolToObject(reply, "session", stats.session);
    cJSON_AddNumberToObject(reply, "requests", stats.requests);
    cJSON_AddNumberToObject(reply, "asks", stats.asks);
    cJSON_AddNumberToObject(reply, "nacks", stats.nacks);
    cJSON_AddNumberToObject(reply, "reads", stats.reads);
    cJSON_AddNumberToObject(reply, "writes", stats.writes);
    cJSON_AddNumberToObject(reply, "wipes", stats.wipes);
    cJSON_AddNumberToObject(reply, "malformed", stats.malformed);
    cJSON_AddNumberToObject(reply, "unanswered", stats.unanswered);
    std::array<uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(backup->area.data(), backup->area.size(), digest.data());
    char hex[2 * SHA256_DIGEST_LENGTH + 1];
    for (size_t i = 0; i < digest.size(); ++i) {
        // Each call writes two digits and a terminator that the next call overwrites; the last
        // terminator fills the final byte of the buffer.
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    }
    cJSON_AddStringToObject(reply, "area_sha256", hex);
    return true;
}

} // namespace

extern "C" {

CoprocessorCryptoBackup* coprocessor_crypto_backup_alloc(Coprocessor* coprocessor, const char* folder) {
    auto* backup = new CoprocessorCryptoBackup();
    backup->coprocessor = coprocessor;
    if (folder != nullptr && folder[0] != '\0') {
        backup->path = std::string(folder) + "/" + kFile;
    }
    load(backup);
    coprocessor_set_receiver(coprocessor, coprocessor::kCryptoBackupChannel, on_message, backup);
    const CoprocessorListener listener{backup, on_reset, nullptr};
    coprocessor_add_listener(coprocessor, &listener);
    return backup;
}

// Nothing is unregistered here, and the co-processor was given this pointer as callback context,
// which is why it has to be freed first.
void coprocessor_crypto_backup_free(CoprocessorCryptoBackup* backup) {
    delete backup;
}

bool coprocessor_crypto_backup_add_commands(CoprocessorCryptoBackup* backup, BoardControl* control) {
    const BoardControlCommand command{
        "crypto_backup_fault", "[fault=stop_midway|refuse|oversize_read|clear]",
        "the co-processor's user-data area (session, counts, SHA-256); fault= stops reads midway, refuses all, or "
        "sends a Read claiming 600 bytes before the data",
        command_fault, backup};
    return board_control_add_command(control, &command);
}

void coprocessor_crypto_backup_get_area(const CoprocessorCryptoBackup* backup, uint8_t* out) {
    std::copy(backup->area.begin(), backup->area.end(), out);
}

// An out-of-range value becomes "none"; the unsigned cast catches negative ones too. This keeps
// the lookup of the fault's name in command_fault within its table.
void coprocessor_crypto_backup_set_fault(CoprocessorCryptoBackup* backup, CoprocessorCryptoBackupFault fault) {
    backup->stats.fault =
        static_cast<unsigned>(fault) < CoprocessorCryptoBackupFaultCount ? fault : CoprocessorCryptoBackupFaultNone;
}

CoprocessorCryptoBackupStats coprocessor_crypto_backup_get_stats(const CoprocessorCryptoBackup* backup) {
    return backup->stats;
}

} // extern "C"
