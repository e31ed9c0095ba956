#pragma once

// The command-line service as the firmware starts it, on a free port: the record registry, a
// stand-in "loader", then the hooks of the network, the registry "cli" and the TCP server.

#include "tcp_client.h"

#include <cstdint>

namespace cli_test {

// Starts everything once per process; returns the port.
uint16_t start_cli_service();

// Free heap and the number of command-line threads ("CliSocketClient", "CliShell" and commands),
// read from a runtime thread.
struct Usage {
    size_t free_heap;
    size_t threads;
};
Usage usage();

// Waits until no command-line thread is left, so that nothing runs while the process ends.
void wait_for_no_connections();

} // namespace cli_test
