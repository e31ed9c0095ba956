// The pieces of the request road that need no sockets: query arguments, directory paths, MIME
// types, the access rules and keys, the version check, JSON bodies, query values, and the uptime
// with a tick driven across its wrap.

#include <http_api_private.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Peers are integers with the first octet in the top byte, so 0x7F000001 reads as 127.0.0.1.
constexpr uint32_t kLoopback = 0x7F000001u;
constexpr uint32_t kWifiPeer = 0x7F000002u;

// A request with the given query and headers.
struct Request {
    // Keeps its own copies of the text, because msg holds pointers and lengths into these members.
    // The object must outlive each use of msg and must not be copied or moved: the new msg would
    // still point into the old object.
    explicit Request(const std::string& query_in, std::vector<std::pair<std::string, std::string>> headers_in = {},
                     const std::string& uri_in = "/api/status", const std::string& body_in = "")
        : query(query_in), uri(uri_in), body(body_in), header_text(std::move(headers_in)) {
        // Reads from the member, since the parameter has been moved from. The views stay good only
        // while header_text is left unchanged.
        for(const auto& [name, value] : header_text) {
            headers.push_back(HttpHeader{{name.data(), name.size()}, {value.data(), value.size()}});
        }
        msg.uri = {uri.data(), uri.size()};
        msg.query = {query.data(), query.size()};
        msg.body = {body.data(), body.size()};
        // Taken after the loop, as push_back may reallocate and leave an earlier pointer dangling.
        msg.headers = headers.data();
        msg.header_count = headers.size();
    }
    std::string query;
    std::string uri;
    std::string body;
    std::vector<std::pair<std::string, std::string>> header_text;
    std::vector<HttpHeader> headers;
    // Value-initialised so that fields the constructor does not set still start out defined.
    HttpMessage msg{};
};

// Owns one VexoString and frees it at the end of the scope, also when an assertion leaves the test
// early. Keep each one local and uncopied: two objects holding the same pointer would both free
// it.
struct Text {
    Text() : string(vexo_string_alloc()) {}
    explicit Text(const char* text) : string(vexo_string_alloc_set_str(text)) {}
    ~Text() { vexo_string_free(string); }
    std::string str() const { return vexo_string_get_cstr(string); }
    VexoString* string;
};

TEST(WebServerRequest, QueryArgumentsAreDecodedBeforeTheirLimit) {
    struct Case {
        const char* query;
        const char* name;
        size_t max;
        bool present;
        const char* value;
    };
    // Names are compared whole, so "keys" does not answer for "key", and the first of two equal
    // names wins. A name with no value is present and empty, while a broken escape or an encoded
    // NUL makes the argument absent.
    const Case cases[] = {
        {"key=up", "key", 9, true, "up"},
        {"a=1&key=ok&key=back", "key", 9, true, "ok"},
        {"key=", "key", 9, true, ""},
        {"key", "key", 9, true, ""},
        {"keys=up", "key", 9, false, ""},
        {"name=a%20b+c", "name", 9, true, "a b c"},
        // Ten characters once decoded, thirty as sent.
        {"key=%31%32%33%34%35%36%37%38%39%30", "key", 10, true, "1234567890"},
        // Over its limit: absent, never cut to something else.
        {"key=12345678901", "key", 10, false, ""},
        {"key=%zz", "key", 10, false, ""},
        {"key=%4", "key", 10, false, ""},
        {"key=ab%00cd", "key", 10, false, ""},
        {"", "key", 10, false, ""},
    };
    for(const Case& c : cases) {
        Request request(c.query);
        Text value;
        EXPECT_EQ(http_message_get_query_arg(&request.msg, c.name, value.string, c.max), c.present) << c.query;
        // A refusal must leave nothing behind: for "ab%00cd" the output stays empty and does not
        // keep the "ab" that came before the NUL.
        EXPECT_EQ(value.str(), c.value) << c.query;
    }
}

TEST(WebServerRequest, HeadersAreFoundInAnyLetterCase) {
    // The two names differ only in letter case, so the lookup must ignore case and also take the
    // first match, "1234".
    Request request("", {{"X-Api-Token", "1234"}, {"x-api-token", "5678"}});
    const HttpStr token = http_message_get_header(&request.msg, "X-API-Token");
    // Built from pointer and length, since an HttpStr need not end in a NUL.
    EXPECT_EQ(std::string(token.buf, token.len), "1234");
    // Absence shows as a null pointer and not as zero length, so a header sent empty can still
    // count as present, which the version cases rely on.
    EXPECT_EQ(http_message_get_header(&request.msg, "X-API-Sem-Ver").buf, nullptr);
}

TEST(WebServerRequest, DirectoryPathsStayUnderTheirRoot) {
    struct Case {
        const char* uri;
        bool sane;
        const char* path;
    };
    // Segments are judged after decoding: "/%2e%2e/x" becomes "/../x" and is refused like the
    // plain form. Only a segment that is exactly "." or ".." is refused for its dots, so "a..b"
    // and "c." pass. A backslash is refused both plain and as %5c, and the path must begin with a
    // slash.
    const Case cases[] = {
        {"/", true, "/assets/www/"},
        {"/index.html", true, "/assets/www/index.html"},
        {"/css/site%20main.css", true, "/assets/www/css/site main.css"},
        {"/a..b/c.", true, "/assets/www/a..b/c."},
        {"/../../../apps_data/web_server/access.json", false, ""},
        {"/%2e%2e/x", false, ""},
        {"/%2E%2E/x", false, ""},
        {"/a/./b", false, ""},
        {"/a/..", false, ""},
        {"/%00", false, ""},
        {"/a%5cb", false, ""},
        {"/a\\b", false, ""},
        {"/%zz", false, ""},
        {"relative", false, ""},
    };
    for(const Case& c : cases) {
        Text out;
        EXPECT_EQ(http_dir_resolve("/assets/www/", HttpStr{c.uri, std::strlen(c.uri)}, out.string), c.sane) << c.uri;
        // The output is compared for accepted paths only, so what a refusal leaves in it is not
        // fixed here.
        if(c.sane) {
            EXPECT_EQ(out.str(), c.path) << c.uri;
        }
    }
}

TEST(WebServerRequest, MimeTypesByExtensionOrTheRoutesMapping) {
    struct Case {
        const char* path;
        const char* custom;
        const char* type;
    };
    const Case cases[] = {
        {"/www/index.html", nullptr, "text/html; charset=utf-8"},
        {"/www/APP.JS", nullptr, "text/javascript; charset=utf-8"},
        {"/www/logo.png", nullptr, "image/png"},
        {"/www/notes", nullptr, "text/plain; charset=utf-8"},
        {"/www.d/notes", nullptr, "text/plain; charset=utf-8"},
        {"/ext/a.bin", "*=application/octet-stream", "application/octet-stream"},
        {"/ext/a.html", "txt=text/x-custom,html=text/x-page", "text/x-page"},
        {"/ext/a.css", "txt=text/x-custom", "text/css; charset=utf-8"},
    };
    for(const Case& c : cases) {
        Text scratch;
        EXPECT_STREQ(http_mime_type(c.path, c.custom, scratch.string), c.type) << c.path;
    }
}

TEST(WebServerRequest, MethodsAreRecognisedInAnyLetterCase) {
    struct Case {
        const char* text;
        bool websocket_key;
        HttpMethod method;
    };
    // A WebSocket key turns GET into WebSocket but leaves POST as it is. The whole word must
    // match, so "GE" is unknown and not a short GET.
    const Case cases[] = {
        {"GET", false, HttpMethodGet},     {"get", false, HttpMethodGet},         {"GET", true, HttpMethodWebSocket},
        {"POST", true, HttpMethodPost},    {"options", false, HttpMethodOptions}, {"PATCH", false, HttpMethodPatch},
        {"BREW", false, HttpMethodUnknown}, {"GE", false, HttpMethodUnknown},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(http_method_parse(HttpStr{c.text, std::strlen(c.text)}, c.websocket_key), c.method) << c.text;
    }
}

TEST(HttpApiAccess, KeysAndTheirDigests) {
    // Both limits are tried from each side: 4 and 10 digits pass, 3 and 11 do not. One letter
    // among the digits is enough to refuse a key.
    const struct {
        const char* key;
        bool valid;
    } keys[] = {{"1234", true}, {"1234567890", true}, {"123", false}, {"12345678901", false}, {"12a4", false},
                {"", false}};
    for(const auto& k : keys) EXPECT_EQ(validate_access_key(k.key), k.valid) << k.key;

    Text digest;
    http_api_access_key_digest("246810", digest.string);
    const std::string stored = digest.str();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(stored.rfind("sha256:", 0), 0u);
    EXPECT_EQ(stored.find("246810"), std::string::npos);
    EXPECT_TRUE(http_api_access_key_is_stored_valid(stored.c_str()));
    // Matching receives just the stored text and the offered key, so the salt has to travel inside
    // the stored text. The next two lines offer the key one digit short and one digit long, which
    // a comparison by prefix would accept.
    EXPECT_TRUE(http_api_access_key_matches(stored.c_str(), "246810", 6));
    EXPECT_FALSE(http_api_access_key_matches(stored.c_str(), "24681", 5));
    EXPECT_FALSE(http_api_access_key_matches(stored.c_str(), "2468100", 7));
    // The same key twice: two salts, two texts.
    Text again;
    http_api_access_key_digest("246810", again.string);
    EXPECT_NE(again.str(), stored);

    // A key kept as plain digits (written by hand) is honoured, exactly.
    EXPECT_TRUE(http_api_access_key_is_stored_valid("4321"));
    EXPECT_TRUE(http_api_access_key_matches("4321", "4321", 4));
    EXPECT_FALSE(http_api_access_key_matches("4321", "43210", 5));
    EXPECT_FALSE(http_api_access_key_matches("4321", "432", 3));
    // The prefix alone does not make a digest: text after it that is too short is not a valid
    // stored key.
    EXPECT_FALSE(http_api_access_key_is_stored_valid("sha256:00"));
    // An empty stored key matches nothing, not even an empty offer; otherwise a device with no key
    // set would accept a blank token.
    EXPECT_FALSE(http_api_access_key_matches("", "", 0));
}

TEST(HttpApiAccess, RulesByModePeerTokenAndWhitelist) {
    Text digest;
    http_api_access_key_digest("13579", digest.string);
    struct Case {
        ApiAccessMode mode;
        uint32_t peer;
        const char* path;
        HttpMethod method;
        const char* header_token;
        const char* query;
        bool allowed;
    };
    // The whitelist holds for GET and for whole paths: POST to "access" and GET of "versions" are
    // refused. When access is disabled, even the right key does not help a network peer. When a
    // key is required, "1357" and "135790" fail beside the right "13579", so neither a prefix nor
    // an extension of the key will do.
    const Case cases[] = {
        // The whitelist answers everyone, in every mode.
        {ApiAccessDisabled, kWifiPeer, "version", HttpMethodGet, nullptr, "", true},
        {ApiAccessKeyRequired, kWifiPeer, "access", HttpMethodGet, nullptr, "", true},
        {ApiAccessKeyRequired, kWifiPeer, "transport", HttpMethodGet, nullptr, "", true},
        {ApiAccessDisabled, kWifiPeer, "access", HttpMethodPost, nullptr, "", false},
        {ApiAccessDisabled, kWifiPeer, "version", HttpMethodUnknown, nullptr, "", false},
        {ApiAccessDisabled, kWifiPeer, "versions", HttpMethodGet, nullptr, "", false},
        // The loopback address 127.0.0.1 always passes; 127.0.0.2 is a peer on the network.
        {ApiAccessDisabled, kLoopback, "status", HttpMethodGet, nullptr, "", true},
        {ApiAccessKeyRequired, kLoopback, "status", HttpMethodGet, nullptr, "", true},
        {ApiAccessDisabled, kWifiPeer, "status", HttpMethodGet, nullptr, "", false},
        {ApiAccessDisabled, kWifiPeer, "status", HttpMethodGet, "13579", "", false},
        {ApiAccessEnabled, kWifiPeer, "status", HttpMethodGet, nullptr, "", true},
        {ApiAccessKeyRequired, kWifiPeer, "status", HttpMethodGet, nullptr, "", false},
        {ApiAccessKeyRequired, kWifiPeer, "status", HttpMethodGet, "1357", "", false},
        {ApiAccessKeyRequired, kWifiPeer, "status", HttpMethodGet, "135790", "", false},
        {ApiAccessKeyRequired, kWifiPeer, "status", HttpMethodGet, "13579", "", true},
        // A WebSocket carries its token in the query, never in a header.
        {ApiAccessKeyRequired, kWifiPeer, "status/ws", HttpMethodWebSocket, "13579", "", false},
        {ApiAccessKeyRequired, kWifiPeer, "status/ws", HttpMethodWebSocket, nullptr, "x-api-token=13579", true},
        {ApiAccessKeyRequired, kWifiPeer, "status/ws", HttpMethodWebSocket, nullptr, "x-api-token=13578", false},
        {ApiAccessKeyRequired, kWifiPeer, "status", HttpMethodGet, nullptr, "x-api-token=13579", false},
    };
    for(const Case& c : cases) {
        // The digest is made once, outside the loop, and lent to each context, so it must outlive
        // them all.
        ApiRootCtx ctx{nullptr, c.mode, digest.string};
        std::vector<std::pair<std::string, std::string>> headers;
        // A null token means that no header is sent, which is a different request from one with an
        // empty header.
        if(c.header_token != nullptr) headers.emplace_back("X-API-Token", c.header_token);
        Request request(c.query, headers);
        Text path(c.path);
        EXPECT_EQ(http_api_is_access_allowed(&ctx, path.string, c.method, c.peer, &request.msg), c.allowed)
            << "mode " << c.mode << " peer " << std::hex << c.peer << " " << c.path << " token "
            << (c.header_token != nullptr ? c.header_token : "-") << " query " << c.query;
    }
}

TEST(HttpApiAccess, TheLoggedQueryHidesKeysAndTokens) {
    // Only names decide what is hidden: in "mode=key" the word is a value and stays readable.
    // Names are decoded for the comparison but logged as sent, so "k%65y" is recognised as "key"
    // and keeps its spelling. A name that cannot be decoded has its value hidden too, in case it
    // was meant as a secret one. A bare "key" without "=" has no value to hide.
    const std::pair<const char*, const char*> cases[] = {
        {"mode=key&key=98765432", "mode=key&key=***"},
        {"x-api-token=98765432", "x-api-token=***"},
        {"x-api-token=98765432&x-api-sem-ver=19.0.0", "x-api-token=***&x-api-sem-ver=19.0.0"},
        // Spellings a reader could take for the same names.
        {"KEY=1234&X-Api-Token=1234", "KEY=***&X-Api-Token=***"},
        {"k%65y=1234&x-api-%74oken=5678", "k%65y=***&x-api-%74oken=***"},
        {"access_token=abc&stream_token=def", "access_token=***&stream_token=***"},
        // Several values, empty ones, and a name that does not decode.
        {"key=1&key=2&key=", "key=***&key=***&key=***"},
        {"k%zz=1234", "k%zz=***"},
        // Nothing secret: as it came.
        {"display=0", "display=0"},
        {"keys=1&monkey=2&key", "keys=1&monkey=2&key"},
        {"a&&b=", "a&&b="},
    };
    for(const auto& [query, logged] : cases) {
        Text out;
        http_api_query_for_log(HttpStr{query, std::strlen(query)}, out.string);
        EXPECT_EQ(out.str(), logged) << query;
    }
}

TEST(HttpApiVersion, DeclaredVersions) {
    struct Case {
        const char* header;
        const char* query;
        HttpMethod method;
        const char* uri;
        ApiVersionCheck result;
    };
    const Case cases[] = {
        {nullptr, "", HttpMethodGet, "/api/status", ApiVersionCheck::Allowed},
        {"19.4.2", "", HttpMethodGet, "/api/status", ApiVersionCheck::Allowed},
        {"19", "", HttpMethodGet, "/api/status", ApiVersionCheck::Allowed},
        {"20.0.0", "", HttpMethodGet, "/api/status", ApiVersionCheck::Incompatible},
        {"0.1", "", HttpMethodGet, "/api/status", ApiVersionCheck::Incompatible},
        {"256.0.0", "", HttpMethodGet, "/api/status", ApiVersionCheck::Unreadable},
        {"1a.0.0", "", HttpMethodGet, "/api/status", ApiVersionCheck::Unreadable},
        {"", "", HttpMethodGet, "/api/status", ApiVersionCheck::Unreadable},
        {".19", "", HttpMethodGet, "/api/status", ApiVersionCheck::Unreadable},
        // The version route answers whatever a client declares.
        {"20.0.0", "", HttpMethodGet, "/api/version", ApiVersionCheck::Allowed},
        {"x", "", HttpMethodGet, "/api/version", ApiVersionCheck::Allowed},
        // A WebSocket declares it in the query; a header does not count there.
        {"20.0.0", "", HttpMethodWebSocket, "/api/status/ws", ApiVersionCheck::Allowed},
        {nullptr, "x-api-sem-ver=20.0.0", HttpMethodWebSocket, "/api/status/ws", ApiVersionCheck::Incompatible},
        {nullptr, "x-api-sem-ver=19.1", HttpMethodWebSocket, "/api/status/ws", ApiVersionCheck::Allowed},
        // Over its seven characters the argument counts as absent.
        {nullptr, "x-api-sem-ver=20.0.0.0", HttpMethodWebSocket, "/api/status/ws", ApiVersionCheck::Allowed},
    };
    for(const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        // Null and "" must stay apart: with no header the request is allowed, with an empty one
        // the version is unreadable.
        if(c.header != nullptr) headers.emplace_back("X-API-Sem-Ver", c.header);
        Request request(c.query, headers, c.uri);
        EXPECT_EQ(http_api_check_version(c.method, &request.msg), c.result)
            << (c.header != nullptr ? c.header : "-") << " " << c.query << " " << c.uri;
    }
}

TEST(HttpApiJson, BodiesTheApiRefuses) {
    // Well-formed JSON of 20000 bytes, nested 10000 deep. cJSON descends by recursion, so depth
    // costs stack, and such a body must be refused although its syntax is right.
    const std::string nested = std::string(10000, '[') + std::string(10000, ']');
    struct Case {
        std::string body;
        bool parsed;
    };
    const Case cases[] = {
        {"{\"name\":\"Desk\"}", true},
        {"{", false},
        {"", false},
        {nested, false},
        {"{\"name\":\"a\\u0000b\"}", false},
        // An escaped backslash before "u0000" is text, not a NUL.
        {"{\"name\":\"a\\\\u0000b\"}", true},
        {"[[[[1]]]]", true},
    };
    for(const Case& c : cases) {
        Request request("", {}, "/api/name", c.body);
        cJSON* document = http_api_parse_json_body(&request.msg);
        // The message shows at most 40 characters, or the nested case would print all 20000.
        EXPECT_EQ(document != nullptr, c.parsed) << c.body.substr(0, 40);
        // cJSON_Delete accepts null, so refused bodies need no branch of their own.
        cJSON_Delete(document);
    }
}

// Query values such as a brightness or a volume, and whether a key is there at all.
TEST(HttpApiQuery, DecimalValuesAndKeys) {
    struct Case {
        const char* text;
        bool valid;
        unsigned value;
    };
    // Leading zeros are fine, so "0100" is 100, and the maximum itself is allowed while 101 is
    // not. A leading space or sign, which strtoul would take, is refused. The last text exceeds 64
    // bits and must fail, not wrap round to some value in range.
    const Case cases[] = {
        {"0", true, 0}, {"40", true, 40}, {"100", true, 100}, {"0100", true, 100}, {"101", false, 0},
        {"", false, 0}, {"5x", false, 0}, {" 5", false, 0}, {"+5", false, 0}, {"-0", false, 0},
        {"99999999999999999999", false, 0},
    };
    for(const Case& c : cases) {
        Text text(c.text);
        // 7 marks an untouched output: no valid case yields it, so finding it after a refusal
        // shows that nothing was written.
        unsigned value = 7;
        EXPECT_EQ(http_api_parse_decimal(text.string, 100, &value), c.valid) << c.text;
        EXPECT_EQ(value, c.valid ? c.value : 7u) << c.text;
    }
    // A key counts as present with or without "=". "silen" begins two of these names and still
    // must not be found, because names are compared whole.
    Request request("volume=5&silent&x=silent&silentx=1");
    EXPECT_TRUE(http_api_query_has_key(&request.msg, "volume"));
    EXPECT_TRUE(http_api_query_has_key(&request.msg, "silent"));
    EXPECT_FALSE(http_api_query_has_key(&request.msg, "silen"));
    EXPECT_FALSE(http_api_query_has_key(&request.msg, "path"));
}

TEST(HttpApiStatus, UptimeTextAndTheTicksWrap) {
    struct Case {
        uint64_t ms;
        const char* text;
    };
    // The second case is 90061999 ms: 90061 s make one day, one hour, one minute and one second,
    // and the remaining 999 ms are dropped, not rounded. Days take two digits at least and grow to
    // three for 123. The ull factors keep the products in 64 bits, as 99 days in milliseconds no
    // longer fit in 32.
    const Case cases[] = {
        {0, "00d 00h 00m 00s"},
        {(86400 + 3600 + 60 + 1) * 1000ull + 999, "01d 01h 01m 01s"},
        {(99 * 86400 + 23 * 3600 + 59 * 60 + 59) * 1000ull, "99d 23h 59m 59s"},
        {123ull * 86400 * 1000, "123d 00h 00m 00s"},
    };
    for(const Case& c : cases) {
        Text text;
        http_api_format_uptime(c.ms, text.string);
        EXPECT_EQ(text.str(), c.text);
    }

    // The 32-bit tick wraps after 49.7 days: seen each second, the count goes on past it.
    TickExtender ticks;
    EXPECT_EQ(ticks.extend(0), 0u);
    EXPECT_EQ(ticks.extend(0xFFFFF000u), 0xFFFFF000u);
    // 0x200 is lower than the 0xFFFFF000 before it, which counts as one wrap: 2^32 + 0x200. A wrap
    // shows only as a drop between two calls, so calls must come less than 2^32 ticks apart.
    EXPECT_EQ(ticks.extend(0x00000200u), 0x100000200ull);
    // A rise from 0x200 to 0x600 adds no wrap, so the upper half stays at 1.
    EXPECT_EQ(ticks.extend(0x00000600u), 0x100000600ull);
    // A jump across nearly the whole range is still a rise, so it too stays within the same wrap.
    EXPECT_EQ(ticks.extend(0xFFFFFF00u), 0x1FFFFFF00ull);
    // The second drop takes the upper half to 2, which shows that wraps add up and are not just
    // flagged once.
    EXPECT_EQ(ticks.extend(0x00000100u), 0x200000100ull);
    Text text;
    // The same tick again is no drop, so the count stays at 8589934848 ms. That is 8589934 s: 99
    // days take 8553600, and the 36334 left are 10 h, 5 min and 34 s.
    http_api_format_uptime(ticks.extend(0x00000100u), text.string);
    // 2^33 + 256 ms.
    EXPECT_EQ(text.str(), "99d 10h 05m 34s");
}

} // namespace
