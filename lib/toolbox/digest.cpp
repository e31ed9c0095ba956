/*
 * Hashes a file on storage with OpenSSL's EVP interface, as raw bytes or hex text. The public
 * functions differ only in the algorithm, the chunk size and the form of the output. The raw forms
 * go straight to digest_file, which opens, reads, hashes and closes; the text forms go through
 * digest_string, which calls digest_file and then converts.
 */
#include "digest.h"

#include "hex.h"

#include <core/check.h>

#include <openssl/evp.h>

#include <cstdlib>

namespace {

constexpr size_t kMd5Chunk = 512;
// Update bundles are large: bigger reads mean fewer storage round trips.
constexpr size_t kSha256Chunk = 32 * 1024;

bool digest_file(File* file, const char* path, const EVP_MD* md, size_t chunk, uint8_t* output,
                 FS_Error* file_error) {
    vexo_check(file != nullptr);
    vexo_check(path != nullptr);
    vexo_check(output != nullptr);
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        if(file_error != nullptr) {
            *file_error = storage_file_get_error(file);
        }
        // The handle is closed even after a failed open, and the error is fetched first because
        // the close is a storage call of its own.
        storage_file_close(file);
        return false;
    }

    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    vexo_check(ctx != nullptr);
    bool ok = EVP_DigestInit_ex(ctx, md, nullptr) == 1;
    auto* buffer = static_cast<uint8_t*>(std::malloc(chunk));
    while(ok) {
        const size_t read = storage_file_read(file, buffer, chunk);
        // The error is tested before the zero count, so a failed read that returns nothing is not
        // taken for the end of the file.
        if(storage_file_get_error(file) != FSE_OK) {
            ok = false;
            break;
        }
        if(read == 0) {
            break;
        }
        ok = EVP_DigestUpdate(ctx, buffer, read) == 1;
    }
    unsigned int length = 0;
    if(EVP_DigestFinal_ex(ctx, output, &length) != 1) {
        ok = false;
    }
    EVP_MD_CTX_free(ctx);
    std::free(buffer);

    if(file_error != nullptr) {
        *file_error = storage_file_get_error(file);
    }
    storage_file_close(file);
    return ok;
}

bool digest_string(File* file, const char* path, VexoString* output, FS_Error* file_error, const EVP_MD* md,
                   size_t chunk, size_t size) {
    vexo_check(output != nullptr);
    // Sized for the largest digest EVP can produce; only the first `size` bytes become text, so 16
    // MD5 bytes give 32 digits.
    uint8_t digest[EVP_MAX_MD_SIZE] = {};
    if(!digest_file(file, path, md, chunk, digest, file_error)) {
        return false;
    }
    hex_bytes_to_string(digest, size, output);
    return true;
}

} // namespace

bool md5_calc_file(File* file, const char* path, uint8_t output[MD5_DIGEST_BYTES], FS_Error* file_error) {
    return digest_file(file, path, EVP_md5(), kMd5Chunk, output, file_error);
}

bool md5_string_calc_file(File* file, const char* path, VexoString* output, FS_Error* file_error) {
    return digest_string(file, path, output, file_error, EVP_md5(), kMd5Chunk, MD5_DIGEST_BYTES);
}

bool sha256_calc_file(File* file, const char* path, uint8_t output[SHA256_DIGEST_BYTES], FS_Error* file_error) {
    return digest_file(file, path, EVP_sha256(), kSha256Chunk, output, file_error);
}

bool sha256_string_calc_file(File* file, const char* path, VexoString* output, FS_Error* file_error) {
    return digest_string(file, path, output, file_error, EVP_sha256(), kSha256Chunk, SHA256_DIGEST_BYTES);
}
