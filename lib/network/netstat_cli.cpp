// The "netstat" command: the connection table or the pool table, once or every second.

#include "netstat_private.h"

#include "network.h"

#include <cli.h>
#include <lwip_port.h>

#include <core/kernel.h>
#include <core/string.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kRefreshMs = 1000;
// The longest pause between two looks at the input, and so about how long Ctrl+C can go unnoticed.
constexpr uint32_t kPollMs = 10;

struct NetstatCliArguments {
    bool continuous;
    bool help;
    bool stats;
};

void print_help() {
    std::printf("Usage: netstat [options]\r\n");
    std::printf("Print network stack state.\r\n");
    std::printf("Options:\r\n");
    std::printf("  -c, --continuous    Continuous output mode (refresh every 1s)\r\n");
    std::printf("  -s, --stats         Show lwIP buffer statistics\r\n");
    std::printf("  -h, --help          Show this help message\r\n");
}

// Each flag starts false and repeated options do no harm. An unknown word is reported, turns the
// call into a request for help and ends the reading.
NetstatCliArguments read_arguments(VexoString* args) {
    NetstatCliArguments arguments{};
    VexoString* word = vexo_string_alloc();
    while(args_read_string_and_trim(args, word)) {
        const char* text = vexo_string_get_cstr(word);
        if(std::strcmp(text, "-c") == 0 || std::strcmp(text, "--continuous") == 0) {
            arguments.continuous = true;
        } else if(std::strcmp(text, "-s") == 0 || std::strcmp(text, "--stats") == 0) {
            arguments.stats = true;
        } else if(std::strcmp(text, "-h") == 0 || std::strcmp(text, "--help") == 0) {
            arguments.help = true;
        } else {
            std::printf("Unknown argument: %s\r\n", text);
            arguments.help = true;
            break;
        }
    }
    vexo_string_free(word);
    return arguments;
}

// The table's lines, collected with the core lock held and printed once it is released.
void print_table(bool stats) {
    // Each heading and row ends with an escape that clears the rest of the line, so in continuous
    // mode no tail of a longer earlier line remains.
    if(stats) {
        std::printf("%-20s %6s %6s %9s %6s %6s\033[0K\r\n", "Pool", "Used", "Total", "Watermark", "Errors", "%Util");
    } else {
        std::printf("%-6s %-6s %-6s %-22s %-22s %s\033[0K\r\n", "Proto", "Recv-Q", "Send-Q", "Local Address",
                    "Foreign Address", "State");
    }
    // Allocated before the lock is taken and freed after it is released, so the lock covers just
    // collecting and formatting.
    VexoString* lines = vexo_string_alloc();
    LOCK_TCPIP_CORE();
    std::vector<netstat::Socket> sockets;
    // In its own namespace (lab) every socket is the firmware's; flat, only those it holds.
    netstat::collect_sockets(network_get_mode() != NetworkModeLab, &sockets);
    if(stats) {
        netstat::format_pools(sockets, lines);
    } else {
        netstat::format_connections(sockets, lines);
    }
    UNLOCK_TCPIP_CORE();
    std::printf("%s", vexo_string_get_cstr(lines));
    vexo_string_free(lines);
}

// Waits `ms`, looking at the input without blocking; true when Ctrl+C came or the connection
// closed.
bool stopped_within(PipeSide* pipe, uint32_t ms) {
    // For 1000 ms this makes 100 looks, each followed by a 10 ms sleep.
    for(uint32_t waited = 0; waited < ms; waited += kPollMs) {
        if(cli_is_pipe_broken_or_is_etx_next_char(pipe)) return true;
        vexo_delay_ms(kPollMs);
    }
    // One last look catches a Ctrl+C that came during the final sleep.
    return cli_is_pipe_broken_or_is_etx_next_char(pipe);
}

} // namespace

// Help wins over the other options. Without -c the table is printed once and the pipe is not
// looked at.
extern "C" void netstat_cli_command_entry(PipeSide* pipe, VexoString* args, void* context) {
    const NetstatCliArguments arguments = read_arguments(args);
    if(arguments.help) {
        print_help();
        return;
    }
    if(!arguments.continuous) {
        print_table(arguments.stats);
        return;
    }
    do {
        // Moves to the top left and draws over the old table rather than clearing the screen
        // first, which would flicker.
        std::printf("\033[1;1H");
        print_table(arguments.stats);
        // Clears what is below the table, in case the previous one had more rows.
        std::printf("\033[0J");
        // Pushes the table out now; otherwise part of it could sit in the buffer through the wait.
        std::fflush(stdout);
    } while(!stopped_within(pipe, kRefreshMs));
}
