// Card paths that the server's connections keep open across callbacks, so that no request of the
// server thread opens one of them and waits for the server thread itself.

#include "web_server_private.h"

#include <core/check.h>
#include <core/thread.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

// Keeps a table of paths in use and refuses a new claim that clashes with one already listed.
// Paths are reduced to one canonical spelling before they are stored or compared, so two spellings
// of a name meet as equal strings. A claim is a heap object that points back to its table, so
// releasing it needs no manager. Nothing here locks, so calls on one table must not overlap.
struct HttpPathClaims {
    std::vector<HttpPathClaim*> claims;
};

struct HttpPathClaim {
    HttpPathClaims* table;
    std::string path;
    bool write;
};

namespace {

// "/data" and "/assets" as storage resolves them for the calling thread.
std::string resolve_alias(std::string_view path) {
    struct Alias {
        std::string_view name;
        std::string_view folder;
    };
    constexpr Alias kAliases[] = {{"/data", "/ext/apps_data/"}, {"/assets", "/ext/apps_assets/"}};
    for(const Alias& alias : kAliases) {
        if(path.substr(0, alias.name.size()) != alias.name) continue;
        // "/database" is no alias, while "/data" and "/data/x" are.
        if(path.size() > alias.name.size() && path[alias.name.size()] != '/') continue;
        const char* appid = vexo_thread_get_appid(vexo_thread_get_current_id());
        // For app id "foo", "/data/x" becomes "/ext/apps_data/foo/x", so the result depends on the
        // calling thread.
        return std::string(alias.folder) + (appid != nullptr ? appid : "") + std::string(path.substr(alias.name.size()));
    }
    return std::string(path);
}

bool covers(const std::string& tree, const std::string& path) {
    // Whole names must match: "/ext/a" covers "/ext/a/b" but not "/ext/ab". The root already ends
    // in its slash and needs its own case.
    return path.compare(0, tree.size(), tree) == 0 &&
           (path.size() == tree.size() || tree == "/" || path[tree.size()] == '/');
}

} // namespace

std::string http_path_canonical(const char* path) {
    const std::string resolved = resolve_alias(path);
    std::string out;
    size_t start = 0;
    while(start <= resolved.size()) {
        size_t end = resolved.find('/', start);
        if(end == std::string::npos) end = resolved.size();
        std::string_view name(resolved.data() + start, end - start);
        while(!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
        // Empty names come from doubled or trailing slashes: "/Ext//Foo./" gives "/ext/foo".
        if(!name.empty()) {
            out += '/';
            for(const char c : name) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        start = end + 1;
    }
    return out.empty() ? "/" : out;
}

HttpPathClaims* http_path_claims_alloc() {
    return new HttpPathClaims();
}

void http_path_claims_free(HttpPathClaims* claims) {
    // Every holder has let go by now: a claim left over would outlive its table.
    vexo_check(claims != nullptr && claims->claims.empty());
    delete claims;
}

extern "C" HttpPathClaim* web_srv_path_claim(WebServerMgr* mgr, const char* path, bool write) {
    vexo_check(mgr != nullptr && path != nullptr);
    HttpPathClaims* table = web_server_mgr_get_claims(mgr);
    std::string canonical = http_path_canonical(path);
    for(const HttpPathClaim* held : table->claims) {
        // Readers share a path; a writer shares it with nobody. Null tells the caller of the
        // clash.
        if(held->path == canonical && (write || held->write)) return nullptr;
    }
    auto* claim = new HttpPathClaim{table, std::move(canonical), write};
    table->claims.push_back(claim);
    return claim;
}

extern "C" void web_srv_path_release(HttpPathClaim* claim) {
    if(claim == nullptr) return;
    auto& claims = claim->table->claims;
    // The claim must still be listed, so each one is released once.
    claims.erase(std::find(claims.begin(), claims.end(), claim));
    delete claim;
}

extern "C" bool web_srv_path_tree_claimed(WebServerMgr* mgr, const char* path) {
    vexo_check(mgr != nullptr && path != nullptr);
    const std::string tree = http_path_canonical(path);
    const HttpPathClaims* table = web_server_mgr_get_claims(mgr);
    // Read claims count as well as write claims, and so does one on the path itself.
    return std::any_of(table->claims.begin(), table->claims.end(),
                       [&tree](const HttpPathClaim* held) { return covers(tree, held->path); });
}
