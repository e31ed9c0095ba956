/*
 * Reads mDNS queries into questions and builds the reply or announcement for one host as raw
 * bytes. parse_query walks the question section with read_name, which lowercases the names, so
 * respond can match them by plain equality against the host's own names in lower case. respond and
 * announcement both append to a Writer, which raises the header's counts as it goes but cannot
 * insert earlier, so the calls must follow wire order: questions, answers, additionals. No state
 * is kept between calls.
 */
#include "mdns_message.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace mdns_message {
namespace {

constexpr size_t kHeader = 12;
constexpr size_t kLabelMax = 63;
constexpr size_t kNameMax = 255;
constexpr uint16_t kClassIn = 1;
constexpr uint16_t kCacheFlush = 0x8000;
// The same top bit as kCacheFlush: in a question's class it asks for a unicast reply, in a
// record's class it flushes caches.
constexpr uint16_t kUnicastResponse = 0x8000;
// RFC 6762 section 10: records naming the host, and the others.
constexpr uint32_t kHostTtl = 120;
constexpr uint32_t kOtherTtl = 4500;
constexpr uint32_t kLegacyTtl = 10;

// Big-endian, at any alignment. The caller must have checked that two bytes are there.
uint16_t read16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

// Reads the name at `at`; `end_of_name` gets the offset right after it where it stands.
bool read_name(std::span<const uint8_t> m, size_t at, std::string& name, size_t& end_of_name) {
    name.clear();
    // Starts at 1 for the closing zero byte; each label then adds its length byte and its text, so
    // "kuvobar.local" comes to 1 + 8 + 6 = 15.
    size_t wire_length = 1;
    bool jumped = false;
    // Every jump must land before the last one's target (or the name's start): the walk only
    // moves towards the message's start, so no loop can form.
    size_t limit = at;
    for(;;) {
        if(at >= m.size()) {
            return false;
        }
        const uint8_t length = m[at];
        if((length & 0xc0) == 0xc0) {
            if(at + 2 > m.size()) {
                return false;
            }
            // The low 14 bits are an offset from the message's start: 0xc0 0x0c means 12, the
            // first byte after the header.
            const size_t target = read16(&m[at]) & 0x3fffu;
            // The enclosing question goes on after the first pointer, wherever later jumps lead,
            // so later pointers must not change end_of_name.
            if(!jumped) {
                end_of_name = at + 2;
                jumped = true;
            }
            // With a name at 12 made of the label "a" and a pointer to 12, the target equals the
            // limit and the name is refused.
            if(target >= limit) {
                return false;
            }
            limit = target;
            at = target;
            continue;
        }
        // Top bits 01 and 10 mark neither a length nor a pointer.
        if((length & 0xc0) != 0 || length > kLabelMax) {
            return false;
        }
        if(length == 0) {
            if(!jumped) {
                end_of_name = at + 1;
            }
            return true;
        }
        // Checked before the text is read: the length byte and the whole label must lie inside the
        // message.
        if(at + 1 + length > m.size()) {
            return false;
        }
        wire_length += 1 + length;
        if(wire_length > kNameMax) {
            return false;
        }
        if(!name.empty()) {
            name += '.';
        }
        for(size_t i = 0; i < length; ++i) {
            name += static_cast<char>(std::tolower(m[at + 1 + i]));
        }
        at += 1 + length;
    }
}

// Builds one message by appending. The header is reserved first, and its counts and each record's
// data length are patched in place afterwards. A section is given as the offset of its count,
// which decides what is counted but not where the bytes land.
class Writer {
public:
    Writer(uint16_t id, bool legacy) : legacy_(legacy) {
        bytes_.resize(kHeader, 0);
        bytes_[0] = static_cast<uint8_t>(id >> 8);
        bytes_[1] = static_cast<uint8_t>(id);
        bytes_[2] = 0x84; // response, authoritative
    }

    void question(const Question& q) {
        name(q.name);
        u16(q.type);
        u16(q.qclass);
        count(4);
    }

    // The address is already in network order, so its four bytes are copied as they lie in memory.
    void a(const std::string& owner, uint32_t address, int section) {
        record(owner, kTypeA, true, kHostTtl, section);
        const size_t at = begin_data();
        const auto* b = reinterpret_cast<const uint8_t*>(&address);
        bytes_.insert(bytes_.end(), b, b + 4);
        end_data(at);
    }
    // Not marked unique, as several hosts may hold a PTR under the same service type; a
    // cache-flush bit would drop the others' records.
    void ptr(const std::string& owner, const std::string& target, int section) {
        record(owner, kTypePtr, false, kOtherTtl, section);
        const size_t at = begin_data();
        name(target);
        end_data(at);
    }
    void srv(const std::string& owner, uint16_t port, const std::string& target, int section) {
        record(owner, kTypeSrv, true, kHostTtl, section);
        const size_t at = begin_data();
        // Priority and weight, both zero, come before the port.
        u16(0);
        u16(0);
        u16(port);
        name(target);
        end_data(at);
    }
    void txt(const std::string& owner, const std::vector<uint8_t>& data, int section) {
        record(owner, kTypeTxt, true, kOtherTtl, section);
        const size_t at = begin_data();
        if(data.empty()) {
            bytes_.push_back(0); // an empty TXT record still holds one empty string
        } else {
            bytes_.insert(bytes_.end(), data.begin(), data.end());
        }
        end_data(at);
    }

    bool has_answers() const { return read16(&bytes_[6]) != 0; }
    // Moves the buffer out, so this must be the last call on a Writer.
    std::vector<uint8_t> take() { return std::move(bytes_); }

    // Offsets of the 16-bit answer and additional counts in the header.
    static constexpr int kAnswer = 6;
    static constexpr int kAdditional = 10;

private:
    void u16(uint16_t v) {
        bytes_.push_back(static_cast<uint8_t>(v >> 8));
        bytes_.push_back(static_cast<uint8_t>(v));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    // Writes the name uncompressed, label by label. A label over 63 bytes is cut to 63 and the
    // rest skipped, since a larger length byte would set the bits that mark a pointer.
    void name(const std::string& dotted) {
        size_t start = 0;
        while(start <= dotted.size()) {
            size_t dot = dotted.find('.', start);
            if(dot == std::string::npos) {
                dot = dotted.size();
            }
            const size_t length = std::min(dot - start, kLabelMax);
            bytes_.push_back(static_cast<uint8_t>(length));
            bytes_.insert(bytes_.end(), dotted.begin() + static_cast<long>(start),
                          dotted.begin() + static_cast<long>(start + length));
            start = dot + 1;
        }
        bytes_.push_back(0);
    }
    void count(int offset) {
        const uint16_t n = static_cast<uint16_t>(read16(&bytes_[static_cast<size_t>(offset)]) + 1);
        bytes_[static_cast<size_t>(offset)] = static_cast<uint8_t>(n >> 8);
        bytes_[static_cast<size_t>(offset) + 1] = static_cast<uint8_t>(n);
    }
    // Writes everything up to the data and counts the record at once; the caller must follow with
    // begin_data, the data and end_data. A unique record gets class 0x8001, or plain 1 in a legacy
    // reply, where a TTL of 120 also drops to 10.
    void record(const std::string& owner, uint16_t type, bool unique, uint32_t ttl, int section) {
        name(owner);
        u16(type);
        u16(static_cast<uint16_t>(kClassIn | (unique && !legacy_ ? kCacheFlush : 0)));
        u32(legacy_ ? std::min(ttl, kLegacyTtl) : ttl);
        count(section);
    }
    // Leaves two bytes for the length and returns the offset of the data. An offset stays good
    // when the vector reallocates, which a pointer would not.
    size_t begin_data() {
        u16(0);
        return bytes_.size();
    }
    // Fills in the length left open by begin_data. SRV data with the target "kuvobar.local" is 6 +
    // 15 = 21 bytes, stored as 0, 21.
    void end_data(size_t at) {
        const size_t length = bytes_.size() - at;
        bytes_[at - 2] = static_cast<uint8_t>(length >> 8);
        bytes_[at - 1] = static_cast<uint8_t>(length);
    }

    std::vector<uint8_t> bytes_;
    bool legacy_;
};

std::string lower(std::string text) {
    // Taking unsigned char keeps bytes above 127 from reaching tolower as negative values.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string host_name(const Host& host) {
    return host.name + ".local";
}
std::string type_name(const Service& s) {
    return s.type + "." + s.protocol + ".local";
}
std::string instance_name(const Service& s) {
    return s.name + "." + type_name(s);
}

bool wants(uint16_t asked, uint16_t type) {
    return asked == type || asked == kTypeAny;
}

constexpr const char* kServicesName = "_services._dns-sd._udp.local";

} // namespace

std::optional<Query> parse_query(std::span<const uint8_t> m) {
    if(m.size() < kHeader) {
        return std::nullopt;
    }
    // Responses (QR) and opcodes other than a standard query are not questions to this host.
    if((m[2] & 0x80) != 0 || (m[2] & 0x78) != 0) {
        return std::nullopt;
    }
    Query query;
    query.id = read16(&m[0]);
    // Only the question count is used; whatever follows the last question is ignored. A count of 0
    // gives a query without questions, which respond leaves unanswered.
    const uint16_t count = read16(&m[4]);
    size_t at = kHeader;
    for(uint16_t i = 0; i < count; ++i) {
        Question q;
        size_t next = 0;
        // The type and class need four more bytes after the name. One bad question discards the
        // whole query, including those already read.
        if(!read_name(m, at, q.name, next) || next + 4 > m.size()) {
            return std::nullopt;
        }
        q.type = read16(&m[next]);
        q.qclass = static_cast<uint16_t>(read16(&m[next + 2]) & ~kUnicastResponse);
        at = next + 4;
        query.questions.push_back(std::move(q));
    }
    return query;
}

std::optional<std::vector<uint8_t>> respond(const Host& host, const Query& query, bool legacy) {
    Writer w(legacy ? query.id : 0, legacy);
    if(legacy) {
        for(const Question& q : query.questions) {
            w.question(q);
        }
    }
    // Only the compared copy is lowercased; the records carry the names as the host spells them.
    const std::string own = lower(host_name(host));
    bool add_address = false;
    // Services whose PTR was given. Their additional records wait until every question is
    // answered, because the Writer can only append. The pointers refer into `host`, which outlives
    // the call.
    std::vector<const Service*> described;
    for(const Question& q : query.questions) {
        // 255 means "any" for a class as it does for a type, so kTypeAny serves both.
        if(q.qclass != kClassIn && q.qclass != kTypeAny) {
            continue;
        }
        if(q.name == own && wants(q.type, kTypeA)) {
            w.a(host_name(host), host.address, Writer::kAnswer);
        }
        for(const Service& s : host.services) {
            if(q.name == kServicesName && wants(q.type, kTypePtr)) {
                w.ptr(kServicesName, type_name(s), Writer::kAnswer);
            }
            if(q.name == lower(type_name(s)) && wants(q.type, kTypePtr)) {
                w.ptr(type_name(s), instance_name(s), Writer::kAnswer);
                described.push_back(&s);
            }
            if(q.name == lower(instance_name(s))) {
                if(wants(q.type, kTypeSrv)) {
                    w.srv(instance_name(s), s.port, host_name(host), Writer::kAnswer);
                    // The SRV record names the host as its target, so the asker needs its address
                    // next.
                    add_address = true;
                }
                if(wants(q.type, kTypeTxt)) {
                    w.txt(instance_name(s), s.txt, Writer::kAnswer);
                }
            }
        }
    }
    if(!w.has_answers()) {
        return std::nullopt;
    }
    // RFC 6763 section 12: a PTR answer brings the instance's SRV, TXT and the host's address.
    for(const Service* s : described) {
        w.srv(instance_name(*s), s->port, host_name(host), Writer::kAdditional);
        w.txt(instance_name(*s), s->txt, Writer::kAdditional);
        add_address = true;
    }
    // A flag rather than a write in the loop, so the additionals hold the address once however
    // many services asked for it.
    if(add_address) {
        w.a(host_name(host), host.address, Writer::kAdditional);
    }
    return w.take();
}

// Puts everything in the answer section, one address and four records per service, so a host with
// one service sends five. Not being legacy, it has id 0, full TTLs and cache-flush bits.
std::vector<uint8_t> announcement(const Host& host) {
    Writer w(0, false);
    w.a(host_name(host), host.address, Writer::kAnswer);
    for(const Service& s : host.services) {
        w.ptr(kServicesName, type_name(s), Writer::kAnswer);
        w.ptr(type_name(s), instance_name(s), Writer::kAnswer);
        w.srv(instance_name(s), s.port, host_name(host), Writer::kAnswer);
        w.txt(instance_name(s), s.txt, Writer::kAnswer);
    }
    return w.take();
}

} // namespace mdns_message
