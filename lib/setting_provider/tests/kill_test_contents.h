#pragma once

// What the rewriter writes and the kill test expects: two payloads of different sizes, so a
// torn write cannot pass for either.

#include <string>

#define KILL_TEST_DIR "/ext/kill_test"
#define KILL_TEST_PATH "/ext/kill_test/settings.json"
#define KILL_TEST_HOST_PATH "card/ext/kill_test/settings.json"
#define KILL_TEST_KEY "payload"
#define KILL_TEST_PAYLOAD_MAX 4096

inline std::string kill_test_payload(unsigned which) {
    return which == 0 ? std::string(100, 'a') : std::string(3000, 'b');
}
