// The signing hook as an OpenSSL provider: a key management for EC keys held outside the library
// and an "ECDSA" signature that hands the whole content to the key's operation.

#include "mbedtls_patch.h"

#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Serves two ends: the tables below publish their algorithms with it, and
// mbedtls_patch_key_alloc() uses it as the query that selects this provider's "EC" over the
// default one.
constexpr const char* kProperties = "provider=" MBEDTLS_PATCH_PROVIDER_NAME;
// The names the default provider gives its EC key management and its ECDSA: the library finds a
// key's signature by them, and a name list that differed from the default's would be refused.
constexpr const char* kKeyNames = "EC:id-ecPublicKey:1.2.840.10045.2.1";
// Used both in the table of signatures and as the answer of key_query_operation_name(); the two
// have to agree for the library to get from a key to its signature.
constexpr const char* kSignatureName = "ECDSA";
constexpr const char* kGroup = "prime256v1";
constexpr int kBits = 256;
constexpr int kSecurityBits = 128;
// Carries the operation from mbedtls_patch_key_alloc to the import: the only way a key of this
// provider gets one.
constexpr const char* kParamSignMessage = "korvane-sign-message-func";
// One format byte and 32 bytes for each coordinate: 1 + 32 + 32 = 65.
constexpr size_t kPointSize = 65; // uncompressed P-256 point

// Made by provider_init() and deleted by provider_teardown(). Signature contexts borrow it for the
// library context their hash lookup needs.
struct ProviderContext {
    OSSL_LIB_CTX* libctx;
};

// A key held outside: its public point, and its operation. Keys imported without the operation
// (the library matching a certificate's key against this one) can be compared, never used.
struct HeldKey {
    // Stays empty until an import that selects the public key; key_has() and key_match() take
    // empty as "no public half".
    std::vector<unsigned char> point;
    MbedtlsPatchSignMessageFunc sign_message_func = nullptr;
};

// State of one signature. The operation is copied out of the key, so signing does not go back to
// the key object; a null operation means that no initialisation has succeeded yet.
struct SignContext {
    ProviderContext* provider;
    MbedtlsPatchSignMessageFunc sign_message_func = nullptr;
    MbedtlsPatchMdType md = MbedtlsPatchMdNone;
};

// The function and its context belong together, so they are written and read under one lock and no
// caller sees a new function with an old context.
struct DebugHook {
    std::mutex mutex;
    MbedtlsPatchDebugHook hook = nullptr;
    void* context = nullptr;
};

DebugHook& debug_hook() {
    static DebugHook instance;
    return instance;
}

__attribute__((format(printf, 1, 2))) void debug(const char* format, ...) {
    MbedtlsPatchDebugHook hook;
    void* context;
    {
        // The pair is copied under the lock and called after it is released, so a hook may itself
        // call mbedtls_patch_set_debug_hook() without a deadlock. A call already past this block
        // still uses the old pair.
        DebugHook& state = debug_hook();
        std::lock_guard lock(state.mutex);
        hook = state.hook;
        context = state.context;
    }
    if (hook == nullptr) {
        return;
    }
    // Longer messages are cut to 159 characters and the terminator.
    char text[160];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    hook(text, context);
}

// A group can be named in two ways: "prime256v1" is an object name, which the first lookup finds,
// while "P-256" is a NIST name that only the second knows. Both end at the same identifier.
bool is_p256(const char* group) {
    int nid = OBJ_txt2nid(group);
    if (nid == NID_undef) {
        nid = EC_curve_nist2nid(group);
    }
    return nid == NID_X9_62_prime256v1;
}

// `name` is what the library is asked about, `md` is what the key's operation receives, and `text`
// appears in debug messages.
struct HashName {
    const char* name;
    MbedtlsPatchMdType md;
    const char* text;
};
constexpr HashName kHashes[] = {
    {"SHA2-256", MbedtlsPatchMdSha256, "SHA256"},
    {"SHA2-384", MbedtlsPatchMdSha384, "SHA384"},
    {"SHA2-512", MbedtlsPatchMdSha512, "SHA512"},
};

// Fetches the hash and asks what it is instead of comparing strings, so aliases work: "SHA256"
// matches the row "SHA2-256". A name the library does not know gives no hash object, and a known
// one without a row, such as SHA1, matches nothing; both return MbedtlsPatchMdNone.
MbedtlsPatchMdType md_of(OSSL_LIB_CTX* libctx, const char* name) {
    EVP_MD* md = EVP_MD_fetch(libctx, name, nullptr);
    MbedtlsPatchMdType type = MbedtlsPatchMdNone;
    for (const HashName& hash : kHashes) {
        if (md != nullptr && EVP_MD_is_a(md, hash.name)) {
            type = hash.md;
        }
    }
    EVP_MD_free(md);
    return type;
}

const char* md_text(MbedtlsPatchMdType md) {
    const auto* hash = std::find_if(std::begin(kHashes), std::end(kHashes), [&](const HashName& h) { return h.md == md; });
    return hash != std::end(kHashes) ? hash->text : "none";
}

// ---- Key management --------------------------------------------------------------------------

void* key_new(void*) {
    return new HeldKey();
}

void key_free(void* keydata) {
    delete static_cast<HeldKey*>(keydata);
}

// Tests the halves named in `selection` and nothing else: asked for both, the key needs a point
// and an operation; asked for the domain parameters alone, the answer is yes. The operation stands
// in for the private half, which is never here.
int key_has(const void* keydata, int selection) {
    const auto* key = static_cast<const HeldKey*>(keydata);
    if (key == nullptr) {
        return 0;
    }
    bool ok = true;
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0) {
        ok = ok && !key->point.empty();
    }
    if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0) {
        ok = ok && key->sign_message_func != nullptr;
    }
    return ok ? 1 : 0;
}

// Fills a new key from parameters; 0 refuses them. The group must be P-256, the point is read when
// the selection names the public key, and the operation is taken whenever it is present, whatever
// the selection.
int key_import(void* keydata, int selection, const OSSL_PARAM params[]) {
    auto* key = static_cast<HeldKey*>(keydata);
    if (key == nullptr || params == nullptr) {
        return 0;
    }
    // A key with a private half belongs to a provider that can sign with it: the library offers
    // software keys here on its way to a signature, and they must stay where they are.
    if (OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_PRIV_KEY) != nullptr) {
        return 0;
    }
    const OSSL_PARAM* group = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_GROUP_NAME);
    const char* group_name = nullptr;
    if (group == nullptr || OSSL_PARAM_get_utf8_string_ptr(group, &group_name) != 1 || !is_p256(group_name)) {
        return 0;
    }
    // A compressed point has 33 bytes and is refused. Since a single encoding is accepted,
    // key_match() can compare points byte by byte.
    if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0) {
        const OSSL_PARAM* pub = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_PUB_KEY);
        const void* point = nullptr;
        size_t size = 0;
        if (pub == nullptr || OSSL_PARAM_get_octet_string_ptr(pub, &point, &size) != 1 || size != kPointSize
            || static_cast<const unsigned char*>(point)[0] != POINT_CONVERSION_UNCOMPRESSED) {
            return 0;
        }
        // Copied, because `point` leads into the caller's parameters, which need not outlive this
        // call.
        key->point.assign(static_cast<const unsigned char*>(point), static_cast<const unsigned char*>(point) + size);
    }
    if (const OSSL_PARAM* operation = OSSL_PARAM_locate_const(params, kParamSignMessage); operation != nullptr) {
        const void* bytes = nullptr;
        size_t size = 0;
        // The function pointer travels as raw bytes, so its size must be exactly that of the
        // member it is copied into. No operation at all is no error: the key is then good for
        // comparison.
        if (OSSL_PARAM_get_octet_string_ptr(operation, &bytes, &size) != 1 || size != sizeof key->sign_message_func) {
            return 0;
        }
        std::memcpy(&key->sign_message_func, bytes, size);
    }
    return 1;
}

// The same list for each selection: the three parameters that mbedtls_patch_key_alloc() passes.
// The private key is absent, in line with key_import() refusing it.
const OSSL_PARAM* key_import_types(int) {
    static const OSSL_PARAM types[] = {
        OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
        OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
        OSSL_PARAM_octet_string(kParamSignMessage, nullptr, 0),
        OSSL_PARAM_END,
    };
    return types;
}

// What the key can do: EC on prime256v1, its size, and the largest signature.
int key_get_params(void* keydata, OSSL_PARAM params[]) {
    if (keydata == nullptr) {
        return 0;
    }
    OSSL_PARAM* p = nullptr;
    // Each line reads "not asked for, or set successfully", so missing parameters are skipped and
    // the first one that cannot be set ends the chain with 0. The maximum size is the same
    // constant sign_digest_sign() demands as room, so a buffer sized from the key is large enough.
    return ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS)) == nullptr || OSSL_PARAM_set_int(p, kBits))
           && ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS)) == nullptr
               || OSSL_PARAM_set_int(p, kSecurityBits))
           && ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE)) == nullptr
               || OSSL_PARAM_set_int(p, MBEDTLS_PATCH_SIGNATURE_MAX))
           && ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_GROUP_NAME)) == nullptr
               || OSSL_PARAM_set_utf8_string(p, kGroup))
           && ((p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_DEFAULT_DIGEST)) == nullptr
               || OSSL_PARAM_set_utf8_string(p, "SHA256"));
}

// Has to name the same five parameters that key_get_params() answers.
const OSSL_PARAM* key_gettable_params(void*) {
    static const OSSL_PARAM types[] = {
        OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
        OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
        OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
        OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
        OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_DEFAULT_DIGEST, nullptr, 0),
        OSSL_PARAM_END,
    };
    return types;
}

int key_match(const void* keydata1, const void* keydata2, int selection) {
    const auto* a = static_cast<const HeldKey*>(keydata1);
    const auto* b = static_cast<const HeldKey*>(keydata2);
    if (a == nullptr || b == nullptr) {
        return 0;
    }
    // One group only: the domain parameters always match.
    if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) != 0) {
        // Two keys without a point must not count as equal, hence the test for empty. The
        // operations are not compared: a held key has to match the plain public key imported from
        // its certificate.
        return !a->point.empty() && a->point == b->point ? 1 : 0;
    }
    return 1;
}

const char* key_query_operation_name(int operation_id) {
    return operation_id == OSSL_OP_SIGNATURE ? kSignatureName : nullptr;
}

// No export: a key that gave its public half away would be signed by the default provider's
// ECDSA, which cannot.
const OSSL_DISPATCH kKeyManagement[] = {
    {OSSL_FUNC_KEYMGMT_NEW, reinterpret_cast<void (*)()>(key_new)},
    {OSSL_FUNC_KEYMGMT_FREE, reinterpret_cast<void (*)()>(key_free)},
    {OSSL_FUNC_KEYMGMT_HAS, reinterpret_cast<void (*)()>(key_has)},
    {OSSL_FUNC_KEYMGMT_IMPORT, reinterpret_cast<void (*)()>(key_import)},
    {OSSL_FUNC_KEYMGMT_IMPORT_TYPES, reinterpret_cast<void (*)()>(key_import_types)},
    {OSSL_FUNC_KEYMGMT_GET_PARAMS, reinterpret_cast<void (*)()>(key_get_params)},
    {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, reinterpret_cast<void (*)()>(key_gettable_params)},
    {OSSL_FUNC_KEYMGMT_MATCH, reinterpret_cast<void (*)()>(key_match)},
    {OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, reinterpret_cast<void (*)()>(key_query_operation_name)},
    {0, nullptr},
};

// ---- Signature ---------------------------------------------------------------------------------

void* sign_new(void* provctx, const char*) {
    // The operation stays null until sign_digest_init() succeeds, and sign_digest_sign() refuses
    // to run before that. The property query is not used.
    return new SignContext{static_cast<ProviderContext*>(provctx)};
}

void sign_free(void* context) {
    delete static_cast<SignContext*>(context);
}

void* sign_dup(void* context) {
    // A member-wise copy is enough: the provider context is borrowed, and the operation is a plain
    // function pointer.
    return new SignContext(*static_cast<const SignContext*>(context));
}

int sign_digest_init(void* context, const char* mdname, void* provkey, const OSSL_PARAM[]) {
    auto* sign = static_cast<SignContext*>(context);
    const auto* key = static_cast<const HeldKey*>(provkey);
    // Keys imported for comparison only are stopped here, before any content is handed over.
    if (key == nullptr || key->sign_message_func == nullptr) {
        ERR_raise_data(ERR_LIB_USER, ERR_R_PASSED_INVALID_ARGUMENT, "key without a signing operation");
        return 0;
    }
    // Without a digest name the hash is SHA256, the same default that key_get_params() reports.
    const MbedtlsPatchMdType md = md_of(sign->provider->libctx, mdname != nullptr ? mdname : "SHA256");
    if (md == MbedtlsPatchMdNone) {
        debug("hash %s not supported", mdname);
        ERR_raise_data(ERR_LIB_USER, ERR_R_UNSUPPORTED, "hash %s", mdname);
        return 0;
    }
    // Stored after both checks, so a refused initialisation leaves the context as it was.
    sign->sign_message_func = key->sign_message_func;
    sign->md = md;
    return 1;
}

// Signs in one call. The operation receives the content itself and not a digest, together with the
// hash to use, so nothing is hashed here.
int sign_digest_sign(void* context, unsigned char* sig, size_t* siglen, size_t sigsize, const unsigned char* tbs,
                     size_t tbslen) {
    const auto* sign = static_cast<const SignContext*>(context);
    if (sign->sign_message_func == nullptr) {
        return 0;
    }
    // A null buffer asks for the size. The answer is the upper limit, and the key's operation is
    // not called for it.
    if (sig == nullptr) {
        *siglen = MBEDTLS_PATCH_SIGNATURE_MAX;
        return 1;
    }
    // The length of an ECDSA signature varies and is known only afterwards, so the full maximum is
    // required up front, even if the signature would turn out shorter.
    if (sigsize < MBEDTLS_PATCH_SIGNATURE_MAX) {
        debug("signature room of %zu bytes, %u needed", sigsize, MBEDTLS_PATCH_SIGNATURE_MAX);
        ERR_raise_data(ERR_LIB_USER, ERR_R_PASSED_INVALID_ARGUMENT, "signature room of %zu bytes", sigsize);
        return 0;
    }
    size_t length = 0;
    const int result = sign->sign_message_func(sign->md, tbs, tbslen, sig, sigsize, &length);
    // Success needs all three: result 0, at least one byte, and no more bytes than the room given.
    // A result of 0 with length 0 is a failure, and `siglen` is left untouched in each failing
    // case.
    if (result != 0 || length == 0 || length > sigsize) {
        debug("sign_message_func failed with %d (%zu bytes)", result, length);
        ERR_raise_data(ERR_LIB_USER, ERR_R_OPERATION_FAIL, "sign_message_func: %d", result);
        return 0;
    }
    *siglen = length;
    debug("CertificateVerify signature with ecdsa_secp256r1 and %s", md_text(sign->md));
    return 1;
}

// Offers the one-shot digest-sign calls alone: no update and final, no signing of a ready digest,
// no verifying. Callers have to hold the complete content when they sign.
const OSSL_DISPATCH kSignature[] = {
    {OSSL_FUNC_SIGNATURE_NEWCTX, reinterpret_cast<void (*)()>(sign_new)},
    {OSSL_FUNC_SIGNATURE_FREECTX, reinterpret_cast<void (*)()>(sign_free)},
    {OSSL_FUNC_SIGNATURE_DUPCTX, reinterpret_cast<void (*)()>(sign_dup)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, reinterpret_cast<void (*)()>(sign_digest_init)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN, reinterpret_cast<void (*)()>(sign_digest_sign)},
    {0, nullptr},
};

// ---- Provider ----------------------------------------------------------------------------------

const OSSL_ALGORITHM kKeyManagements[] = {
    {kKeyNames, kProperties, kKeyManagement, "EC keys held outside the library"},
    {nullptr, nullptr, nullptr, nullptr},
};

// As in the key management table, the entry with null names marks the end; the library reads up to
// it.
const OSSL_ALGORITHM kSignatures[] = {
    {kSignatureName, kProperties, kSignature, "ECDSA by the key's own operation"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Answers with static tables that do not change, so `no_cache` is 0 and the library may keep the
// result. For other operations null says that this provider has nothing to offer.
const OSSL_ALGORITHM* provider_query(void*, int operation_id, int* no_cache) {
    *no_cache = 0;
    switch (operation_id) {
    case OSSL_OP_KEYMGMT:
        return kKeyManagements;
    case OSSL_OP_SIGNATURE:
        return kSignatures;
    default:
        return nullptr;
    }
}

void provider_teardown(void* provctx) {
    delete static_cast<ProviderContext*>(provctx);
}

const OSSL_DISPATCH kProvider[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, reinterpret_cast<void (*)()>(provider_query)},
    {OSSL_FUNC_PROVIDER_TEARDOWN, reinterpret_cast<void (*)()>(provider_teardown)},
    {0, nullptr},
};

int provider_init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out, void** provctx) {
    OSSL_FUNC_core_get_libctx_fn* get_libctx = nullptr;
    // The library passes its own functions as a list that ends at id 0; the one that returns the
    // library context is picked out of it. If it is missing, the context stays null, which later
    // means the default library context in md_of().
    for (; in->function_id != 0; ++in) {
        if (in->function_id == OSSL_FUNC_CORE_GET_LIBCTX) {
            get_libctx = OSSL_FUNC_core_get_libctx(in);
        }
    }
    // A provider built into the library's own process: its core context is the library context.
    auto* context = new ProviderContext{
        get_libctx != nullptr ? reinterpret_cast<OSSL_LIB_CTX*>(get_libctx(handle)) : nullptr};
    *provctx = context;
    *out = kProvider;
    return 1;
}

// What has been loaded so far. `providers` holds two entries per context, the default provider and
// then this one, in the order they were loaded.
struct Loaded {
    std::mutex mutex;
    std::vector<OSSL_LIB_CTX*> contexts;
    std::vector<OSSL_PROVIDER*> providers;
};

Loaded& loaded() {
    // Constructed on the first call, which in mbedtls_patch_provider_load() comes before
    // unload_all() is registered. Exit handlers run in reverse order, so the object still exists
    // when unload_all() uses it.
    static Loaded instance;
    return instance;
}

// At the process's end, before the library's own clean-up (registered after it, so run before
// it): the providers' loads are given back, so nothing of them is left behind.
void unload_all() {
    Loaded& state = loaded();
    std::lock_guard lock(state.mutex);
    // Backwards, so that for each context this provider goes before the default one it was loaded
    // after.
    for (auto it = state.providers.rbegin(); it != state.providers.rend(); ++it) {
        OSSL_PROVIDER_unload(*it);
    }
    state.providers.clear();
    state.contexts.clear();
}

} // namespace

extern "C" {

bool mbedtls_patch_provider_load(OSSL_LIB_CTX* libctx) {
    Loaded& state = loaded();
    // Held for the whole load, so two threads that ask for the same context cannot both register
    // the provider.
    std::lock_guard lock(state.mutex);
    // Repeated calls for a context succeed without loading again. A null `libctx`, the library's
    // default context, is remembered like any other value.
    if (std::find(state.contexts.begin(), state.contexts.end(), libctx) != state.contexts.end()) {
        return true;
    }
    // Only makes the name known to this context; provider_init() runs when the provider is loaded
    // by that name below.
    if (OSSL_PROVIDER_add_builtin(libctx, MBEDTLS_PATCH_PROVIDER_NAME, provider_init) != 1) {
        return false;
    }
    // Loading any provider by name stops the library from loading "default" by itself. Default
    // first: a fetch without a property query ("EC" for a new key, "ECDSA" for a software key's
    // signature) takes the first provider that offers the name, and that must stay the default.
    OSSL_PROVIDER* standard = OSSL_PROVIDER_load(libctx, "default");
    OSSL_PROVIDER* ours = OSSL_PROVIDER_load(libctx, MBEDTLS_PATCH_PROVIDER_NAME);
    if (ours == nullptr || standard == nullptr) {
        OSSL_PROVIDER_unload(ours);
        OSSL_PROVIDER_unload(standard);
        return false;
    }
    // The list is empty only until the first success, so the exit handler is registered once
    // however many contexts follow.
    if (state.providers.empty()) {
        std::atexit(unload_all);
    }
    // Recorded only when both providers are loaded, so a context found in the list has the
    // complete pair.
    state.contexts.push_back(libctx);
    state.providers.push_back(standard);
    state.providers.push_back(ours);
    return true;
}

// Builds a key that looks like the certificate's public key but signs through `sign_message_func`.
// The provider must already be loaded into the same `libctx`, or the fetch below finds no match
// and the result is null. On success the caller owns the key.
EVP_PKEY* mbedtls_patch_key_alloc(OSSL_LIB_CTX* libctx, X509* certificate, MbedtlsPatchSignMessageFunc sign_message_func) {
    // Borrowed from the certificate, so it is not freed here.
    EVP_PKEY* public_key = certificate != nullptr ? X509_get0_pubkey(certificate) : nullptr;
    char group[64];
    unsigned char point[kPointSize];
    size_t point_size = 0;
    // The order matters: the group is read before it is tested, and the point is fetched once the
    // curve is known to be P-256, whose uncompressed point just fits the 65-byte buffer.
    if (public_key == nullptr || sign_message_func == nullptr || !EVP_PKEY_is_a(public_key, "EC")
        || EVP_PKEY_get_group_name(public_key, group, sizeof group, nullptr) != 1 || !is_p256(group)
        || EVP_PKEY_get_octet_string_param(public_key, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &point_size) != 1) {
        return nullptr;
    }
    // The entries point at local variables, the operation's at the parameter itself. That holds
    // because key_import() copies the point and the operation before EVP_PKEY_fromdata() returns.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, point_size),
        OSSL_PARAM_construct_octet_string(kParamSignMessage, &sign_message_func, sizeof sign_message_func),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(libctx, "EC", kProperties);
    EVP_PKEY* key = nullptr;
    // The key is declared as public only, although it can sign: there is no private key to pass,
    // and key_import() picks the operation up from the extra parameter.
    if (context == nullptr || EVP_PKEY_fromdata_init(context) != 1
        || EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) {
        key = nullptr;
    }
    EVP_PKEY_CTX_free(context);
    return key;
}

// A null hook turns the messages off. Since debug() may still be using the previous pair, the old
// context should stay valid until calls already under way have ended.
void mbedtls_patch_set_debug_hook(MbedtlsPatchDebugHook hook, void* context) {
    DebugHook& state = debug_hook();
    std::lock_guard lock(state.mutex);
    state.hook = hook;
    state.context = context;
}

} // extern "C"
