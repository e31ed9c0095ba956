#include "fetch_ca_bundle.h"

#include <storage.h>

#include <core/record.h>

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// A file far larger than any CA bundle is refused rather than allowed to exhaust the heap (read
// whole) or the TLS library's memory and the thread's time (read in pieces).
constexpr uint64_t kCaBundleMaxBytes = 512 * 1024;

// What the piecewise reader holds in the system heap: one piece of the file, one line and one
// certificate's text. A PEM line is 64 characters; the largest root certificates are under 3 KiB
// of text, so a block past the limit is not a CA certificate and is skipped.
constexpr size_t kPieceBytes = 4096;
constexpr size_t kLineMaxBytes = 128;
constexpr size_t kBlockMaxBytes = 8192;

constexpr char kBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr char kEnd[] = "-----END CERTIFICATE-----";

bool starts_with(const char* text, size_t length, const char* prefix, size_t prefix_length) {
    return length >= prefix_length && std::memcmp(text, prefix, prefix_length) == 0;
}

// Gathers the text between a BEGIN and an END line and hands each complete block to the TLS
// library's parser; everything outside the blocks (comments, blank lines) is passed over.
class PemReader {
public:
    explicit PemReader(char* block) : block_(block), certs_(sk_X509_new_null()) {}

    ~PemReader() {
        if(certs_ != nullptr) sk_X509_pop_free(certs_, X509_free);
    }

    void feed(const char* data, size_t size) {
        while(size > 0) {
            const char* newline = static_cast<const char*>(std::memchr(data, '\n', size));
            const size_t take = newline != nullptr ? static_cast<size_t>(newline - data) : size;
            add_to_line(data, take);
            if(newline == nullptr) return;
            end_line();
            data += take + 1;
            size -= take + 1;
        }
    }

    // The last line needs no newline.
    STACK_OF(X509) * finish() {
        if(line_size_ > 0 || line_overflow_) end_line();
        STACK_OF(X509)* certs = certs_;
        certs_ = nullptr;
        return certs;
    }

private:
    void add_to_line(const char* data, size_t size) {
        if(line_size_ + size > kLineMaxBytes) {
            line_overflow_ = true;
            return;
        }
        std::memcpy(line_ + line_size_, data, size);
        line_size_ += size;
    }

    void end_line() {
        size_t length = line_size_;
        if(length > 0 && line_[length - 1] == '\r') --length;
        // A BEGIN inside a block whose END went missing starts the block again, so that one
        // damaged certificate does not take the next with it.
        if(!line_overflow_ && starts_with(line_, length, kBegin, sizeof(kBegin) - 1)) {
            in_block_ = true;
            block_size_ = 0;
            block_overflow_ = false;
            append_to_block(length);
        } else if(in_block_) {
            if(line_overflow_) {
                block_overflow_ = true;
            } else {
                append_to_block(length);
            }
            if(!line_overflow_ && starts_with(line_, length, kEnd, sizeof(kEnd) - 1)) {
                if(!block_overflow_) parse_block();
                in_block_ = false;
            }
        }
        line_size_ = 0;
        line_overflow_ = false;
    }

    void append_to_block(size_t length) {
        if(block_overflow_ || block_size_ + length + 1 > kBlockMaxBytes) {
            block_overflow_ = true;
            return;
        }
        std::memcpy(block_ + block_size_, line_, length);
        block_size_ += length;
        block_[block_size_++] = '\n';
    }

    // A block the parser refuses is passed over, as the TLS library does with a whole bundle.
    void parse_block() {
        if(certs_ == nullptr) return;
        BIO* bio = BIO_new_mem_buf(block_, static_cast<int>(block_size_));
        if(bio == nullptr) return;
        X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        BIO_free(bio);
        if(cert != nullptr && sk_X509_push(certs_, cert) == 0) X509_free(cert);
    }

    char* block_;
    size_t block_size_ = 0;
    bool in_block_ = false;
    bool block_overflow_ = false;
    char line_[kLineMaxBytes];
    size_t line_size_ = 0;
    bool line_overflow_ = false;
    STACK_OF(X509) * certs_;
};

} // namespace

struct FetchCaBundle {
    STACK_OF(X509) * certs;
};

char* fetch_ca_bundle_read(size_t* size) {
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    char* bundle = nullptr;
    if(storage_file_open(file, FETCH_CA_BUNDLE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        const uint64_t length = storage_file_size(file);
        if(length > 0 && length <= kCaBundleMaxBytes) {
            bundle = static_cast<char*>(std::malloc(length + 1));
            if(storage_file_read(file, bundle, length) == length) {
                bundle[length] = '\0';
                *size = length;
            } else {
                std::free(bundle);
                bundle = nullptr;
            }
        }
    }
    storage_file_free(file);
    vexo_record_close(RECORD_STORAGE);
    return bundle;
}

FetchCaBundle* fetch_ca_bundle_load(void) {
    auto* storage = static_cast<Storage*>(vexo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    STACK_OF(X509)* certs = nullptr;
    if(storage_file_open(file, FETCH_CA_BUNDLE_PATH, FSAM_READ, FSOM_OPEN_EXISTING) &&
       storage_file_size(file) <= kCaBundleMaxBytes) {
        // One allocation for the piece and the block: the reader's whole footprint in the heap.
        char* buffers = static_cast<char*>(std::malloc(kPieceBytes + kBlockMaxBytes));
        if(buffers != nullptr) {
            PemReader reader(buffers + kPieceBytes);
            bool failed = false;
            while(true) {
                const size_t got = storage_file_read(file, buffers, kPieceBytes);
                if(got == 0) {
                    failed = storage_file_get_error(file) != FSE_OK;
                    break;
                }
                reader.feed(buffers, got);
            }
            certs = reader.finish();
            std::free(buffers);
            if(failed && certs != nullptr) {
                sk_X509_pop_free(certs, X509_free);
                certs = nullptr;
            }
        }
    }
    storage_file_free(file);
    vexo_record_close(RECORD_STORAGE);
    if(certs == nullptr) return nullptr;
    if(sk_X509_num(certs) == 0) {
        sk_X509_free(certs);
        return nullptr;
    }
    auto* bundle = static_cast<FetchCaBundle*>(std::malloc(sizeof(FetchCaBundle)));
    bundle->certs = certs;
    return bundle;
}

size_t fetch_ca_bundle_count(const FetchCaBundle* bundle) {
    return static_cast<size_t>(sk_X509_num(bundle->certs));
}

void fetch_ca_bundle_trust(const FetchCaBundle* bundle, struct x509_store_st* store) {
    for(int i = 0; i < sk_X509_num(bundle->certs); ++i) X509_STORE_add_cert(store, sk_X509_value(bundle->certs, i));
}

void fetch_ca_bundle_free(FetchCaBundle* bundle) {
    if(bundle == nullptr) return;
    sk_X509_pop_free(bundle->certs, X509_free);
    std::free(bundle);
}
