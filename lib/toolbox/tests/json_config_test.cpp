// The JSON helper files over the storage service: what reads with and without defaults leave in
// the file, how writes and deletions reach it, and the old file kept whole when it is too large
// to read or cannot be rewritten.

#include "settings_fixture.h"

#include <toolbox/json_config.h>

#include <cmath>
#include <string>

namespace {

// Checks what reaches the JSON file on the card once a handle has been opened, used and freed.
// Tests put a file down or leave it absent, make their calls inside in_thread, and then compare
// the file's text, its parsed content or its inode. Most go through with_config, which ties open,
// body and free together, so the file is looked at after the free. The helpers that open and close
// the file by themselves are called directly.
constexpr const char* kPath = "/ext/settings/config.json";

class JsonConfigTest : public SettingsTest {
protected:
    // Opens the file, runs `body` on the handle, frees it; returns open's and free's statuses.
    std::pair<JsonConfigStatus, JsonConfigStatus> with_config(const std::function<void(JsonConfig*)>& body) {
        std::pair<JsonConfigStatus, JsonConfigStatus> result;
        in_thread([&] {
            JsonConfig* config = json_config_alloc();
            result.first = json_config_open(config, kPath);
            // Missing lets the body run as well as Ok, because an absent or unusable file still
            // gives a working handle. After Error the body is skipped, but the handle is freed all
            // the same.
            if(result.first != JsonConfigStatusError) {
                body(config);
            }
            result.second = json_config_free(config);
        });
        return result;
    }
};

TEST_F(JsonConfigTest, MissingFileIsCreatedAndFreeWritesAnEmptyObject) {
    const auto [open, free] = with_config([](JsonConfig*) {});
    EXPECT_EQ(open, JsonConfigStatusMissing);
    EXPECT_EQ(free, JsonConfigStatusOk);
    Document file(document(kPath));
    EXPECT_TRUE(cJSON_IsObject(file.json));
    EXPECT_EQ(cJSON_GetArraySize(file.json), 0);
    // get answers "<missing>" for an absent file, so this shows that the empty object really was
    // written to the card.
    EXPECT_NE(get(kPath), "<missing>");
}

TEST_F(JsonConfigTest, TextWhereAnIntBelongsIsReplacedByTheDefault) {
    // "volume" holds text, which an int read treats like an absent key even though the text looks
    // like a number. "other" is the neighbour that must survive the rewrite.
    put(kPath, R"({"volume": "5", "other": 1})");
    int32_t value = 0;
    const int32_t fallback = 7;
    JsonConfigStatus read = JsonConfigStatusOk;
    with_config([&](JsonConfig* config) { read = json_config_read_int(config, "volume", &value, &fallback); });
    // The status stays Missing although the value was filled in, so a caller can tell a default
    // from a stored number.
    EXPECT_EQ(read, JsonConfigStatusMissing);
    EXPECT_EQ(value, 7);
    Document file(document(kPath));
    EXPECT_TRUE(cJSON_IsNumber(file.get("volume")));
    EXPECT_EQ(cJSON_GetNumberValue(file.get("volume")), 7);
    EXPECT_EQ(cJSON_GetNumberValue(file.get("other")), 1);
}

TEST_F(JsonConfigTest, NumbersAsIntAndFloat) {
    // 2.9 and -2.9 tell truncation toward zero from rounding down, which would give -3. The two
    // values of 1e12 lie far outside the int32 range of about 2.1e9, so they must stop at its ends
    // instead of wrapping.
    put(kPath, R"({"a": 2.9, "b": -2.9, "c": 1e12, "d": -1e12, "e": 22.8})");
    int32_t ints[4] = {};
    float number = 0;
    with_config([&](JsonConfig* config) {
        const char* keys[] = {"a", "b", "c", "d"};
        for(int i = 0; i < 4; i++) {
            EXPECT_EQ(json_config_read_int(config, keys[i], &ints[i], nullptr), JsonConfigStatusOk);
        }
        EXPECT_EQ(json_config_read_number(config, "e", &number, nullptr), JsonConfigStatusOk);
    });
    EXPECT_EQ(ints[0], 2);
    EXPECT_EQ(ints[1], -2);
    EXPECT_EQ(ints[2], INT32_MAX);
    EXPECT_EQ(ints[3], INT32_MIN);
    // An exact comparison works here because 22.8f is the float nearest to 22.8, which is what
    // narrowing the parsed double gives.
    EXPECT_EQ(number, 22.8f);
}

TEST_F(JsonConfigTest, ReadWithoutDefaultChangesNothing) {
    put(kPath, R"({"other": 1})");
    // The inode tells a rewrite from no write at all: a write-back puts a new file in place, so
    // its inode differs even when the text would be the same.
    const ino_t before = inode(kPath);
    int32_t value = 99;
    bool flag = true;
    VexoString* text = nullptr;
    with_config([&](JsonConfig* config) {
        text = vexo_string_alloc_set_str("kept");
        EXPECT_EQ(json_config_read_int(config, "volume", &value, nullptr), JsonConfigStatusMissing);
        // "other" exists but holds a number. Asked for as a bool or as text it counts as Missing,
        // and the output keeps its earlier value.
        EXPECT_EQ(json_config_read_bool(config, "other", &flag, nullptr), JsonConfigStatusMissing);
        EXPECT_EQ(json_config_read_str(config, "other", text, nullptr), JsonConfigStatusMissing);
        EXPECT_TRUE(vexo_string_equal_str(text, "kept"));
        vexo_string_free(text);
    });
    EXPECT_EQ(value, 99);
    EXPECT_TRUE(flag);
    EXPECT_EQ(inode(kPath), before) << "nothing changed, yet the file was rewritten";
}

TEST_F(JsonConfigTest, RewrittenKeyMovesToTheEndAndDeletingAnAbsentKeyStillWrites) {
    put(kPath, R"({"a": 1, "b": 2})");
    with_config([](JsonConfig* config) {
        // The second write takes the place of the first, so a single "a" is left. It ends up
        // behind "b" because a written key is removed and added again at the end.
        json_config_write_int(config, "a", 3);
        json_config_write_int(config, "a", 4);
    });
    // The expected text follows cJSON's formatted printing: a tab before each key, a tab after the
    // colon and no newline at the end.
    EXPECT_EQ(get(kPath), "{\n\t\"b\":\t2,\n\t\"a\":\t4\n}");
    const ino_t before = inode(kPath);
    const auto [open, free] = with_config([](JsonConfig* config) {
        EXPECT_EQ(json_config_delete(config, "absent"), JsonConfigStatusOk);
    });
    EXPECT_EQ(free, JsonConfigStatusOk);
    EXPECT_NE(inode(kPath), before);
}

TEST_F(JsonConfigTest, AKeyNamedTwiceIsDeletedWhole) {
    // cJSON keeps both entries when a key is repeated, so a deletion that stopped at the first
    // match would leave "a": 3 behind.
    put(kPath, R"({"a": 1, "b": 2, "a": 3})");
    with_config([](JsonConfig* config) { json_config_delete(config, "a"); });
    EXPECT_EQ(get(kPath), "{\n\t\"b\":\t2\n}");
}

TEST_F(JsonConfigTest, UnusableContentIsReplacedByAnObject) {
    // The list goes from no text and broken text to valid JSON whose root is an array, a number or
    // a string. Keys can be held only by an object root.
    const char* const contents[] = {"", "{", "[1, 2]", "7", "\"text\""};
    for(const char* content : contents) {
        SCOPED_TRACE(content);
        put(kPath, content);
        int32_t value = 0;
        const int32_t fallback = 7;
        const auto [open, free] = with_config([&](JsonConfig* config) {
            EXPECT_EQ(json_config_read_int(config, "volume", &value, &fallback), JsonConfigStatusMissing);
        });
        // Unusable content is reported just like an absent file, and the handle starts from an
        // empty object, so the default is the sole entry written.
        EXPECT_EQ(open, JsonConfigStatusMissing);
        EXPECT_EQ(free, JsonConfigStatusOk);
        EXPECT_EQ(get(kPath), "{\n\t\"volume\":\t7\n}");
    }
}

TEST_F(JsonConfigTest, TooLargeFileIsNotReadAndStaysUnlessWritten) {
    // The text is valid JSON and holds "volume", so its size of over 70 KiB is the only reason for
    // the read below to find nothing.
    const std::string big = R"({"volume": 3, "pad": ")" + std::string(70 * 1024, ' ') + R"("})";
    put(kPath, big);
    int32_t value = 0;
    const auto [open, free] = with_config([&](JsonConfig* config) {
        EXPECT_EQ(json_config_read_int(config, "volume", &value, nullptr), JsonConfigStatusMissing);
    });
    EXPECT_EQ(open, JsonConfigStatusMissing);
    EXPECT_EQ(free, JsonConfigStatusOk);
    // The handle holds an empty object at this point. Freeing it without a change must not put
    // that object over the large file.
    EXPECT_EQ(get(kPath), big);

    // A write does replace the file, and "pad" goes with the old text because it was never loaded.
    with_config([](JsonConfig* config) { json_config_write_int(config, "volume", 4); });
    EXPECT_EQ(get(kPath), "{\n\t\"volume\":\t4\n}");
}

TEST_F(JsonConfigTest, WriteBackOnAFullCardFailsAndKeepsTheOldFile) {
    put(kPath, R"({"volume": 3})");
    // The old file has to be in place before the card is filled, since it is the one that must
    // outlive the failed write.
    fill_card();
    JsonConfigStatus written = JsonConfigStatusOk;
    // The value of 4096 characters makes the new text far longer than the old one, so the rewrite
    // needs room that the full card does not have.
    in_thread([&] { written = json_config_write_single_str(kPath, "name", std::string(4096, 'x').c_str()); });
    EXPECT_EQ(written, JsonConfigStatusError);
    EXPECT_EQ(get(kPath), R"({"volume": 3})");
    // The failed rewrite must not leave a partial text beside the old file under the .tmp name.
    EXPECT_EQ(get(std::string(kPath) + ".tmp"), "<missing>");
}

TEST_F(JsonConfigTest, OneCallReadWithoutACardGivesTheDefault) {
    storage_test::CardLayout absent;
    absent.present = false;
    restart(absent);
    int32_t value = 0;
    const int32_t fallback = 7;
    JsonConfigStatus read = JsonConfigStatusOk;
    in_thread([&] { read = json_config_read_single_int(kPath, "volume", &value, &fallback); });
    // The status is Error, not Missing, yet the default is still handed out, so a caller that
    // ignores the status gets a usable value.
    EXPECT_EQ(read, JsonConfigStatusError);
    EXPECT_EQ(value, 7);
}

} // namespace
