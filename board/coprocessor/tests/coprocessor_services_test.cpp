// What the co-processor keeps in its folder: the information list (MAC addresses made once,
// changed values), the user-data area and the TLS key material, across model restarts. The
// channels themselves are tested over the real link (applications/services/intercom/tests).

#include "coprocessor.h"
#include "coprocessor_crypto_backup.h"
#include "coprocessor_info.h"
#include "coprocessor_matter.h"
#include "coprocessor_matter_codes.h"
#include "coprocessor_tls_keys.h"

#include "board_model.h"
#include "board_serial.h"

#include <gtest/gtest.h>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A co-processor without a firmware, and a folder of its own that outlives a restart.
class CoprocessorFolder : public ::testing::Test {
protected:
    // The folder is made once per test and start() runs after it, so a test may stop and start the
    // model again without losing its files. mkdtemp writes the final name into the array, which is
    // why the pattern is not a string constant.
    void SetUp() override {
        char pattern[] = "/tmp/coprocessor_folder_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        start();
    }

    void TearDown() override {
        stop();
        fs::remove_all(folder_);
    }

    // The serial port is built on the model and the co-processor on both, so the order is fixed.
    // stop() frees them in reverse.
    void start() {
        model_ = board_model_alloc();
        serial_ = board_serial_alloc(model_);
        cp_ = coprocessor_alloc(model_, serial_, "commit");
    }

    // The pointers are not cleared here. A test that calls stop() must call start() again before
    // it ends, because TearDown calls stop() once more and would otherwise free the same objects
    // twice.
    void stop() {
        coprocessor_free(cp_);
        board_serial_free(serial_);
        board_model_free(model_);
    }

    std::string file(const char* name) const {
        return folder_ + "/" + name;
    }

    std::string folder_;
    BoardModel* model_ = nullptr;
    BoardSerial* serial_ = nullptr;
    Coprocessor* cp_ = nullptr;
};

// Copies the list in its own order into strings, so a snapshot can still be compared after the
// list has changed or been freed.
std::vector<std::pair<std::string, std::string>> list_of(const CoprocessorInfo* info) {
    std::vector<std::pair<std::string, std::string>> list;
    for (size_t i = 0; i < coprocessor_info_count(info); ++i) {
        list.emplace_back(coprocessor_info_key(info, i), coprocessor_info_value(info, i));
    }
    return list;
}

TEST_F(CoprocessorFolder, InformationListIsMadeOnceAndKeepsChanges) {
    CoprocessorInfo* info = coprocessor_info_alloc(cp_, folder_.c_str());
    const auto first = list_of(info);
    std::vector<std::string> keys;
    for (const auto& item : first) {
        keys.push_back(item.first);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"sl_wifi_mac", "sl_ble_mac", "sl_nwp_firmware", "sl_m4_signature",
                                              "sl_nwp_signature", "sl_m4_encrypt", "sl_nwp_encrypt"}));
    const std::regex mac("[0-9a-f]{2}(:[0-9a-f]{2}){5}");
    const std::string wifi = coprocessor_info_get(info, "sl_wifi_mac");
    const std::string ble = coprocessor_info_get(info, "sl_ble_mac");
    ASSERT_TRUE(std::regex_match(wifi, mac)) << wifi;
    ASSERT_TRUE(std::regex_match(ble, mac)) << ble;
    const unsigned wifi_first = std::stoul(wifi.substr(0, 2), nullptr, 16);
    const unsigned ble_first = std::stoul(ble.substr(0, 2), nullptr, 16);
    // The lowest bit must be clear and the next one set: 0x02 & 0x03 is 2 and passes, while 0x03
    // would fail as a group address.
    EXPECT_EQ(wifi_first & 0x03, 0x02u) << "locally administered unicast";
    // The two highest bits must both be set, so the first byte lies between 0xC0 and 0xFF.
    EXPECT_EQ(ble_first & 0xC0, 0xC0u) << "static random";
    // The expected shape is a hex number and six decimal ones, as in "17.2.9.0.5.0.3".
    EXPECT_TRUE(std::regex_match(std::string(coprocessor_info_get(info, "sl_nwp_firmware")),
                                 std::regex("[0-9a-f]+(\\.[0-9]+){6}")));
    EXPECT_STREQ(coprocessor_info_get(info, "sl_m4_encrypt"), "false");
    EXPECT_STREQ(coprocessor_info_get(info, "sl_nwp_encrypt"), "none");

    // Refused changes leave the list as it was.
    EXPECT_FALSE(coprocessor_info_set(info, "", "x"));
    EXPECT_FALSE(coprocessor_info_set(info, std::string(129, 'k').c_str(), "x"));
    EXPECT_FALSE(coprocessor_info_set(info, "sl_wifi_mac", std::string(129, 'v').c_str()));
    EXPECT_EQ(list_of(info), first);
    // A known key is changed in its place and a new one goes to the end; the expected list below
    // relies on this. The 128-byte value is the longest that is accepted.
    EXPECT_TRUE(coprocessor_info_set(info, "sl_wifi_mac", "02:11:22:33:44:55"));
    EXPECT_TRUE(coprocessor_info_set(info, "sl_extra", std::string(128, 'v').c_str()));

    // A restart of the board reads what the chip kept.
    stop();
    start();
    // The first list has not been freed yet, so the changes must reach the folder without waiting
    // for coprocessor_info_free.
    CoprocessorInfo* again = coprocessor_info_alloc(cp_, folder_.c_str());
    auto expected = first;
    expected[0].second = "02:11:22:33:44:55";
    expected.emplace_back("sl_extra", std::string(128, 'v'));
    EXPECT_EQ(list_of(again), expected);
    EXPECT_EQ(coprocessor_info_get(again, "sl_ble_mac"), ble);
    coprocessor_info_free(info);
    coprocessor_info_free(again);

    // A file this model did not write is replaced by a fresh list, with new addresses.
    std::ofstream(file("info.json")) << "{\"items\": [[\"sl_wifi_mac\", 5]]}";
    // The temporary stream closes at the end of its statement, so the bad file is complete before
    // it is read here. One value of the wrong type discards the whole file: the count is back to
    // the 7 built-in items and sl_extra is gone.
    CoprocessorInfo* fresh = coprocessor_info_alloc(cp_, folder_.c_str());
    EXPECT_EQ(coprocessor_info_count(fresh), 7u);
    EXPECT_NE(coprocessor_info_get(fresh, "sl_ble_mac"), ble);
    coprocessor_info_free(fresh);
}

TEST_F(CoprocessorFolder, UserDataAreaIsRandomOnceThenKept) {
    std::vector<uint8_t> area(COPROCESSOR_USER_DATA_SIZE);
    CoprocessorCryptoBackup* backup = coprocessor_crypto_backup_alloc(cp_, folder_.c_str());
    coprocessor_crypto_backup_get_area(backup, area.data());
    coprocessor_crypto_backup_free(backup);
    EXPECT_NE(area, std::vector<uint8_t>(area.size(), 0));
    struct stat info {};
    ASSERT_EQ(stat(file("user_data.bin").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, static_cast<off_t>(area.size()));
    // The mask keeps only the permission bits: the owner may read and write, others nothing.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    stop();
    start();
    // This buffer starts as zeros, which the first area was shown not to be, so equality means
    // that the stored bytes were really read back.
    std::vector<uint8_t> again(area.size());
    backup = coprocessor_crypto_backup_alloc(cp_, folder_.c_str());
    coprocessor_crypto_backup_get_area(backup, again.data());
    coprocessor_crypto_backup_free(backup);
    EXPECT_EQ(again, area);

    // A cut area is no area: it is made afresh.
    fs::resize_file(file("user_data.bin"), 100);
    // The buffer still holds the old area at this point. The comparison below would therefore also
    // fail if get_area wrote nothing. The file must be back at its full size too, not just the
    // copy in memory.
    backup = coprocessor_crypto_backup_alloc(cp_, folder_.c_str());
    coprocessor_crypto_backup_get_area(backup, again.data());
    coprocessor_crypto_backup_free(backup);
    EXPECT_NE(again, area);
    EXPECT_EQ(fs::file_size(file("user_data.bin")), area.size());
}

// Returns null when the file cannot be opened or holds no PEM certificate. The caller owns the
// result and frees it with X509_free.
X509* read_cert(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "r");
    X509* cert = file != nullptr ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) {
        std::fclose(file);
    }
    return cert;
}

// Given a null pointer, i2d_X509 allocates the buffer itself, so it has to go back through
// OPENSSL_free. A negative size reports a failure; raising it to 0 makes the result an empty
// vector.
std::vector<uint8_t> der_of(X509* cert) {
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    std::vector<uint8_t> bytes(der, der + std::max(size, 0));
    OPENSSL_free(der);
    return bytes;
}

TEST_F(CoprocessorFolder, TlsKeysAreMadeOnceAsAChainToTheLabCa) {
    const auto keys = coprocessor::load_tls_keys(folder_);
    ASSERT_NE(keys, nullptr);
    for (const char* name : {"lab_ca", "intermediate", "device"}) {
        struct stat info {};
        // The private keys must be closed to everyone but the owner. For the certificates below
        // only their presence is checked.
        ASSERT_EQ(stat(file((std::string(name) + ".key").c_str()).c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
        ASSERT_EQ(stat(file((std::string(name) + ".crt").c_str()).c_str(), &info), 0) << name;
    }

    X509* ca = read_cert(file("lab_ca.crt"));
    X509* intermediate = read_cert(file("intermediate.crt"));
    X509* device = read_cert(file("device.crt"));
    ASSERT_TRUE(ca != nullptr && intermediate != nullptr && device != nullptr);
    // The DER bytes held in memory must be those of the PEM files, since the checks below use the
    // files' certificates in place of the loaded ones.
    EXPECT_EQ(keys->intermediate_der, der_of(intermediate));
    EXPECT_EQ(keys->device_der, der_of(device));
    // A certificate has to fit the 800-byte area of a TLS response.
    EXPECT_LE(keys->device_der.size(), 800u);
    EXPECT_LE(keys->intermediate_der.size(), 800u);

    // device -> intermediate -> lab CA, for a TLS client.
    X509_STORE* store = X509_STORE_new();
    // Only the lab CA is trusted. The intermediate goes into the separate chain, which merely
    // helps to find a path, so the check succeeds only if the CA really signed it.
    X509_STORE_add_cert(store, ca);
    STACK_OF(X509)* chain = sk_X509_new_null();
    // The stack borrows the certificate and takes no reference. For that reason sk_X509_free is
    // used below, which frees the stack alone; the certificates are freed once, at the end of the
    // test.
    sk_X509_push(chain, intermediate);
    X509_STORE_CTX* context = X509_STORE_CTX_new();
    X509_STORE_CTX_init(context, store, device, chain);
    X509_STORE_CTX_set_purpose(context, X509_PURPOSE_SSL_CLIENT);
    EXPECT_EQ(X509_verify_cert(context), 1) << X509_verify_cert_error_string(X509_STORE_CTX_get_error(context));
    // The context refers to the chain and the store, so it is freed before them.
    X509_STORE_CTX_free(context);
    sk_X509_free(chain);
    X509_STORE_free(store);

    // The signature of the SHA-256 of a message, by the device certificate's key.
    const std::vector<uint8_t> message(800, 0x5A);
    const std::vector<uint8_t> signature = keys->sign(message);
    ASSERT_FALSE(signature.empty());
    EXPECT_LE(signature.size(), 72u);
    EVP_MD_CTX* verify = EVP_MD_CTX_new();
    EXPECT_EQ(EVP_DigestVerifyInit(verify, nullptr, EVP_sha256(), nullptr, X509_get0_pubkey(device)), 1);
    // EVP_DigestVerify hashes the message itself, so it gets the 800 message bytes and not their
    // digest. The public key comes from the certificate, which shows that key and certificate
    // belong together. The key is only borrowed from the certificate and is not freed here.
    EXPECT_EQ(EVP_DigestVerify(verify, signature.data(), signature.size(), message.data(), message.size()), 1);
    EVP_MD_CTX_free(verify);

    // Read back at the next start, not made again; made again when a file is lost.
    EXPECT_EQ(coprocessor::load_tls_keys(folder_)->device_der, keys->device_der);
    // Losing the key alone is enough: the certificate still on disk is not kept without it, and a
    // different one takes its place.
    fs::remove(file("device.key"));
    const auto remade = coprocessor::load_tls_keys(folder_);
    ASSERT_NE(remade, nullptr);
    EXPECT_NE(remade->device_der, keys->device_der);
    X509_free(ca);
    X509_free(intermediate);
    X509_free(device);
}

} // namespace

namespace {

// The pairing codes of the standard's published example (test vendor 0xFFF1, product 0x8001,
// found on the network, discriminator 3840, passcode 20202021); passcodes the standard forbids.
TEST(CoprocessorMatterCodes, StandardExample) {
    EXPECT_EQ(coprocessor::matter_qr_payload(0xFFF1, 0x8001, coprocessor::kMatterDiscoveryOnNetwork, 3840, 20202021),
              "MT:-24J0AFN00KA0648G00");
    // The eleven digits are 3, 49701, 1233 and a check digit 2. 3840 is 0xF00, whose top two bits
    // give 3. Its next two bits, 0x300 << 6 = 49152, plus the passcode's low 14 bits, 549, give
    // 49701. The passcode's remaining bits, 20202021 >> 14, give 1233.
    EXPECT_EQ(coprocessor::matter_manual_code(3840, 20202021), "34970112332");
    // 0 and 100000000 are outside the range of eight-digit passcodes. The others are inside it but
    // refused as repeated digits or as plain runs up or down.
    for (uint32_t passcode : {0u, 11111111u, 22222222u, 99999999u, 12345678u, 87654321u, 100000000u}) {
        EXPECT_FALSE(coprocessor::matter_passcode_valid(passcode)) << passcode;
    }
    EXPECT_TRUE(coprocessor::matter_passcode_valid(20202021));
}

TEST_F(CoprocessorFolder, MatterCodesAreMadeOnceThenKept) {
    CoprocessorMatter* matter = coprocessor_matter_alloc(cp_, folder_.c_str());
    // The codes are read after the object has been freed, so the stats must carry their text
    // themselves and not point into it.
    const CoprocessorMatterStats first = coprocessor_matter_get_stats(matter);
    coprocessor_matter_free(matter);
    // Digits, capitals, dot and hyphen make 38 characters, and 19 of them follow the prefix, as in
    // the example above.
    EXPECT_TRUE(std::regex_match(std::string(first.qr_code), std::regex("MT:[0-9A-Z.-]{19}"))) << first.qr_code;
    EXPECT_TRUE(std::regex_match(std::string(first.manual_code), std::regex("[0-9]{11}"))) << first.manual_code;
    EXPECT_EQ(first.fabrics, 0u);
    EXPECT_EQ(first.switch_state, COPROCESSOR_MATTER_OFF);

    stop();
    start();
    matter = coprocessor_matter_alloc(cp_, folder_.c_str());
    const CoprocessorMatterStats again = coprocessor_matter_get_stats(matter);
    coprocessor_matter_free(matter);
    EXPECT_STREQ(again.qr_code, first.qr_code);
    EXPECT_STREQ(again.manual_code, first.manual_code);

    // A file this model did not write: made afresh.
    std::ofstream(file("matter.json")) << "{\"fabrics\": -1}";
    // A negative count of fabrics makes the whole file unusable, so the pairing codes change too
    // and not just the count.
    matter = coprocessor_matter_alloc(cp_, folder_.c_str());
    EXPECT_STRNE(coprocessor_matter_get_stats(matter).qr_code, first.qr_code);
    coprocessor_matter_free(matter);
}

} // namespace
