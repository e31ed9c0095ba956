// Commands of the test tables: one that holds until Ctrl+C (exclusive), one that reads its input
// slowly, one that prints a lot.

#include <cli.h>

#include <core/kernel.h>

#include <cstdio>
#include <cstdlib>

extern "C" {

void test_command_hold(PipeSide* pipe, VexoString*, void*) {
    std::printf("holding\r\n");
    std::fflush(stdout);
    while(!cli_is_pipe_broken_or_is_etx_next_char(pipe)) vexo_delay_ms(5);
    std::printf("released");
}

// Reads the number of bytes its argument gives, pausing every 1000, and reports their count and
// sum.
void test_command_slow_read(PipeSide* pipe, VexoString* args, void*) {
    int wanted = 0;
    args_read_int_and_trim(args, &wanted);
    std::printf("reading %d\r\n", wanted);
    std::fflush(stdout);
    unsigned long sum = 0;
    int got = 0;
    while(got < wanted) {
        const int c = std::getchar();
        if(c == EOF) break;
        sum += static_cast<unsigned char>(c);
        if(++got % 1000 == 0) vexo_delay_ms(20);
    }
    std::printf("got %d sum %lu", got, sum);
}

// Prints the number of lines its argument gives, each "line <n>" padded to 64 bytes, until the
// connection goes.
void test_command_flood(PipeSide* pipe, VexoString* args, void*) {
    int lines = 0;
    args_read_int_and_trim(args, &lines);
    for(int i = 0; i < lines && pipe_state(pipe) == PipeStateOpen; i++) std::printf("line %06d ................................................\r\n", i);
}

} // extern "C"
