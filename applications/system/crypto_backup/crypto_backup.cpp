// The command and its sub-commands: the backup file on the card beside the co-processor's area.

#include "crypto_backup.h"

#include <storage.h>

#include <core/kernel.h>
#include <core/log.h>
#include <core/record.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// A table of sub-commands is searched for the first word of the arguments, and the matching
// handler gets the rest. The handlers move the whole area through heap buffers, between the backup
// file, handled here, and the co-processor, reached through crypto_backup_read_user_data and
// crypto_backup_write_user_data. A source is read completely before its destination is touched, so
// a failed read neither creates a file nor wipes the area. Results are printed for people in
// colour and for scripts through finish.
constexpr const char* kTag = "CryptoBackup";
constexpr size_t kNamePaddingLimit = 8;
// With a pause of 250 ms between tries, 15 s allows about 60 attempts at removing the file.
constexpr uint32_t kCardRecoveryMs = 15000;
constexpr uint32_t kCardRetryMs = 250;

// Returns its argument, so a handler can print the result line and return in one statement.
bool finish(bool ok) {
    std::printf(ok ? "RET: 0\r\n" : "RET: 1\r\n");
    return ok;
}

// The storage record for the life of a scope.
class Card {
public:
    Card() : storage_(static_cast<Storage*>(vexo_record_open(RECORD_STORAGE))) {}
    ~Card() {
        vexo_record_close(RECORD_STORAGE);
    }
    Storage* storage() const {
        return storage_;
    }

private:
    Storage* storage_;
};

// The whole backup file, which must be exactly the area's size.
bool read_backup_file(uint8_t* data) {
    // Declared first, so the storage record is closed only after the file has been freed.
    Card card;
    File* file = storage_file_alloc(card.storage());
    bool ok = false;
    // The size is compared before anything is read: a file one byte short or long is refused, and
    // restore never gets a partial area.
    if (!storage_file_open(file, CRYPTO_BACKUP_FILE, FSAM_READ, FSOM_OPEN_EXISTING)) {
        VEXO_LOG_E(kTag, "Failed to open file");
    } else if (storage_file_size(file) != CRYPTO_BACKUP_USER_DATA_SIZE
               || storage_file_read(file, data, CRYPTO_BACKUP_USER_DATA_SIZE) != CRYPTO_BACKUP_USER_DATA_SIZE) {
        VEXO_LOG_E(kTag, "Failed to read data from file");
    } else {
        ok = true;
    }
    storage_file_close(file);
    storage_file_free(file);
    return ok;
}

// A card that failed a write is mounted again before it serves: the removal waits for it.
void remove_cut_file(Storage* storage) {
    // The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32. The comparison takes one tick as one millisecond.
    const uint32_t start = vexo_get_tick();
    FS_Error error = storage_common_remove(storage, CRYPTO_BACKUP_FILE);
    // Only a card that is not ready is worth waiting for; any other error ends the loop at once.
    while (error == FSE_NOT_READY && vexo_get_tick() - start < kCardRecoveryMs) {
        vexo_delay_ms(kCardRetryMs);
        error = storage_common_remove(storage, CRYPTO_BACKUP_FILE);
    }
    if (error != FSE_OK && error != FSE_NOT_EXIST) {
        VEXO_LOG_E(kTag, "Failed to delete file: %s", storage_error_get_desc(error));
    }
}

// Writes a new backup file; an existing one is never replaced. A write that does not complete
// takes its file away again: a cut backup would block the next one and could not restore.
bool create_backup_file(const uint8_t* data) {
    Card card;
    File* file = storage_file_alloc(card.storage());
    bool ok = false;
    if (!storage_file_open(file, CRYPTO_BACKUP_FILE, FSAM_WRITE, FSOM_CREATE_NEW)) {
        // Nothing is removed on this path: the file that is already there is an earlier backup and
        // must stay.
        if (storage_file_get_error(file) == FSE_EXIST) {
            VEXO_LOG_E(kTag, "File already exists");
        } else {
            VEXO_LOG_E(kTag, "Failed to create file: %s", storage_file_get_error_desc(file));
        }
        storage_file_close(file);
    } else {
        ok = storage_file_write(file, data, CRYPTO_BACKUP_USER_DATA_SIZE) == CRYPTO_BACKUP_USER_DATA_SIZE;
        if (!ok) {
            VEXO_LOG_E(kTag, "Failed to write data to file");
        }
        // The close stands first so that it runs even after a failed write, where ok is already
        // false. A failed close also makes the backup incomplete, and the file has to be closed
        // before it can be removed.
        ok = storage_file_close(file) && ok;
        if (!ok) {
            remove_cut_file(card.storage());
        }
    }
    storage_file_free(file);
    return ok;
}

using Area = std::unique_ptr<uint8_t[]>;

// The 20480 bytes go on the heap instead of the calling thread's stack. They are uninitialised
// until a read fills them.
Area new_area() {
    return Area(new uint8_t[CRYPTO_BACKUP_USER_DATA_SIZE]);
}

bool create_cli(VexoString*) {
    Area area = new_area();
    // The file is created only after the whole area has been read, so a failure here leaves no
    // file behind.
    if (!crypto_backup_read_user_data(area.get())) {
        return false;
    }
    if (!create_backup_file(area.get())) {
        std::printf("\033[31mError: Failed to create to %s\r\n\033[0m", CRYPTO_BACKUP_FILE);
        return finish(false);
    }
    std::printf("\033[32mData successfully created to %s\r\n\033[0m", CRYPTO_BACKUP_FILE);
    return finish(true);
}

bool remove_cli(VexoString* args) {
    // The rest of the line must be exactly "Yes": "remove" alone or "remove yes" prints the
    // warning and ends with RET: 1.
    if (!vexo_string_equal_str(args, "Yes")) {
        std::printf("\033[31mDeleting this file in the future may result in the device not functioning properly.\r\n\033[0m");
        return finish(false);
    }
    Card card;
    const FS_Error error = storage_common_remove(card.storage(), CRYPTO_BACKUP_FILE);
    // A file that is already gone counts as removed, so repeating the command still gives RET: 0.
    if (error != FSE_OK && error != FSE_NOT_EXIST) {
        VEXO_LOG_E(kTag, "Failed to delete file");
        std::printf("\033[31mError: Failed to remove file %s\r\n\033[0m", CRYPTO_BACKUP_FILE);
        return finish(false);
    }
    std::printf("\33[32mFile %s removed successfully\r\n\33[0m", CRYPTO_BACKUP_FILE);
    return finish(true);
}

bool restore_cli(VexoString*) {
    Area area = new_area();
    // This must come before the write, which wipes the area first: a missing or wrongly sized file
    // then leaves the co-processor's data as it was.
    if (!read_backup_file(area.get())) {
        std::printf("\33[31mError: Failed to read data from %s\r\n\33[0m", CRYPTO_BACKUP_FILE);
        return finish(false);
    }
    if (!crypto_backup_write_user_data(area.get())) {
        std::printf("\033[31mError: Failed to restore data to %s\r\n\033[0m", CRYPTO_BACKUP_FILE);
        return finish(false);
    }
    std::printf("\33[32mData successfully restored to %s\r\n\33[0m", CRYPTO_BACKUP_FILE);
    return finish(true);
}

bool verify_cli(VexoString*) {
    // Two full buffers, 40960 bytes together, are held at once for the comparison.
    Area area = new_area();
    Area file = new_area();
    if (!crypto_backup_read_user_data(area.get())) {
        std::printf("\033[31mError: Failed to read user data\r\n\033[0m");
        return finish(false);
    }
    if (!read_backup_file(file.get())) {
        std::printf("\33[31mError: Failed to read data from file\r\n\33[0m");
        return finish(false);
    }
    if (std::memcmp(area.get(), file.get(), CRYPTO_BACKUP_USER_DATA_SIZE) != 0) {
        std::printf("\033[31mError: Data verification failed to %s\r\n\033[0m", CRYPTO_BACKUP_FILE);
        return finish(false);
    }
    std::printf("\033[32mData verification successful to %s\r\n\033[0m", CRYPTO_BACKUP_FILE);
    return finish(true);
}

void print_usage() {
    std::printf("Usage:\r\n");
    std::printf("crypto_backup <cmd> <args>\r\n");
    std::printf("Cmd list:\r\n");
    for (const CryptoBackupCliCommand& command : crypto_backup_client_cli_commands) {
        // Tabs keep the descriptions aligned: names of up to 8 characters get two, longer ones get
        // one.
        const char* padding = std::strlen(command.name) <= kNamePaddingLimit ? "\t\t" : "\t";
        std::printf("\t%s%s - %s\r\n", command.name, padding, command.description);
    }
}

} // namespace

// Both the dispatcher and the usage text walk this table, so a new row appears in both.
// CRYPTO_BACKUP_CLI_COMMANDS_COUNT must grow with it; a count larger than the number of rows would
// leave a null name for print_usage to measure.
const CryptoBackupCliCommand crypto_backup_client_cli_commands[CRYPTO_BACKUP_CLI_COMMANDS_COUNT] = {
    {"create", "create user_data NWP", create_cli},
    {"remove", "remove user_data NWP", remove_cli},
    {"restore", "restore user_data NWP", restore_cli},
    {"verify", "verify user_data NWP", verify_cli},
};

void crypto_backup_command(PipeSide* pipe, VexoString* args, void* context) {
    (void)pipe;
    (void)context;
    VexoString* name = vexo_string_alloc();
    if (args_read_string_and_trim(args, name)) {
        for (const CryptoBackupCliCommand& command : crypto_backup_client_cli_commands) {
            if (vexo_string_equal_str(name, command.name)) {
                // The returned bool is not used here; a script learns the outcome from the printed
                // RET line.
                command.handler(args);
                vexo_string_free(name);
                return;
            }
        }
    }
    // An absent or unknown name ends up here and gets the usage text without a RET line.
    vexo_string_free(name);
    print_usage();
}
