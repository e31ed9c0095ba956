#pragma once

// The command-line service as the firmware starts it, on a free port: the board (I2C bus and
// storage card) with the storage service, the record registry, a stand-in "loader", then the
// hooks of the network, the registry "cli" and the TCP server.

#include "tcp_client.h"

#include <cstdint>

namespace cli_test {

// Starts everything once per process; returns the port.
uint16_t start_cli_service();

// The board's side and the storage service; called once, by start_cli_service.
void start_board();

// Puts the light sensor on the bus (once) and sets the light it sees.
void add_light_sensor(double lux, uint32_t ir_percent);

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
