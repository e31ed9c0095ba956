#pragma once
// Shared by the wire's tests.

#include "board_wire.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace wire_test {

using Bytes = std::vector<uint8_t>;

// The bytes must parse as exactly one envelope.
inline BoardWireEnvelope parse_whole(const Bytes& bytes) {
    BoardWireEnvelope envelope{};
    size_t consumed = 0;
    EXPECT_EQ(board_wire_parse(bytes.data(), bytes.size(), &envelope, &consumed), BoardWireParseOk);
    EXPECT_EQ(consumed, bytes.size());
    return envelope;
}

} // namespace wire_test
