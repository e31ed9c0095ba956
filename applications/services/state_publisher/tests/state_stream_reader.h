#pragma once

// Reads the device-state messages back in the tests and benchmarks: a State split into its time,
// its updates (each decoded into the generated type, with a frame's or a timer's bytes alongside)
// and its error.

#include <state.pb.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace state_stream {

struct Update {
    ZUN_State_StateUpdate update;
    // The frame's data or the timer's JSON text.
    std::string bytes;
};

struct State {
    uint64_t timestamp = 0;
    std::vector<Update> updates;
    bool has_error = false;
    ZUN_Error_Error error{};
};

// False for bytes that are not a State as the device writes it.
bool read(const uint8_t* data, size_t size, State* out);

// The updates of one kind, in order.
std::vector<const Update*> of_kind(const State& state, pb_size_t kind);

} // namespace state_stream
