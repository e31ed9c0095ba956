#pragma once

// The storage service on a fresh card for each test (the storage module's own fixture), with the
// calls made from a thread of the system and helpers to lay out and inspect files on the host.

#include "../../../applications/services/storage/tests/storage_fixture.h"

#include <cjson/cJSON.h>

#include <sys/types.h>

#include <functional>
#include <string>

class SettingsTest : public storage_test::StorageTest {
protected:
    void SetUp() override;
    void TearDown() override;
    // Replaces the card and restarts the service on it, published as the "storage" record as the
    // service thread publishes it.
    void restart(const storage_test::CardLayout& layout);

    // Runs `body` in a thread of the system, as owners call these modules.
    void in_thread(const std::function<void()>& body);
    // The host side of a card path such as "/ext/settings/x.json".
    std::string host_path(const std::string& card_path) const;
    void put(const std::string& card_path, const std::string& content) const;
    std::string get(const std::string& card_path) const;
    // The file's identity on the host: an atomic rewrite makes a new one.
    ino_t inode(const std::string& card_path) const;
    // The parsed file; "{}" stands for a missing or broken one. The caller deletes it.
    cJSON* document(const std::string& card_path) const;
    // Fills the external partition so that the next write of more than a few bytes comes back
    // short.
    void fill_card();
};

// Deletes a document at the end of a scope.
struct Document {
    cJSON* json;
    explicit Document(cJSON* document) : json(document) {}
    ~Document() { cJSON_Delete(json); }
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;
    const cJSON* get(const char* name) const { return cJSON_GetObjectItemCaseSensitive(json, name); }
};
