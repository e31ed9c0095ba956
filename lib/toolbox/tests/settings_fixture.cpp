/*
 * Puts a small card under the storage service and publishes the service as the storage record, so
 * code that looks the record up finds the instance of the running test. Helpers reach the card's
 * files straight on the host, dropping the leading slash of a card path, while filling the card
 * goes through the service in a thread.
 */
#include "settings_fixture.h"

#include <storage.h>

#include <core/record.h>

#include <sys/stat.h>

#include <vector>

void SettingsTest::SetUp() {
    StorageTest::SetUp();
    // A small external partition, so that filling it is quick.
    storage_test::CardLayout card;
    card.ext_sectors = 0x1000;
    // The total is the sum of both partitions, so it has to follow the new ext_sectors.
    card.card_sectors = card.bkp_sectors + card.ext_sectors;
    restart(card);
    put("/ext/settings/.keep", "");
}

void SettingsTest::TearDown() {
    vexo_record_destroy(RECORD_STORAGE);
    StorageTest::TearDown();
}

void SettingsTest::restart(const storage_test::CardLayout& layout) {
    // The first call, from SetUp, finds no record; later ones must remove the old one before
    // publishing under the same name.
    if(vexo_record_exists(RECORD_STORAGE)) {
        vexo_record_destroy(RECORD_STORAGE);
    }
    start(layout);
    vexo_record_create(RECORD_STORAGE, storage);
}

void SettingsTest::in_thread(const std::function<void()>& body) {
    storage_test::run_as([&] {
        body();
        return 0;
    }, "settings_test");
}

std::string SettingsTest::host_path(const std::string& card_path) const {
    return host(card_path.substr(1));
}

void SettingsTest::put(const std::string& card_path, const std::string& content) const {
    write_host(card_path.substr(1), content);
}

std::string SettingsTest::get(const std::string& card_path) const {
    return host_exists(card_path.substr(1)) ? read_host(card_path.substr(1)) : "<missing>";
}

ino_t SettingsTest::inode(const std::string& card_path) const {
    struct stat info {};
    return stat(host_path(card_path).c_str(), &info) == 0 ? info.st_ino : 0;
}

cJSON* SettingsTest::document(const std::string& card_path) const {
    // A missing file reads as "<missing>", which is not JSON, so it ends as an empty object just
    // like a broken file.
    cJSON* parsed = cJSON_Parse(get(card_path).c_str());
    return parsed != nullptr ? parsed : cJSON_CreateObject();
}

void SettingsTest::fill_card() {
    in_thread([&] {
        std::vector<uint8_t> block(64 * 1024, 0x5A);
        File* file = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(file, "/ext/filler.bin", FSAM_WRITE, FSOM_CREATE_ALWAYS));
        // Writes 64 KiB blocks until one comes back short, which marks the partition as full.
        while(storage_file_write(file, block.data(), block.size()) == block.size()) {
        }
        // Room for the file's own bookkeeping and no more.
        storage_file_free(file);
    });
}
