// The card's CA bundle read a piece at a time: the same certificates as a parse of the whole text,
// whatever the line ends and wherever the pieces split it, and only a few KiB of the system heap
// while it is read.

#include "fetch_fixture.h"

#include <toolbox/fetch/fetch_ca_bundle.h>

#include <core/memmgr.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fetch_test {
namespace {

// A large real bundle: many pieces, and certificates that straddle their edges.
std::string host_bundle() {
    std::ifstream in("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the TLS library finds in the whole text at once.
size_t certificates_in(const std::string& text) {
    BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    size_t count = 0;
    for(int i = 0; infos != nullptr && i < sk_X509_INFO_num(infos); i++) {
        if(sk_X509_INFO_value(infos, i)->x509 != nullptr) count++;
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    return count;
}

std::string with_crlf(const std::string& text) {
    std::string out;
    for(char c : text) {
        if(c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Loads the card's bundle in a thread of the system; 0 when the load gave nothing.
size_t load_count() {
    size_t count = 0;
    storage_test::run_as([&count] {
        FetchCaBundle* bundle = fetch_ca_bundle_load();
        if(bundle != nullptr) count = fetch_ca_bundle_count(bundle);
        fetch_ca_bundle_free(bundle);
        return 0;
    });
    return count;
}

class FetchCaBundleTest : public FetchTest {};

TEST_F(FetchCaBundleTest, TrustsWhatAWholeParseFindsAndDownloadsOverIt) {
    const std::string host = host_bundle();
    ASSERT_GT(host.size(), 64u * 1024) << "the host's bundle is the large case";
    std::string ca = server().ca_pem();
    while(!ca.empty() && ca.back() == '\n') ca.pop_back();
    const std::string junk_block = "-----BEGIN CERTIFICATE-----\n" + std::string(12000, 'A') + "\n-----END CERTIFICATE-----\n";
    struct Case {
        const char* name;
        std::string text;
        // 0: as many as the whole parse finds.
        size_t expected = 0;
    };
    const std::vector<Case> cases = {
        {"the host's bundle, then the server's CA", host + ca + "\n"},
        {"the server's CA first, CRLF line ends", with_crlf(ca + "\n" + host)},
        {"no newline after the last line", host + ca},
        {"a long comment line before it", "# " + std::string(500, 'x') + "\n" + ca + "\n"},
        {"a block too large for a certificate is passed over", junk_block + ca + "\n", 1},
        {"a block whose END went missing", "-----BEGIN CERTIFICATE-----\nMIIB\n" + ca + "\n", 1},
    };
    server().put("trusted.bin", "trusted");
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_host(kCardBundle, c.text);
        const size_t expected = c.expected != 0 ? c.expected : certificates_in(c.text);
        EXPECT_EQ(load_count(), expected);
        RecordingLoader loader;
        ASSERT_TRUE(loader.run(server().url("https", "/files/trusted.bin"), "/ext/trusted.bin"));
        ASSERT_TRUE(loader.wait());
        EXPECT_EQ(loader.record().done, FetchLoaderDoneStatusSuccess) << loader.record().states;
        EXPECT_EQ(read_host("ext/trusted.bin"), "trusted");
    }
}

// The whole bundle in the heap was the firmware's lowest point during an update check.
TEST_F(FetchCaBundleTest, ReadingALargeBundleTakesAFewKiBOfTheHeap) {
    const std::string text = host_bundle() + server().ca_pem();
    write_host(kCardBundle, text);
    size_t lowest_before = 0;
    size_t lowest_after = 0;
    size_t count = 0;
    storage_test::run_as([&] {
        lowest_before = memmgr_get_minimum_free_heap();
        FetchCaBundle* bundle = fetch_ca_bundle_load();
        lowest_after = memmgr_get_minimum_free_heap();
        if(bundle != nullptr) count = fetch_ca_bundle_count(bundle);
        fetch_ca_bundle_free(bundle);
        return 0;
    });
    EXPECT_EQ(count, certificates_in(text));
    EXPECT_LT(lowest_before - lowest_after, 32u * 1024) << "the bundle is " << text.size() << " bytes";
}

} // namespace
} // namespace fetch_test
