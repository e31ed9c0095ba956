// Queries and what the responder answers to them, and queries it must not answer at all.

#include "mdns_message.h"

#include "mdns_records.h"

#include <gtest/gtest.h>

namespace {

using mdns_test::decode;
using mdns_test::query;

// On a little-endian machine 0x1404000a lies in memory as 0a 00 04 14, the network order Host asks
// for. The leading 6 in the TXT data is the length prefix of "path=/".
const mdns_message::Host kHost{
    "kuvobar", 0x1404000a /* 10.0.4.20 */, {{"httpd", "_http", "_tcp", 80, {6, 'p', 'a', 't', 'h', '=', '/'}}}};

// "section type name -> data ttl class", one line per record, for whole-answer comparisons.
std::string lines(const mdns_test::Message& m) {
    std::string out;
    for(const auto& r : m.records) {
        out += std::to_string(r.section) + " " + std::to_string(r.type) + " " + r.name + " -> " + r.data + " "
               + std::to_string(r.ttl) + " " + std::to_string(r.rclass) + "\n";
    }
    return out;
}

// Runs a query through parsing and answering. "unparsed" keeps a refused query apart from one that
// was read but concerns nothing on the host, which gives an empty string.
std::string answer(const std::vector<uint8_t>& bytes, bool legacy = false) {
    const auto parsed = mdns_message::parse_query(bytes);
    if(!parsed) {
        return "unparsed";
    }
    const auto reply = mdns_message::respond(kHost, *parsed, legacy);
    return reply ? lines(decode(*reply)) : "";
}

TEST(MdnsMessageTest, QuestionsAndTheirAnswers) {
    // The class 32769 is 0x8001: IN with the cache-flush bit, as on the SRV and TXT lines. PTR
    // lines show plain 1.
    const std::string a = "1 1 kuvobar.local -> 10.0.4.20 120 32769\n";
    const std::string srv = "1 33 httpd._http._tcp.local -> 80 kuvobar.local 120 32769\n";
    const std::string txt = "1 16 httpd._http._tcp.local -> path=/ 4500 32769\n";
    // The same address record as an additional one, hence section 3.
    const std::string extra_a = "3 1 kuvobar.local -> 10.0.4.20 120 32769\n";
    struct Case {
        std::string name;
        uint16_t type;
        std::string expected;
    };
    // The mixed-case name must match and yet be answered in the host's own spelling. Type 28 on a
    // known name gets no reply, as the host has no such record. Type 255 on the instance brings
    // SRV and TXT as answers, and the SRV in turn brings the address.
    const std::vector<Case> cases = {
        {"kuvobar.local", 1, a},
        {"KuvoBar.Local", 1, a},
        {"kuvobar.local", 255, a},
        {"kuvobar.local", 28, ""},
        {"other.local", 1, ""},
        {"_services._dns-sd._udp.local", 12, "1 12 _services._dns-sd._udp.local -> _http._tcp.local 4500 1\n"},
        {"_http._tcp.local", 12,
         "1 12 _http._tcp.local -> httpd._http._tcp.local 4500 1\n"
         "3 33 httpd._http._tcp.local -> 80 kuvobar.local 120 32769\n"
         "3 16 httpd._http._tcp.local -> path=/ 4500 32769\n"
             + extra_a},
        {"_ipp._tcp.local", 12, ""},
        {"httpd._http._tcp.local", 33, srv + extra_a},
        {"httpd._http._tcp.local", 16, txt},
        {"httpd._http._tcp.local", 255, srv + txt + extra_a},
    };
    for(const Case& c : cases) {
        EXPECT_EQ(answer(query({{c.name, c.type}})), c.expected) << c.name << " type " << c.type;
    }
}

TEST(MdnsMessageTest, MulticastAndLegacyUnicastReplies) {
    // One parsed query is answered both ways, so the differences below come from the `legacy`
    // argument alone.
    const auto parsed = mdns_message::parse_query(query({{"kuvobar.local", 1}}, 0x1234));
    ASSERT_TRUE(parsed);
    const auto multicast = decode(*mdns_message::respond(kHost, *parsed, false));
    EXPECT_EQ(multicast.id, 0);
    // 0x8400 is the response bit and the authoritative bit, with the rest of the flags zero.
    EXPECT_EQ(multicast.flags, 0x8400);
    EXPECT_TRUE(multicast.questions.empty());
    // A resolver on another port than 5353 gets its id and question back, short TTLs, no
    // cache-flush bit (RFC 6762 section 6.7).
    const auto legacy = decode(*mdns_message::respond(kHost, *parsed, true));
    EXPECT_EQ(legacy.id, 0x1234);
    EXPECT_EQ(legacy.questions, std::vector<std::string>{"kuvobar.local"});
    // The TTL is 120 capped to 10, and the class is 1 without the cache-flush bit.
    EXPECT_EQ(lines(legacy), "1 1 kuvobar.local -> 10.0.4.20 10 1\n");
}

TEST(MdnsMessageTest, ACompressedQuestionIsRead) {
    // The second question's name points back at the first one's.
    std::vector<uint8_t> q = query({{"httpd._http._tcp.local", 33}});
    // Byte 5 is the low byte of the question count, which the builder set to 1.
    q[5] = 2;
    // 0xc0 0x0c points at offset 12, where the first question's name starts; type 16 and class 1
    // follow.
    q.insert(q.end(), {0xc0, 0x0c, 0, 16, 0, 1});
    const auto parsed = mdns_message::parse_query(q);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->questions.size(), 2u);
    EXPECT_EQ(parsed->questions[1].name, "httpd._http._tcp.local");
    EXPECT_EQ(parsed->questions[1].type, 16);
    // The unicast-response bit is not part of the class.
    q[q.size() - 2] = 0x80;
    EXPECT_EQ(mdns_message::parse_query(q)->questions[1].qclass, 1);
}

TEST(MdnsMessageTest, BrokenQueriesAreNotRead) {
    // Both arguments are taken by value, so one_question stays intact for the next row.
    auto with = [](std::vector<uint8_t> bytes, std::vector<uint8_t> tail) {
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    // A bare header that announces one question and has zero elsewhere.
    const std::vector<uint8_t> one_question = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> long_label = one_question;
    long_label.push_back(64);
    long_label.insert(long_label.end(), 64, 'a');
    long_label.insert(long_label.end(), {0, 0, 1, 0, 1});
    // Each 60-byte label counts 61 with its length byte. Four of them bring the length to 1 + 244
    // = 245, still allowed; the fifth makes 306 and must be refused. No single label is too long,
    // so this tests the total alone.
    std::vector<uint8_t> long_name = one_question;
    for(int i = 0; i < 5; ++i) {
        long_name.push_back(60);
        long_name.insert(long_name.end(), 60, 'b');
    }
    long_name.insert(long_name.end(), {0, 0, 1, 0, 1});
    std::vector<uint8_t> response = query({{"kuvobar.local", 1}});
    // 0x84 has the response bit, 0x80, set.
    response[2] = 0x84;
    // Most rows break a single rule. The forward pointer, for one, leads to a well-formed name "a"
    // at offset 20, so its direction is the reason to refuse it. In the row without type and class
    // the name ends at offset 15 and one byte is left where four are needed.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"truncated header", {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}},
        {"a pointer to itself", with(one_question, {0xc0, 12, 0, 1, 0, 1})},
        {"a loop of two pointers", with(one_question, {1, 'a', 0xc0, 12, 0, 1, 0, 1})},
        {"a pointer forward", with(one_question, {0xc0, 20, 0, 1, 0, 1, 0, 0, 1, 'a', 0})},
        {"a pointer past the end", with(one_question, {0xc0, 0xff, 0, 1, 0, 1})},
        {"a 64-byte label", long_label},
        {"a name over 255 bytes", long_name},
        {"a label past the end", with(one_question, {7, 'k', 'u', 'v'})},
        {"no type and class", with(one_question, {1, 'a', 0, 0})},
        {"more questions than bytes", with(query({{"kuvobar.local", 1}}), {})},
        {"a response", response},
    };
    for(const auto& [what, bytes] : cases) {
        std::vector<uint8_t> message = bytes;
        // This row's bytes are a valid query until the count is raised to 2; the second question
        // would then start right at the message's end.
        if(std::string(what) == "more questions than bytes") {
            message[5] = 2;
        }
        EXPECT_FALSE(mdns_message::parse_query(message)) << what;
    }
}

// Compares the whole text, so the order of the records counts as well as their fields. Everything
// is in section 1, since an announcement has no additional records.
TEST(MdnsMessageTest, TheAnnouncementHoldsEveryRecord) {
    EXPECT_EQ(lines(decode(mdns_message::announcement(kHost))),
              "1 1 kuvobar.local -> 10.0.4.20 120 32769\n"
              "1 12 _services._dns-sd._udp.local -> _http._tcp.local 4500 1\n"
              "1 12 _http._tcp.local -> httpd._http._tcp.local 4500 1\n"
              "1 33 httpd._http._tcp.local -> 80 kuvobar.local 120 32769\n"
              "1 16 httpd._http._tcp.local -> path=/ 4500 32769\n");
}

} // namespace
