// The card folder: the metadata file with the card's identity and the factory partition table.

#include "board_card_private.h"

#include "board_log.h"

#include <cjson/cJSON.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace board_card {

namespace {

// Turns the card.json of a card folder into an Identity, or writes that file for a new card. When
// the file is missing, load_or_create makes the partition folders and has write_fresh store the
// identity it was given, which then stays in force unchanged. When the file exists, its values are
// laid over the caller's identity, so absent or unusable fields keep what the caller passed in.
// The result is then checked against what the card registers can express.
constexpr uint32_t kBackupSectors = 0x80000;

struct KindName {
    Kind kind;
    const char* name;
};
// A name that is not in this table makes load_or_create refuse the card; it does not fall back to
// a default kind.
constexpr KindName kKinds[] = {
    {Kind::MmcHighCapacity, "mmc"},
    {Kind::MmcLowCapacity, "mmc_low_capacity"},
    {Kind::SdHighCapacity, "sd"},
    {Kind::SdStandardCapacity, "sd_standard_capacity"},
};

// The kind is written as "mmc" whatever `identity` says, so this suits only the default
// high-capacity eMMC.
bool write_fresh(const std::string& path, const Identity& identity) {
    cJSON* document = cJSON_CreateObject();
    cJSON* card = cJSON_AddObjectToObject(document, "card");
    cJSON_AddStringToObject(card, "kind", "mmc");
    cJSON_AddNumberToObject(card, "sectors", identity.sectors);
    cJSON_AddNumberToObject(card, "manufacturer_id", identity.manufacturer_id);
    cJSON_AddStringToObject(card, "oem_id", identity.oem_id.c_str());
    cJSON_AddStringToObject(card, "product_name", identity.product_name.c_str());
    cJSON_AddNumberToObject(card, "revision", identity.revision);
    cJSON_AddNumberToObject(card, "serial", identity.serial);
    cJSON_AddNumberToObject(card, "month", identity.month);
    cJSON_AddNumberToObject(card, "year", identity.year);
    cJSON* partitions = cJSON_AddArrayToObject(document, "partitions");
    // The first partition takes 0x80000 sectors, 256 MiB, and the second the rest, 0xF80000 of the
    // default 0x1000000. The subtraction is unsigned, so the card has to be larger than the first
    // partition.
    for (uint32_t sectors : {kBackupSectors, identity.sectors - kBackupSectors}) {
        cJSON* partition = cJSON_CreateObject();
        cJSON_AddNumberToObject(partition, "sectors", sectors);
        cJSON_AddStringToObject(partition, "fs_type", "exfat");
        cJSON_AddStringToObject(partition, "label", "Korvane SD");
        cJSON_AddItemToArray(partitions, partition);
    }
    char* text = cJSON_Print(document);
    // The printed text is an allocation of its own and outlives the document, so it is freed
    // separately.
    cJSON_Delete(document);
    std::ofstream stream(path);
    stream << text << "\n";
    cJSON_free(text);
    return static_cast<bool>(stream);
}

// The range is checked before the cast, because converting a double that does not fit is
// undefined. A value such as -5 or a string gives the fallback without a message, and a fraction
// is cut off.
uint32_t number(const cJSON* object, const char* name, uint32_t fallback) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsNumber(item) && item->valuedouble >= 0 && item->valuedouble <= UINT32_MAX
               ? static_cast<uint32_t>(item->valuedouble)
               : fallback;
}

// Longer strings are cut to the width of their register field: with a length of 5, "KVC0812"
// becomes "KVC08".
std::string text(const cJSON* object, const char* name, const std::string& fallback, size_t length) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, name);
    return cJSON_IsString(item) ? std::string(item->valuestring).substr(0, length) : fallback;
}

} // namespace

bool load_or_create(const std::string& card_dir, Identity* identity) {
    const std::string path = card_dir + "/card.json";
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        mkdir((card_dir + "/bkp").c_str(), 0755);
        mkdir((card_dir + "/ext").c_str(), 0755);
        if (!write_fresh(path, *identity)) {
            board_log("card: cannot write %s", path.c_str());
            return false;
        }
        return true;
    }
    std::ifstream stream(path);
    std::stringstream content;
    content << stream.rdbuf();
    cJSON* document = cJSON_Parse(content.str().c_str());
    // cJSON accepts a null document here, so an empty file, broken JSON and a missing "card" all
    // end in the same message below.
    const cJSON* card = cJSON_GetObjectItemCaseSensitive(document, "card");
    if (!cJSON_IsObject(card)) {
        board_log("card: %s has no \"card\" object", path.c_str());
        cJSON_Delete(document);
        return false;
    }
    // A missing kind counts as "mmc", while a misspelt one is refused further down.
    const std::string kind = text(card, "kind", "mmc", 32);
    bool known = false;
    for (const KindName& entry : kKinds) {
        if (kind == entry.name) {
            identity->kind = entry.kind;
            known = true;
        }
    }
    identity->sectors = number(card, "sectors", identity->sectors);
    identity->manufacturer_id = static_cast<uint8_t>(number(card, "manufacturer_id", identity->manufacturer_id));
    identity->oem_id = text(card, "oem_id", identity->oem_id, 2);
    identity->product_name = text(card, "product_name", identity->product_name, 5);
    identity->revision = static_cast<uint8_t>(number(card, "revision", identity->revision));
    identity->serial = number(card, "serial", identity->serial);
    identity->month = static_cast<uint8_t>(number(card, "month", identity->month));
    identity->year = static_cast<uint16_t>(number(card, "year", identity->year));
    // The strings were copied into the identity, so nothing points into the document any more.
    cJSON_Delete(document);
    // The registers can only express whole units of these sizes.
    const uint32_t unit = identity->kind == Kind::SdHighCapacity ? 1024 : is_high_capacity(identity->kind) ? 1 : 512;
    // Low-capacity cards end at 4194304 sectors, 2 GiB: the 12-bit C_SIZE gives at most 4096 units
    // of 1024 sectors.
    const bool fits = is_high_capacity(identity->kind) || identity->sectors <= 4096u * 1024u;
    // Zero needs its own test, as it is a multiple of any unit and the size fields store a count
    // minus one. A high-capacity SD card of 1000000 sectors is refused because 576 are left over
    // after whole units of 1024.
    if (!known || identity->sectors == 0 || identity->sectors % unit != 0 || !fits) {
        board_log("card: %s describes no card this board can hold", path.c_str());
        return false;
    }
    return true;
}

} // namespace board_card
