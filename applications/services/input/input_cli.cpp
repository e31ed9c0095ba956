// The "input" command: watch the events as they are published, or publish one by hand.

#include "input.h"

#include <cli.h>

#include <core/message_queue.h>
#include <core/record.h>
#include <core/string.h>

#include <cstdio>

namespace {

// The command works directly on the event channel, beside the service's own timing. To watch, a
// subscriber callback copies events into a queue, which the command's thread empties and prints;
// to inject, two names are looked up and one event is published. Anything that cannot be parsed
// ends in the usage text.
constexpr uint32_t kDumpQueueLength = 8;
// The longest wait for an event before the loop looks for CTRL+C or a closed pipe again.
constexpr uint32_t kDumpWaitMs = 100;

void print_usage() {
    std::printf("Usage: input <command>\r\n");
    std::printf("Commands:\r\n");
    std::printf("\tdump - Dumps incoming input events\r\n");
    std::printf("\tsend <key> <type> - Inject input\r\n");
}

void queue_event(const void* message, void* context) {
    // Runs on the publisher's thread: a slow terminal drops events rather than holding it.
    vexo_message_queue_put(static_cast<VexoMessageQueue*>(context), message, 0);
}

// The queue exists before the subscription that fills it and is freed only after the subscription
// has ended; otherwise a publisher could put into a queue that is gone.
void dump(PipeSide* pipe, VexoPubSub* events) {
    std::printf("Press CTRL+C to stop\r\n");
    VexoMessageQueue* queue = vexo_message_queue_alloc(kDumpQueueLength, sizeof(InputEvent));
    VexoPubSubSubscription* subscription = vexo_pubsub_subscribe(events, queue_event, queue);
    while (!cli_is_pipe_broken_or_is_etx_next_char(pipe)) {
        InputEvent event{};
        if (vexo_message_queue_get(queue, &event, kDumpWaitMs) == VexoStatusOk) {
            std::printf("key: %s type: %s\r\n", input_get_key_name(event.key), input_get_type_name(event.type));
        }
    }
    vexo_pubsub_unsubscribe(events, subscription);
    vexo_message_queue_free(queue);
}

// Compares the word with the names the service itself gives, so send accepts exactly what dump
// prints. The count is exclusive, and on a miss the result is left untouched.
template <typename Enum>
bool find_name(const VexoString* word, Enum count, const char* (*name_of)(Enum), Enum* found) {
    for (int value = 0; value < count; ++value) {
        if (vexo_string_equal_str(word, name_of(static_cast<Enum>(value)))) {
            *found = static_cast<Enum>(value);
            return true;
        }
    }
    return false;
}

// Straight onto the channel: no press timing, no switch state, sequence number 0.
bool send(VexoString* args, VexoPubSub* events) {
    VexoString* key_word = vexo_string_alloc();
    VexoString* type_word = vexo_string_alloc();
    InputEvent event{};
    // The order matters: each read takes a word off args, so args must be empty after the second.
    // A third word makes the command invalid.
    const bool valid = args_read_string_and_trim(args, key_word) && args_read_string_and_trim(args, type_word)
                       && vexo_string_empty(args)
                       && find_name(key_word, InputKeyMAX, input_get_key_name, &event.key)
                       && find_name(type_word, InputTypeMAX, input_get_type_name, &event.type);
    if (valid) {
        vexo_pubsub_publish(events, &event);
    }
    vexo_string_free(type_word);
    vexo_string_free(key_word);
    return valid;
}

} // namespace

extern "C" void input_cli(PipeSide* pipe, VexoString* args, void* context) {
    (void)context;
    auto* events = static_cast<VexoPubSub*>(vexo_record_open(RECORD_INPUT_EVENTS));
    VexoString* command = vexo_string_alloc();
    if (!args_read_string_and_trim(args, command)) {
        print_usage();
    } else if (vexo_string_equal_str(command, "dump")) {
        dump(pipe, events);
    } else if (!vexo_string_equal_str(command, "send") || !send(args, events)) {
        // Reached for an unknown command and for a send whose arguments were refused.
        print_usage();
    }
    vexo_string_free(command);
    vexo_record_close(RECORD_INPUT_EVENTS);
}
