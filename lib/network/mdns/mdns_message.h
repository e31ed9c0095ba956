#pragma once

// mDNS messages without sockets: queries parsed with every length and pointer checked, and the
// responses and announcements of one host with its services built. Pure; any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mdns_message {

constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypePtr = 12;
constexpr uint16_t kTypeTxt = 16;
constexpr uint16_t kTypeSrv = 33;
constexpr uint16_t kTypeAny = 255;

struct Question {
    std::string name; // lower case, labels joined by '.', no trailing dot
    uint16_t type = 0;
    uint16_t qclass = 0; // without the unicast-response bit
};

struct Query {
    uint16_t id = 0;
    std::vector<Question> questions;
};

// A query's questions; nothing for a response, another opcode, or any fault: a truncated header
// or question, a label longer than 63 bytes, a name longer than 255, a compression pointer that
// that does not point before the previous jump's target (which rules out loops).
std::optional<Query> parse_query(std::span<const uint8_t> message);

struct Service {
    std::string name;     // instance, "httpd"
    std::string type;     // "_http"
    std::string protocol; // "_tcp" or "_udp"
    uint16_t port = 0;
    std::vector<uint8_t> txt; // the TXT record's data: length-prefixed items
};

struct Host {
    std::string name;      // "kuvobar" (".local" is added)
    uint32_t address = 0;  // network order
    std::vector<Service> services;
};

// The answer to `query` from `host` (its answers and the additional records they imply), or
// nothing when no question concerns it. `legacy`: the query came from a port other than 5353,
// so the reply is a unicast one: the query's id and questions repeated, TTLs at most 10 s and no
// cache-flush bits.
std::optional<std::vector<uint8_t>> respond(const Host& host, const Query& query, bool legacy);

// Every record of `host`, as an unsolicited response.
std::vector<uint8_t> announcement(const Host& host);

} // namespace mdns_message
