// The update manifest from text and from files, the validation of an unpacked update with its
// log lines, the pointer file, factory reset and the co-processor version text, on the storage
// service with a fresh card per test.

#include "fake_ble.h"
#include "settings_fixture.h"

#include <toolbox/update/dfu_suffix.h>
#include <toolbox/update/factory_reset.h>
#include <toolbox/update/sl_rps_version.h>
#include <toolbox/update/update_config.h>
#include <toolbox/update/update_manifest.h>
#include <updater.h>
#include <vexo_hal_nvm.h>
#include <vexo_hal_version.h>

#include <core/log.h>
#include <core/record.h>
#include <core/thread.h>

#include <zlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

// The manifests below that should pass name this target; the mismatch case names 9.
constexpr uint8_t kDeviceTarget = 3;
// One bit per flag, at the position given by the flag's value. Atomic because the reset sets and
// clears bits inside in_thread while the test body clears and reads the word.
std::atomic<uint32_t> g_nvm_flags{0};

} // namespace

// The parts of the hardware layer these modules ask: the device's target and the boot record's
// flags.
extern "C" uint8_t vexo_hal_version_get_hw_target(void) {
    return kDeviceTarget;
}

// The argument is a bit index, not a mask: a flag of value 2 sets 0x4.
extern "C" void vexo_hal_nvm_set_flag(VexoHalNvmFlag flag) {
    g_nvm_flags |= 1u << flag;
}

extern "C" void vexo_hal_nvm_reset_flag(VexoHalNvmFlag flag) {
    g_nvm_flags &= ~(1u << flag);
}

// The updater's calls that factory reset makes with an updater; the cases here have none.
extern "C" {
// These definitions satisfy the linker. The reset runs with a null updater, so
// factory_reset_prepare_recovery returns before it calls any of them. If a call did get through,
// the failure status and the empty status text would not match the "Updater not available" that
// the tests expect.
UpdaterStatus updater_session_start(Updater*) {
    return UpdaterStatusBatteryLow;
}
void updater_session_stop(Updater*) {}
UpdaterStatus updater_installation_prepare(Updater*, const char*, bool) {
    return UpdaterStatusUnknownFailure;
}
UpdaterStatus updater_installation_apply(Updater*, bool) {
    return UpdaterStatusUnknownFailure;
}
const char* updater_get_status_string(UpdaterStatus) {
    return "";
}
}

namespace {

// Guards g_text, which log lines and captured output both append to, whichever thread they come
// from.
std::mutex g_text_mutex;
std::string g_text;

// The data is counted, not terminated, so it is appended by size. Log lines and standard output
// end up in the same string in the order they arrive, which is why some tests search it or compare
// only its end.
void collect(const uint8_t* data, size_t size, void*) {
    std::lock_guard lock(g_text_mutex);
    g_text.append(reinterpret_cast<const char*>(data), size);
}

void collect_stdout(const char* data, size_t size, void*) {
    collect(reinterpret_cast<const uint8_t*>(data), size, nullptr);
}

// The checksum as a decimal number, ready to be pasted unquoted into JSON. The longest value,
// 4294967295, takes 11 bytes with its terminator. This is zlib's usual CRC with the final
// complement, unlike the one in the DFU suffix.
std::string crc_text(const std::string& data) {
    char text[16];
    std::snprintf(text, sizeof(text), "%lu", crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    return text;
}

// A firmware image: `body` with a DFU suffix whose CRC holds.
std::string dfu_image(const std::string& body) {
    // In the order device, product, vendor, so the suffix begins 00 02 11 DF 83 04. The suffix
    // check does not compare these ids, so their values do not decide whether an image passes.
    const DfuSuffixIds ids = {0x0200, 0xDF11, 0x0483};
    uint8_t suffix[DFU_SUFFIX_LENGTH];
    dfu_suffix_make(&ids, dfu_suffix_crc_update(0xFFFFFFFFu, body.data(), body.size()), suffix);
    return body + std::string(reinterpret_cast<const char*>(suffix), sizeof suffix);
}

// A plain ustar archive of one file, with its two closing zero blocks.
std::string ustar(const std::string& name, const std::string& content) {
    // Starting from zeros leaves each text field terminated and each unused field empty. The
    // numbers passed to `field` are the fixed byte offsets of the ustar header.
    std::string header(512, '\0');
    const auto field = [&](size_t at, const std::string& text) { header.replace(at, text.size(), text); };
    char octal[16];
    field(0, name);
    field(100, "0000644");
    field(108, "0000000");
    field(116, "0000000");
    // Sizes are octal text: 700 bytes become "00000001274".
    std::snprintf(octal, sizeof octal, "%011o", static_cast<unsigned>(content.size()));
    field(124, octal);
    field(136, "00000000000");
    // The checksum is defined over the header with its own field filled with spaces, so these
    // eight must be in place before the sum below. Any header field changed after the sum would
    // make it wrong.
    field(148, "        ");
    header[156] = '0';
    field(257, "ustar");
    field(263, "00");
    unsigned sum = 0;
    for(unsigned char c : header) {
        sum += c;
    }
    std::snprintf(octal, sizeof octal, "%06o", sum);
    // Six digits and a zero byte replace seven of the eight spaces; the last space stays, which
    // completes the field's customary form.
    field(148, std::string(octal) + '\0');
    std::string data = content;
    // Content is padded to whole 512-byte blocks: 700 bytes take 1024, so with the header and the
    // closing blocks the archive is 2560 bytes long. Empty content adds no block.
    data.resize((content.size() + 511) / 512 * 512, '\0');
    return header + data + std::string(1024, '\0');
}

// Returns a copy, so the text outlives the manifest it came from. Use it only with paths the
// manifest knows: for others the getter returns nullptr, and the test of that case compares the
// pointer directly.
std::string path_of(const UpdateManifest* manifest, UpdateManifestPath path) {
    return vexo_string_get_cstr(updater_manifest_get_path(manifest, path));
}

// Adds log capture to the settings fixture, with helpers that lay out updates on the card and run
// the code under test inside in_thread. The helpers capture locals by reference and read them
// right after in_thread, so they rely on its lambda having finished by then.
class UpdateTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        vexo_log_set_level(VexoLogLevelDebug);
        vexo_log_add_handler({collect, nullptr});
        // Cleared last, so that what the base set-up and the lines above logged does not count as
        // a test's output.
        std::lock_guard lock(g_text_mutex);
        g_text.clear();
    }
    void TearDown() override {
        // Removal names the same callback and context pair that SetUp registered, and comes before
        // the base class takes its part down.
        vexo_log_remove_handler({collect, nullptr});
        vexo_log_set_level(VexoLogLevelDefault);
        SettingsTest::TearDown();
    }

    // Deletes the file in the host folder behind the card, without going through the storage
    // service. A file that is already absent is no error, which the validation loop relies on in
    // its first round.
    void storage_remove(const std::string& card_path) { std::filesystem::remove(host_path(card_path)); }

    static std::string text() {
        std::lock_guard lock(g_text_mutex);
        return g_text;
    }
    static void clear_text() {
        std::lock_guard lock(g_text_mutex);
        g_text.clear();
    }

    // A manifest in /ext/u naming a stage of `stage` bytes; `crc` of "" stands for the stage's own.
    void lay_out(const std::string& stage, const std::string& extra = "", std::string crc = "") {
        // An empty stage gets "0", the CRC of no bytes, so its manifest still parses and the stage
        // is refused for its size.
        if(crc.empty()) {
            crc = crc_text(stage);
        }
        put("/ext/u/stage.bin", stage);
        // `extra` is pasted in front of a key, so it must be empty or end with a comma. `crc` goes
        // in unquoted and must read as a JSON number.
        put("/ext/u/update.json", R"({"version": 1, "target": 3, "updater_stage": "stage.bin", )" + extra
                                      + R"("updater_stage_crc32": )" + crc + "}");
    }

    // A whole recovery update on the backup partition, as the build puts it there.
    void lay_out_recovery() {
        // The manifest holds the checksum of exactly these bytes. A test that replaces only the
        // stage file therefore gets an integrity error, while the manifest itself still parses.
        const std::string stage = "the update stage";
        put("/bkp/recovery/update_stage", stage);
        // 3000 bytes of body and the 16 of the suffix make a file of 3016 bytes.
        put("/bkp/recovery/korvane.dfu", dfu_image(std::string(3000, 'f')));
        put("/bkp/recovery/resources.tar", ustar("apps_assets/a.txt", std::string(700, 'a')));
        put(FACTORY_RESET_RECOVERY_MANIFEST,
            R"({"version": 1, "target": 3, "updater_stage": "update_stage", "updater_stage_crc32": )" + crc_text(stage)
                + R"(, "updater_dfu": "korvane.dfu", "updater_resources": "resources.tar"})");
    }

    // The reset's result, with what it printed into `out` and its reason into `reason`.
    FactoryResetResult reset(bool shipping, std::string* out, std::string* reason = nullptr) {
        // No test expects this starting value, so a lambda that did not run would show up as a
        // wrong result. With the null updater below, a reset ends either refused or failed.
        FactoryResetResult result = FactoryResetApplied;
        in_thread([&] {
            clear_text();
            VexoString* why = vexo_string_alloc();
            vexo_thread_set_stdout_callback(collect_stdout, nullptr);
            result = factory_reset_perform(nullptr, shipping, why);
            // factory_reset_perform flushes standard output before it returns, on refusal as well
            // as at its end, so no text of the reset is still buffered when the callback is taken
            // away.
            vexo_thread_set_stdout_callback(nullptr, nullptr);
            *out = text();
            if(reason != nullptr) {
                *reason = vexo_string_get_cstr(why);
            }
            vexo_string_free(why);
        });
        return result;
    }

    UpdateConfigValidation load(const char* manifest_path, std::string* stage = nullptr) {
        // A value that no validation case expects, so it cannot pass for a real result.
        UpdateConfigValidation result = UpdateConfigValidationUnspecifiedError;
        in_thread([&] {
            UpdateConfig* config = update_config_alloc();
            result = update_config_load(config, manifest_path);
            // The path is copied before the config that owns the manifest is freed. It is read
            // whatever the load returned.
            if(stage != nullptr) {
                *stage = path_of(update_config_get_manifest(config), UpdateManifestPathStage);
            }
            update_config_free(config);
        });
        return result;
    }
};

// A missing or mistyped key reads as zero or an empty path and does not fail the parse; only text
// that is not a JSON object does. Numbers lose their fraction, so 1.9 reads as 1. Negative ones
// and those above 4294967295 read as 0 rather than wrapping or stopping at the limit. The target
// then keeps its low byte: 259 is 0x103 and gives 3.
TEST(UpdateManifest, ReadsEachKeyOnItsOwn) {
    struct Case {
        const char* what;
        const char* json;
        bool parses;
        uint32_t version;
        uint8_t target;
        uint32_t crc;
        uint32_t flags;
        const char* stage;
        const char* resources;
    } cases[] = {
        {"all keys", R"({"version": 1, "target": 3, "updater_stage_crc32": 4294967295, "security_flags": 7,
            "updater_stage": "s.bin", "updater_resources": "r.tar", "updater_sil_fw": "n.rps",
            "updater_sil_radio_fw": "radio.rps", "updater_dfu": "f.dfu", "update_name": "1.2.3"})",
         true, 1, 3, 4294967295u, 7, "s.bin", "r.tar"},
        {"missing keys", R"({})", true, 0, 0, 0, 0, "", ""},
        {"mistyped keys", R"({"version": "1", "target": [3], "updater_stage": 5, "security_flags": true})", true, 0, 0,
         0, 0, "", ""},
        {"the low byte of the target", R"({"target": 259})", true, 0, 3, 0, 0, "", ""},
        {"fractions are cut", R"({"version": 1.9, "updater_stage_crc32": 12.5})", true, 1, 0, 12, 0, "", ""},
        {"negative numbers", R"({"version": -1, "target": -3, "security_flags": -1e30})", true, 0, 0, 0, 0, "", ""},
        {"numbers beyond 32 bits", R"({"updater_stage_crc32": 4294967296, "target": 1e300, "version": 5e9})", true, 0,
         0, 0, 0, "", ""},
        {"not an object", R"([1, 2])", false, 0, 0, 0, 0, "", ""},
        {"not JSON", R"({"version": 1)", false, 0, 0, 0, 0, "", ""},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new manifest for each case, so that no value of an earlier one can hide a key that was
        // not read.
        UpdateManifest* manifest = updater_manifest_alloc();
        EXPECT_EQ(updater_manifest_init_from_memory(manifest, c.json, std::strlen(c.json)), c.parses);
        EXPECT_EQ(updater_manifest_get_version(manifest), c.version);
        EXPECT_EQ(updater_manifest_get_target(manifest), c.target);
        EXPECT_EQ(updater_manifest_get_updater_stage_crc32(manifest), c.crc);
        EXPECT_EQ(updater_manifest_get_security_flags(manifest), c.flags);
        EXPECT_EQ(path_of(manifest, UpdateManifestPathStage), c.stage);
        EXPECT_EQ(path_of(manifest, UpdateManifestPathResources), c.resources);
        // A value that is not one of the paths gives nullptr, not an empty string.
        EXPECT_EQ(updater_manifest_get_path(manifest, static_cast<UpdateManifestPath>(5)), nullptr);
        updater_manifest_free(manifest);
    }
}

// Blanks and slashes around a path are trimmed before the folder goes in front: "/stage.bin/"
// becomes "stage.bin" and " fw/n.rps " becomes "fw/n.rps", keeping its inner slash. The folder's
// own trailing slash does not lead to a double one.
TEST(UpdateManifest, PrefixesThePathsWithTheManifestsFolder) {
    const char* json = R"({"updater_stage": "/stage.bin/", "updater_sil_fw": " fw/n.rps ", "updater_dfu": "f.dfu",
        "update_name": "name/x"})";
    UpdateManifest* manifest = updater_manifest_alloc();
    ASSERT_TRUE(updater_manifest_init_from_memory(manifest, json, std::strlen(json)));
    updater_manifest_prefix_paths(manifest, "/ext/update/staging/");
    EXPECT_EQ(path_of(manifest, UpdateManifestPathStage), "/ext/update/staging/stage.bin");
    EXPECT_EQ(path_of(manifest, UpdateManifestPath917), "/ext/update/staging/fw/n.rps");
    EXPECT_EQ(path_of(manifest, UpdateManifestPathDfu), "/ext/update/staging/f.dfu");
    EXPECT_EQ(path_of(manifest, UpdateManifestPathResources), "") << "an empty path stays empty";
    EXPECT_EQ(path_of(manifest, UpdateManifestPath917Radio), "");
    updater_manifest_free(manifest);
}

// The initialisers follow the record's order: major, minor, patch, build, security, ROM id, chip
// id, customer. In the second case chip 0x1a and ROM 0x0b print as "1ab", since hex digits are
// neither padded nor separated, while major 255 stays decimal.
TEST(SlRpsVersion, FormatsTheComparedText) {
    struct Case {
        SlRpsNwpVersion version;
        const char* text;
    } cases[] = {
        {{2, 9, 5, 3, 0, 7, 1, 0}, "17.2.9.0.5.0.3"},
        {{255, 0, 1, 2, 3, 0x0b, 0x1a, 4}, "1ab.255.0.3.1.4.2"},
    };
    // One string serves both cases, so the second also shows that the text is replaced and not
    // appended to.
    VexoString* text = vexo_string_alloc();
    for(const Case& c : cases) {
        sl_rps_format_nwp_version(text, &c.version);
        EXPECT_STREQ(vexo_string_get_cstr(text), c.text);
    }
    vexo_string_free(text);
}

TEST_F(UpdateTest, ReadsManifestFilesUpToTheirLimit) {
    const std::string body = R"({"version": 1, "update_name": ")";
    // The 2 is the closing quote and brace, which makes the content exactly `size` bytes of valid
    // JSON. `size` must be at least the body's length plus 2, or the subtraction wraps.
    auto padded = [&](size_t size) { return body + std::string(size - body.size() - 2, 'x') + "\"}"; };
    struct Case {
        std::string content;
        // The limit itself is still read and one byte more is not. An empty file fails as well.
        bool read;
    } cases[] = {{padded(UPDATE_MANIFEST_MAX_SIZE), true}, {padded(UPDATE_MANIFEST_MAX_SIZE + 1), false}, {"", false}};
    for(const Case& c : cases) {
        SCOPED_TRACE(c.content.size());
        put("/ext/m.json", c.content);
        in_thread([&] {
            File* file = storage_file_alloc(storage);
            // A failed ASSERT leaves only this lambda; the loop goes on with the next case.
            ASSERT_TRUE(storage_file_open(file, "/ext/m.json", FSAM_READ, FSOM_OPEN_EXISTING));
            UpdateManifest* manifest = updater_manifest_alloc();
            EXPECT_EQ(updater_manifest_init_from_file(manifest, file), c.read);
            // A refused file leaves the version at 0, although the oversized one does contain a
            // version of 1.
            EXPECT_EQ(updater_manifest_get_version(manifest), c.read ? 1u : 0u);
            updater_manifest_free(manifest);
            storage_file_free(file);
        });
    }
}

TEST_F(UpdateTest, ValidatesWhatTheLoaderWillAccept) {
    const std::string stage = "stage image";
    // Valid JSON with the right version and target, so the expected "manifest invalid" result can
    // come only from its length.
    const std::string big_json = R"({"version": 1, "target": 3, "updater_stage": "stage.bin", "update_name": ")"
                                 + std::string(2048, 'n') + "\"}";
    struct Case {
        const char* what;
        // Lays out the card for one case. The lambdas hold `stage` and `big_json` by reference, so
        // both must be declared before the table and outlive it.
        std::function<void()> arrange;
        UpdateConfigValidation result;
        // A part of the log to look for, not a whole line: the damaged stage's entry stops before
        // the actual checksum. An empty string is found in any log, so that case checks the result
        // alone.
        std::string log;
    } cases[] = {
        {"a good update", [&] { lay_out(stage); }, UpdateConfigValidationOK, "Updater stage from manifest: /ext/u/stage.bin"},
        {"no manifest", [] {}, UpdateConfigValidationManifestPathInvalid, "Failed to open manifest '/ext/u/update.json'"},
        {"a manifest that does not parse", [&] { put("/ext/u/update.json", "{"); }, UpdateConfigValidationManifestInvalid,
         "Failed to read manifest '/ext/u/update.json'"},
        {"a manifest longer than the loader reads", [&] { lay_out(stage); put("/ext/u/update.json", big_json); },
         UpdateConfigValidationManifestInvalid, "Failed to read manifest '/ext/u/update.json'"},
        {"another manifest version",
         [&] { put("/ext/u/update.json", R"({"version": 2, "target": 3, "updater_stage": "stage.bin"})"); },
         UpdateConfigValidationOutdatedManifestVersion, "Manifest version mismatch: expected 1, got 2"},
        {"another target", [&] { put("/ext/u/update.json", R"({"version": 1, "target": 9, "updater_stage": "s"})"); },
         UpdateConfigValidationTargetMismatch, "Target mismatch: manifest for '9', device is '3'"},
        {"no stage named", [&] { put("/ext/u/update.json", R"({"version": 1, "target": 3})"); },
         UpdateConfigValidationStageMissing, "Stage path is empty in manifest"},
        {"the stage missing", [&] { lay_out(stage); storage_remove("/ext/u/stage.bin"); }, UpdateConfigValidationStageMissing,
         "Failed to open stage file /ext/u/stage.bin"},
        {"the stage damaged", [&] { lay_out(stage, "", "1"); }, UpdateConfigValidationStageIntegrityError,
         "Stage /ext/u/stage.bin CRC mismatch: expected 00000001, got "},
        {"an empty stage", [&] { lay_out(""); }, UpdateConfigValidationStageIntegrityError, "is outside 1 to 2097152 bytes"},
        {"a stage one byte too large", [&] { lay_out(std::string(UPDATE_STAGE_MAX_SIZE + 1, 's')); },
         UpdateConfigValidationStageIntegrityError, "is outside 1 to 2097152 bytes"},
        {"a stage of the largest size", [&] { lay_out(std::string(UPDATE_STAGE_MAX_SIZE, 's')); }, UpdateConfigValidationOK,
         ""},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The manifest of the previous case would otherwise still be there, and the "no manifest"
        // case arranges nothing itself. A stage file may stay behind; the cases that depend on one
        // write or remove it themselves.
        storage_remove("/ext/u/update.json");
        c.arrange();
        // After the arranging and before the load, so that the search covers only what the load
        // logs.
        clear_text();
        std::string stage_path;
        EXPECT_EQ(load("/ext/u/update.json", &stage_path), c.result);
        EXPECT_NE(text().find(c.log), std::string::npos) << text();
    }
    // The cast 11 stands for a value outside the enum: it too must give a printable text, since
    // factory reset hands these strings to the user as its reason.
    for(UpdateConfigValidation value : {UpdateConfigValidationOK, UpdateConfigValidationTargetMismatch,
                                        UpdateConfigValidationUnspecifiedError, static_cast<UpdateConfigValidation>(11)}) {
        EXPECT_STRNE(update_config_validation_get_error_str(value), "");
    }
    EXPECT_STREQ(update_config_validation_get_error_str(UpdateConfigValidationStageIntegrityError), "Stage integrity error");
    EXPECT_STREQ(update_config_validation_get_error_str(static_cast<UpdateConfigValidation>(11)), "Unknown error code");
}

TEST_F(UpdateTest, ThePointerFileHoldsExactlyThePath) {
    // The manifest only has to exist: "{}" names no version or stage, yet the pointer is written.
    // Validating it is the loader's part.
    put("/ext/update/staging/update.json", "{}");
    bool written = false;
    in_thread([&] { written = update_config_write_pointer_file(storage, "/ext/update/staging/update.json"); });
    EXPECT_TRUE(written);
    // The comparison is exact, so a trailing newline or zero byte in the pointer file would fail
    // it.
    EXPECT_EQ(get(UPDATE_POINTER_FILE_PATH), "/ext/update/staging/update.json");

    in_thread([&] { written = update_config_write_pointer_file(storage, "/ext/update/none/update.json"); });
    EXPECT_FALSE(written);
    EXPECT_EQ(get(UPDATE_POINTER_FILE_PATH), "/ext/update/staging/update.json") << "the earlier pointer stays";
    EXPECT_NE(text().find("Manifest path '/ext/update/none/update.json' does not exist"), std::string::npos);
    // The two literals join into the pointer's path with ".tmp" at the end; `get` returns
    // "<missing>" for a file that is not there. A refused write must leave no temporary file.
    EXPECT_EQ(get(UPDATE_POINTER_FILE_PATH ".tmp"), "<missing>");
}

// A recovery update that would not restore the device refuses the reset before anything is
// touched: the card keeps its files, the pairings and the boot record stay as they were.
TEST_F(UpdateTest, FactoryResetRefusesWithoutAWholeRecoveryUpdate) {
    // One header and two content blocks before the closing zeros. Cutting it to 700 bytes below
    // leaves the header and 188 of the 700 bytes that the header promises.
    const std::string archive = ustar("apps_assets/a.txt", std::string(700, 'a'));
    struct Case {
        const char* what;
        const char* path;
        std::optional<std::string> content; // what replaces the file; none removes it
        const char* reason;
    } cases[] = {
        {"no manifest", FACTORY_RESET_RECOVERY_MANIFEST, std::nullopt, "Recovery update not found"},
        {"a manifest that is no JSON", FACTORY_RESET_RECOVERY_MANIFEST, "{\"version\": 1", "Manifest invalid"},
        {"a stage whose checksum fails", "/bkp/recovery/update_stage", "another stage", "Stage integrity error"},
        {"no firmware image", "/bkp/recovery/korvane.dfu", std::nullopt, "Recovery image missing or damaged"},
        {"a firmware image with a bad suffix", "/bkp/recovery/korvane.dfu", "no suffix at all, just bytes",
         "Recovery image missing or damaged"},
        {"a resources archive cut short", "/bkp/recovery/resources.tar", archive.substr(0, 700),
         "Recovery image missing or damaged"},
    };
    fake_ble_set_forget_result(true);
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a complete recovery update and then spoils one file, so the
        // reason can be traced to that file.
        lay_out_recovery();
        if(c.content) {
            put(c.path, *c.content);
        } else {
            storage_remove(c.path);
        }
        // Witness for the format: it would be gone if the reset had got that far.
        put("/ext/user/file.txt", "kept");
        g_nvm_flags = 0;
        // Only the record's existence matters here, so any address will do. Without the record the
        // reset would skip the pairing step by itself, and the unchanged call count below would
        // prove nothing.
        static int service = 0;
        // The fake's counter runs on across cases and tests, so only the difference from this
        // value says something.
        const size_t forgotten = fake_ble_forget_calls();
        in_thread([&] { vexo_record_create(RECORD_BLE, &service); });
        std::string out;
        std::string reason;
        // Shipping mode is requested so that the zero flags below show the refusal came before the
        // flag was set.
        EXPECT_EQ(reset(true, &out, &reason), FactoryResetRefused);
        in_thread([&] { vexo_record_destroy(RECORD_BLE); });
        EXPECT_EQ(reason, c.reason);
        // The log names what failed; the output says only that and why.
        const std::string said = std::string("Factory reset is not possible: ") + c.reason + "\r\n";
        // Compares the end only, because the log lines of the failed check share this string and
        // come before the message. The size test keeps the subtraction from wrapping on short
        // output.
        EXPECT_TRUE(out.size() >= said.size() && out.compare(out.size() - said.size(), said.size(), said) == 0) << out;
        EXPECT_EQ(out.find("Performing factory reset"), std::string::npos) << out;
        EXPECT_EQ(get("/ext/user/file.txt"), "kept");
        EXPECT_EQ(fake_ble_forget_calls(), forgotten) << "the pairings were forgotten";
        EXPECT_EQ(g_nvm_flags.load(), 0u) << "shipping mode armed";
    }
}

// No BLE or Matter record exists here, so both pairing steps report a skip and the reset carries
// on to the format and the installation. Only the missing updater makes it fail.
TEST_F(UpdateTest, FactoryResetWithAWholeRecoveryRunsEveryStep) {
    lay_out_recovery();
    put("/ext/user/file.txt", "gone after the reset");
    g_nvm_flags = 0;
    std::string out;
    std::string reason;
    // Without an updater the installation cannot be prepared: the failure after formatting.
    EXPECT_EQ(reset(true, &out, &reason), FactoryResetFailed);
    EXPECT_EQ(reason, "Updater not available");
    // Each search starts behind the previous hit, which checks the order of the steps as well as
    // their presence. Other text may lie between them. A missing line leaves the position alone,
    // so the later lines are still checked.
    size_t from = 0;
    for(const std::string line : {"Performing factory reset...", "Resetting BLE pairing...", "BLE not ready, skipping",
                                  "Resetting Matter pairing...", "Matter not ready, skipping", "Formatting EMMC...",
                                  "EMMC was successfully formatted", "Resetting firmware to factory default...",
                                  "Factory reset prepare install failed: Updater not available"}) {
        const size_t at = out.find(line, from);
        EXPECT_NE(at, std::string::npos) << line << " in\n" << out;
        from = at == std::string::npos ? from : at + line.size();
    }
    EXPECT_EQ(get("/ext/user/file.txt"), "<missing>");
    EXPECT_EQ(get("/bkp/recovery/update_stage"), "the update stage") << "the backup partition is not formatted";
    // The reset did set this bit before the preparation, so a zero shows that the failure path
    // took it back.
    EXPECT_EQ((g_nvm_flags >> VexoHalNvmFlagRebootIntoShippingMode) & 1u, 0u)
        << "no reset happened: the restart must not ship the device";
}

// With the Bluetooth LE service running, its pairings are forgotten through it.
TEST_F(UpdateTest, FactoryResetForgetsTheBluetoothPairings) {
    static int service = 0;
    // Needed even though only the pairings are of interest: without a whole recovery update the
    // reset is refused before it reaches them.
    lay_out_recovery();
    fake_ble_set_forget_result(true);
    const size_t calls = fake_ble_forget_calls();
    in_thread([&] { vexo_record_create(RECORD_BLE, &service); });
    std::string out;
    // The result is left unread: with no updater the reset fails at the installation, which comes
    // after the pairing step.
    reset(false, &out);
    in_thread([&] { vexo_record_destroy(RECORD_BLE); });
    EXPECT_EQ(fake_ble_forget_calls(), calls + 1);
    // The two lines must be adjacent, so this also fails if a log line comes between them.
    EXPECT_NE(out.find("Resetting BLE pairing...\r\nBLE pairing reset done"), std::string::npos) << out;
}

} // namespace
