/*
 * Decodes replies into plain structs for the tests and builds the queries they send, without using
 * the code under test. decode carries one offset forward through the questions and the three
 * record sections, with get_name moving it past each name, and gathers the records in one list
 * tagged with their section. query goes the other way, appending names through put_name. decode
 * expects a well-formed message whose names hold no compression pointers.
 */
#pragma once

// A test's reading of an mDNS message: header counts and every record with its fields decoded,
// names without compression (what the responder writes), and a query builder.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mdns_test {

struct Record {
    std::string name;
    uint16_t type = 0;
    uint16_t rclass = 0;
    uint32_t ttl = 0;
    std::string data; // A: dotted quad; PTR: name; SRV: "port target"; TXT: items joined by ';'
    int section = 0;  // 1 answer, 3 additional
};

struct Message {
    uint16_t id = 0, flags = 0;
    std::vector<std::string> questions;
    std::vector<Record> records;
};

// Big-endian; the byte after `at` must exist too.
inline uint16_t get16(std::span<const uint8_t> m, size_t at) {
    return static_cast<uint16_t>((m[at] << 8) | m[at + 1]);
}

// Moves `at` past the closing zero byte, so the caller finds the next field there. The case of the
// letters is kept, which lets tests see the spelling sent.
inline std::string get_name(std::span<const uint8_t> m, size_t& at) {
    std::string out;
    while(m[at] != 0) {
        if(!out.empty()) {
            out += '.';
        }
        out.append(reinterpret_cast<const char*>(&m[at + 1]), m[at]);
        at += 1 + m[at];
    }
    ++at;
    return out;
}

inline Message decode(std::span<const uint8_t> m) {
    Message out;
    // Anything shorter than a header, such as the empty result of a timed-out wait, gives a
    // Message with no records and zero fields.
    if(m.size() < 12) {
        return out;
    }
    out.id = get16(m, 0);
    out.flags = get16(m, 2);
    size_t at = 12;
    for(uint16_t i = 0; i < get16(m, 4); ++i) {
        out.questions.push_back(get_name(m, at));
        // Skips the question's type and class, which are not kept.
        at += 4;
    }
    const int counts[3] = {get16(m, 6), get16(m, 8), get16(m, 10)};
    for(int section = 0; section < 3; ++section) {
        for(int i = 0; i < counts[section]; ++i) {
            Record r;
            // Sections 0, 1 and 2 become 1, 2 and 3.
            r.section = section == 0 ? 1 : section + 1;
            r.name = get_name(m, at);
            r.type = get16(m, at);
            r.rclass = get16(m, at + 2);
            r.ttl = (uint32_t{get16(m, at + 4)} << 16) | get16(m, at + 6);
            const size_t length = get16(m, at + 8);
            size_t data = at + 10;
            // The next record's start comes from the stated length, before the data is looked at,
            // so a type not handled below is stepped over with its data left empty.
            at = data + length;
            if(r.type == 1) {
                r.data = std::to_string(m[data]) + "." + std::to_string(m[data + 1]) + "." + std::to_string(m[data + 2]) + "."
                         + std::to_string(m[data + 3]);
            } else if(r.type == 12) {
                r.data = get_name(m, data);
            } else if(r.type == 33) {
                const uint16_t port = get16(m, data + 4);
                // Steps over priority, weight and port, two bytes each, to the target name.
                data += 6;
                r.data = std::to_string(port) + " " + get_name(m, data);
            } else if(r.type == 16) {
                // Each item is a length byte and its text: 6 and "path=/" take seven bytes, after
                // which p reaches the end.
                for(size_t p = data; p < at; p += 1 + m[p]) {
                    r.data += (r.data.empty() ? "" : ";") + std::string(reinterpret_cast<const char*>(&m[p + 1]), m[p]);
                }
            }
            out.records.push_back(r);
        }
    }
    return out;
}

// Writes labels at their full length, with no cut at 63. An empty name or a trailing dot adds no
// label, just the closing zero.
inline void put_name(std::vector<uint8_t>& out, const std::string& dotted) {
    size_t start = 0;
    while(start < dotted.size()) {
        size_t dot = dotted.find('.', start);
        if(dot == std::string::npos) {
            dot = dotted.size();
        }
        out.push_back(static_cast<uint8_t>(dot - start));
        out.insert(out.end(), dotted.begin() + static_cast<long>(start), dotted.begin() + static_cast<long>(dot));
        start = dot + 1;
    }
    out.push_back(0);
}

// A standard query with one question of class IN per (name, type).
inline std::vector<uint8_t> query(const std::vector<std::pair<std::string, uint16_t>>& questions, uint16_t id = 0) {
    // The question count is written to the low byte alone, so a query can hold at most 255
    // questions.
    std::vector<uint8_t> q = {static_cast<uint8_t>(id >> 8), static_cast<uint8_t>(id), 0, 0, 0,
                              static_cast<uint8_t>(questions.size()), 0, 0, 0, 0, 0, 0};
    for(const auto& [name, type] : questions) {
        put_name(q, name);
        q.insert(q.end(), {static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), 0, 1});
    }
    return q;
}

} // namespace mdns_test
