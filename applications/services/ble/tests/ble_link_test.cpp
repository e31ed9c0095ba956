// The Bluetooth LE service against the board's co-processor over the real link, one world per
// scenario process: start-up, the system commands and their refusals, the GATT exchanges and what
// the service does with malformed frames.

#include "ble_world.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

namespace {

using namespace ble_test;
using Bytes = std::vector<uint8_t>;

// Two lowercase digits for each byte, the form used both in the commands to the model and in the
// writes read back from it. The buffer has room for the digits and the NUL that snprintf adds.
std::string hex(const Bytes& bytes) {
    std::string out;
    char pair[3];
    for (uint8_t b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

std::string hex(const std::string& text) {
    return hex(Bytes(text.begin(), text.end()));
}

// System frames belong to no GATT service, so the service index stays 0. The caller picks the
// type: 1 is a request pushed by the radio, 2 an answer to one of ours.
Bytes system_frame(bool result, uint8_t command, uint8_t type, const Bytes& data) {
    return ble_frame_build(result, command, 0, 0, BleIntercomFrameSourceSystem, type, data);
}

// Lays out a 19-byte state: the status, then the address padded with zeros. The copy is bounded by
// the field and not by a terminator, so an 18-character address fills it and leaves no NUL, which
// one scenario needs.
Bytes state_bytes(uint8_t status, const std::string& address) {
    Bytes out(sizeof(BleState), 0);
    out[0] = status;
    std::copy_n(address.begin(), std::min<size_t>(address.size(), BLE_REMOTE_ADDRESS_SIZE), out.begin() + 1);
    return out;
}

// What the central wrote to "Uart Rx", as the service's callback saw it.
struct RxValues {
    std::mutex mutex;
    std::vector<std::string> values;

    // The object's own address becomes the callback context, so it must stay in place for as long
    // as the service can call back. The scenarios meet this by ending the process and not
    // returning.
    void attach(BleWorld& w) {
        in_firmware([&] {
            ble_uart_set_rx_callback(w.ble.load(), BleUartChannelNordic, [](size_t size, const uint8_t* data, void* ctx) {
                auto* self = static_cast<RxValues*>(ctx);
                std::lock_guard lock(self->mutex);
                // Built from pointer and size, so the value needs no NUL and one with a zero byte
                // inside is kept whole.
                self->values.emplace_back(reinterpret_cast<const char*>(data), size);
            }, this);
        });
    }
    // Searches everything received so far, so a caller needs a value not used before in the
    // scenario. The lock is taken afresh on each poll, which lets the callback add values in
    // between.
    bool has(const std::string& value, BleWorld& w) {
        return w.world.wait_for([&] {
            std::lock_guard lock(mutex);
            return std::find(values.begin(), values.end(), value) != values.end();
        });
    }
    size_t count() {
        std::lock_guard lock(mutex);
        return values.size();
    }
};

// True says only that the model accepted the command; whether the value got through to the service
// is seen with RxValues::has.
bool central_write(BleWorld& w, const std::string& service, int characteristic, const std::string& data) {
    return w.command_ok(R"({"cmd":"ble_write","service":")" + service + R"(","characteristic":)"
                        + std::to_string(characteristic) + R"(,"data":")" + hex(data) + R"("})");
}

// The payload goes out as given, with no check on this side, so a frame can be wrong in a single
// byte.
bool send_raw(BleWorld& w, const Bytes& payload) {
    return w.command_ok(R"({"cmd":"coprocessor_send","channel":5,"data":")" + hex(payload) + R"("})");
}

// A fault stays in force after the call. "clear" ends it and also releases the answers or
// acknowledgements held until then, which the scenarios use to produce late ones.
bool fault(BleWorld& w, const char* name) {
    return w.command_ok(std::string(R"({"cmd":"ble_fault","fault":")") + name + R"("})");
}

// Returns when the model has taken the command. The service hears of the connection later, so
// callers still wait for Connected.
bool connect(BleWorld& w, const char* address) {
    return w.command_ok(std::string(R"({"cmd":"ble_central","action":"connect","address":")") + address + R"("})");
}

// Runs a blocking call of the service on a thread of its own.
struct Pending {
    // -1 until the call has returned, then 0 for false or 1 for true.
    std::atomic<int> result{-1};
    // Taken before the thread exists, so the measured time includes its start and can only come
    // out longer than the call itself.
    Clock::time_point started = Clock::now();
    std::atomic<long long> took_ms{0};
    std::thread thread; // last: it starts once the fields above are set

    // The thread works on this object through its pointer, so the object must not move, and join
    // must be called before it is destroyed: destroying a std::thread that is still joinable ends
    // the process.
    explicit Pending(std::function<bool()> call)
        : thread([this, call] {
              in_firmware([&] { result = call() ? 1 : 0; });
              took_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
          }) {}
    // took_ms is written after result, so it may be read only once this has returned. Checks that
    // use both put join on the left of the &&.
    int join() {
        thread.join();
        return result.load();
    }
};

// Follows one service from start-up through advertising, a connection and back to Ready, comparing
// at each step what it publishes with what the radio model holds. Like the other scenarios it
// finishes in w.end, which does not return.
[[noreturn]] void start_up_and_the_system_commands() {
    BleWorld w;
    Verdict verdict;
    verdict.check(w.wait_status(BleServiceStatusReady), "Ready after start-up");
    const auto states = w.published();
    // The size is tested first because size() - 2 would wrap round for fewer than two states.
    verdict.check(states.size() >= 2 && states[states.size() - 2].status == BleServiceStatusInitialization,
                  "Initialization, then Ready, are published");
    // The name is waited for, as Ready does not promise that it has arrived at the radio yet.
    verdict.check(w.world.wait_for([&] { return w.model_name() == "KUVO Bar"; }), "the name went out with its NUL");
    CoprocessorBleStats stats = w.model_stats();
    verdict.check(stats.initialised && stats.status == 2, "the radio is initialised, not advertising");
    // One addend for each of the five services, 11 characteristic writes in total.
    verdict.check(stats.service_frames == 5 && stats.device_writes == 3 + 2 + 3 + 2 + 1,
                  "five service Inits with every characteristic");
    const std::pair<int, std::string> info[] = {{0, "00112233445566778899aabb"}, {1, "7"}, {2, "0123abcd"}};
    for (const auto& [index, text] : info) {
        std::string value;
        w.read_writes("device_info", index, &value);
        // Comparing the whole value shows that no terminator was sent: "7" must read back as 37,
        // not 3700.
        verdict.check(value == hex(text), "device information without NUL");
    }
    std::string level;
    w.read_writes("battery", 0, &level);
    // 0x39 is 57, sent as a single byte.
    verdict.check(level == "39", "the battery level in percent");

    Ble* ble = w.ble.load();
    verdict.check(w.firmware<bool>([&] { return ble_start(ble); }), "ble_start");
    verdict.check(w.last_published(BleServiceStatusAdvertising) && w.environment.enabled, "Advertising, saved enabled");
    // Counted before the second start: an unchanged number afterwards proves that the service
    // answered from its own state and did not ask the radio.
    const uint32_t commands = w.model_stats().system_commands;
    verdict.check(w.firmware<bool>([&] { return ble_start(ble); }), "ble_start while advertising");
    verdict.check(w.model_stats().system_commands == commands, "answered without a frame");

    verdict.check(connect(w, "AA:BB:CC:DD:EE:01"), "a central connects");
    verdict.check(w.wait_status(BleServiceStatusConnected), "Connected is published");
    verdict.check(std::string(w.published().back().remote_device_address) == "AA:BB:CC:DD:EE:01", "with its address");
    verdict.check(w.command_ok(R"({"cmd":"ble_central","action":"disconnect"})"), "it disconnects");
    // The service goes back to Connectable and not to Ready, as the radio is still enabled after
    // the central has left.
    verdict.check(w.wait_status(BleServiceStatusConnectable), "Connectable, address gone");
    verdict.check(w.published().back().remote_device_address[0] == '\0', "no address");
    verdict.check(w.model_stats().bonds == 1, "one bond");
    verdict.check(w.firmware<bool>([&] { return ble_forget(ble); }), "ble_forget");
    verdict.check(w.model_stats().bonds == 0, "the bonds are gone");

    w.rename("Desk 2");
    verdict.check(w.world.wait_for([&] { return w.model_name() == "Desk 2"; }), "a rename sends the name");
    // The flags are a 32-bit value with the low byte first, so bit 0 reads 01000000. One rename
    // must cause exactly one such write.
    verdict.check(w.world.wait_for([&] { return w.read_writes("device_events", 0) == std::vector<std::string>{"01000000"}; }),
                  "and Event Flags bit 0");

    {
        // The lock covers only the change and is released at the end of this block, before the
        // event makes the service look at the power state.
        std::lock_guard lock(w.environment.mutex);
        w.environment.power.charging = true;
    }
    w.power_event(PowerEventChargingStateUpdate);
    // Present, wired source, charging, level good, type 2: 0x04A3.
    verdict.check(w.world.wait_for([&] { return w.read_writes("battery", 1) == std::vector<std::string>{"00a304"}; }),
                  "a charging change updates Battery Status");
    // read_writes returns what was written since the previous read, and the earlier read took the
    // start-up level. An empty list therefore means that the charging change did not send the
    // level again.
    verdict.check(w.read_writes("battery", 0).empty(), "not Battery Level");

    verdict.check(w.firmware<bool>([&] { return ble_stop(ble); }), "ble_stop");
    verdict.check(w.last_published(BleServiceStatusReady) && !w.environment.enabled, "Ready, saved disabled");
    verdict.check(w.model_stats().status == 2, "the radio stopped advertising");
    w.end(verdict);
}

// The saved setting alone must start advertising: the world begins with it enabled and ble_start
// is not called.
[[noreturn]] void enabled_on_start_advertises() {
    BleWorld w(true);
    Verdict verdict;
    verdict.check(w.wait_status(BleServiceStatusAdvertising), "Advertising after start-up");
    verdict.check(w.model_stats().status == 3, "the radio advertises");
    w.end(verdict);
}

[[noreturn]] void a_link_error_answers_a_waiting_call() {
    BleWorld w;
    Verdict verdict;
    verdict.check(w.wait_status(BleServiceStatusReady), "Ready");
    // Held before the call is made, so that the radio cannot answer before the link breaks.
    verdict.check(fault(w, "no_answer"), "answers held");
    const uint32_t before = w.model_stats().system_commands;
    Ble* ble = w.ble.load();
    Pending start([ble] { return ble_start(ble); });
    // The radio has counted the command, so the call is really waiting when the error strikes.
    // Injected earlier, the error could make ble_start fail before it had sent anything.
    verdict.check(w.world.wait_for([&] { return w.model_stats().system_commands > before; }), "Enable reached the radio");
    w.world.board->on_board([](BoardModel*, BoardSerial*, Coprocessor* cp) { coprocessor_inject(cp, CoprocessorFaultBadCheck); });
    verdict.check(start.join() == 0, "ble_start returns false");
    // A call without an answer gives up after 5000 ms; staying under 4500 shows that the link
    // error ended the wait.
    verdict.check(start.took_ms < 4500, "at the link error, not at its deadline");
    verdict.check(w.wait_status(BleServiceStatusError), "Error is published");
    w.end(verdict);
}

[[noreturn]] void an_unanswered_command_gives_up() {
    BleWorld w;
    Verdict verdict;
    verdict.check(w.wait_status(BleServiceStatusReady), "Ready");
    verdict.check(fault(w, "no_answer"), "answers held");
    Ble* ble = w.ble.load();
    Pending state([ble] {
        BleState out{};
        return ble_get_state(ble, &out);
    });
    // The bound sits 100 ms below the 5000 ms deadline to leave room for timer granularity.
    verdict.check(state.join() == 0 && state.took_ms >= 4900, "false after 5 s");
    verdict.check(w.log.count("No answer to command 5 within 5000 ms") == 1, "with a warning");
    verdict.check(fault(w, "clear"), "the late answer leaves");
    // The 0 in the message stands for no waiting command. The late answer has to be dropped, since
    // a later call could otherwise take it for its own.
    verdict.check(w.world.wait_for([&] { return w.log.count("Answer to command 5 while 0 waits, dropped") == 1; }),
                  "and answers nothing");
    // Giving up must also free the place of the waiting command, or every later call would be
    // refused.
    verdict.check(w.firmware<bool>([&] { return ble_start(ble); }), "the next command works");
    verdict.check(w.last_published(BleServiceStatusAdvertising), "Advertising");

    verdict.check(fault(w, "fail_state"), "the radio fails to read its state");
    // No call is made here: the service finds the failure by itself and reports it through the
    // published status.
    verdict.check(w.wait_status(BleServiceStatusError), "Error is published");
    // Published before the line reaches the log.
    verdict.check(w.world.wait_for([&] { return w.log.count("Failed to get state from remote") >= 1; }),
                  "with the warning");
    w.end(verdict);
}

[[noreturn]] void gatt_exchanges() {
    BleWorld w;
    Verdict verdict;
    RxValues rx;
    rx.attach(w);
    Ble* ble = w.ble.load();
    verdict.check(w.wait_status(BleServiceStatusReady), "Ready");
    verdict.check(w.firmware<bool>([&] { return ble_start(ble); }) && connect(w, "AA:BB:CC:DD:EE:03"), "connected");
    verdict.check(w.wait_status(BleServiceStatusConnected), "Connected");

    // Uart Tx twice while the first waits for its acknowledgement.
    verdict.check(fault(w, "hold_acks"), "acknowledgements held");
    // True means that the value was sent, not that it was acknowledged. The characteristic stays
    // locked until the acknowledgement comes.
    verdict.check(w.firmware<bool>([&] { return ble_uart_tx_data(ble, BleUartChannelNordic, "one", 3); }), "first write");
    // The value is dropped and not queued, so a caller who gets false must send it again. The
    // later read of nordic_uart, which finds only "one", confirms it.
    verdict.check(!w.firmware<bool>([&] { return ble_uart_tx_data(ble, BleUartChannelNordic, "two", 3); }),
                  "second write dropped");
    verdict.check(w.log.count("Uart Tx - Unable to set, char is locked!") == 1, "as locked");
    // A stream that goes on writing into the locked characteristic is not said again.
    const std::string locked_warning = "[W][BleChar] \033[0mUart Tx - Unable to set, char is locked!";
    verdict.check(!w.firmware<bool>([&] { return ble_uart_tx_data(ble, BleUartChannelNordic, "two", 3); }) &&
                      w.log.count(locked_warning) == 1,
                  "a repeated drop is not warned again");

    // Renames while Event Flags waits: one value, after the acknowledgement.
    w.rename("A");
    verdict.check(w.world.wait_for([&] { return w.read_writes("device_events", 0).size() == 1; }), "Event Flags sent");
    // With no acknowledgement after 500 ms the service takes the sent bits back as pending. B and
    // C then set a bit that is already set, so three renames end in a single further write.
    verdict.check(w.world.wait_for([&] { return w.log.count("Events restored") == 1; }), "restored at 500 ms");
    w.rename("B");
    w.rename("C");
    verdict.check(fault(w, "clear"), "acknowledgements leave");
    verdict.check(w.world.wait_for([&] { return w.read_writes("device_events", 0) == std::vector<std::string>{"01000000"}; }),
                  "the bits arrive once after the clear");
    // One read covers the whole time since the connection, so "two", tried twice, would show up
    // here if it had only been delayed.
    verdict.check(w.read_writes("nordic_uart", 1) == std::vector<std::string>{hex(std::string("one"))},
                  "only the first Uart Tx value reached the central");
    // Retried until accepted, because the acknowledgement arrives some time after the clear. The
    // wait ends at the first success, so "three" is sent once, and that success arms the locked
    // warning again.
    verdict.check(w.world.wait_for([&] { return w.firmware<bool>([&] { return ble_uart_tx_data(ble, BleUartChannelNordic, "three", 5); }); }),
                  "Uart Tx writable again");
    // The && fixes the order: hold, a write that locks, a write that is dropped, then the count,
    // which rises from 1 to 2.
    verdict.check(fault(w, "hold_acks") && w.firmware<bool>([&] { return ble_uart_tx_data(ble, BleUartChannelNordic, "four", 4); }) &&
                      !w.firmware<bool>([&] { return ble_uart_tx_data(ble, BleUartChannelNordic, "five", 4); }) &&
                      w.log.count(locked_warning) == 2,
                  "locked again after a value went through: warned again");

    // An acknowledgement that never comes does not lock its characteristic for good.
    verdict.check(fault(w, "hold_acks"), "acknowledgements held again");
    verdict.check(w.firmware<bool>([&] { return ble_uart_tx_data(ble, BleUartChannelHM10, "late", 4); }), "HM10 Tx");
    // This wait has a limit of its own, as the service gives up only after its acknowledgement
    // deadline has run out.
    verdict.check(w.world.wait_for([&] { return w.log.count("HM10 Tx - no acknowledgement, write given up") == 1; },
                                   20000),
                  "given up");
    verdict.check(fault(w, "clear"), "the stale acknowledgement leaves");
    // The lock has already been released by giving up, so an acknowledgement arriving now matches
    // no write and must not be credited to a later one.
    verdict.check(w.world.wait_for([&] { return w.log.count("HM10 Tx - DECODE_ERROR!") == 1; }),
                  "and is refused, as nothing waits for it");
    verdict.check(w.firmware<bool>([&] { return ble_uart_tx_data(ble, BleUartChannelHM10, "again", 5); }),
                  "HM10 Tx writable again");
    std::vector<std::string> hm10;
    // Each read hands out only new writes, so the values are gathered over several polls. The
    // result of the wait is ignored because the comparison below fails anyway if one is missing,
    // doubled or out of order.
    w.world.wait_for([&] {
        for (std::string& value : w.read_writes("hm10_uart", 1)) {
            hm10.push_back(std::move(value));
        }
        return hm10.size() >= 2;
    });
    verdict.check(hm10 == std::vector<std::string>{hex(std::string("late")), hex(std::string("again"))},
                  "both values reached the central, once each");

    // A stale sequence number is applied with a warning.
    verdict.check(fault(w, "stale_seq"), "stale sequence numbers");
    verdict.check(central_write(w, "nordic_uart", 0, "stale"), "the central writes Uart Rx");
    verdict.check(rx.has("stale", w), "the value is applied");
    // The mismatch is reported but costs no data: the central's write has already reached the
    // callback.
    verdict.check(w.log.count("Uart Rx - sequence mismatch") == 1, "with the mismatch warning");
    verdict.check(fault(w, "clear") && central_write(w, "nordic_uart", 0, "fresh") && rx.has("fresh", w),
                  "the next write");
    // Still 1 after "fresh": the service has taken up the radio's numbering, and one stale number
    // does not make the following writes warn.
    verdict.check(w.log.count("Uart Rx - sequence mismatch") == 1, "in step again");

    // A service the radio reports failed after Ready: the whole service is in Error, published.
    verdict.check(send_raw(w, ble_frame_build(false, BleServiceCommandUpdate, BleServiceIndexNordicUart, 0,
                                              BleIntercomFrameSourceService, BleIntercomFrameTypeRequest, {})),
                  "a failed Nordic UART frame");
    verdict.check(w.wait_status(BleServiceStatusError), "Error is published");
    verdict.check(w.log.count("Error: Nordic UART - Error, frame_type: 1, cmd: 4") == 1, "with the service's error");
    // Error closes the GATT side as well: the write is refused although the central is still
    // connected in the model.
    verdict.check(!w.firmware<bool>([&] { return ble_uart_tx_data(ble, BleUartChannelNordic, "four", 4); }),
                  "Uart Tx refused");
    w.end(verdict);
}

// What the radio might send that the service must not act on; each followed by a valid write.
[[noreturn]] void malformed_frames_change_nothing() {
    BleWorld w;
    Verdict verdict;
    RxValues rx;
    rx.attach(w);
    Ble* ble = w.ble.load();
    verdict.check(w.wait_status(BleServiceStatusReady), "Ready");
    verdict.check(w.firmware<bool>([&] { return ble_start(ble); }) && connect(w, "AA:BB:CC:DD:EE:04"), "connected");
    verdict.check(w.wait_status(BleServiceStatusConnected), "Connected");

    // Wraps one record in a service Update, valid in all but what the caller chooses, so each case
    // breaks a single rule.
    auto update = [](uint16_t service, uint16_t index, const Bytes& value, uint32_t seq = 0) {
        Bytes data;
        ble_service_data_add(data, index, BleIntercomFrameTypeRequest, seq, value);
        return ble_frame_build(true, BleServiceCommandUpdate, service, 0, BleIntercomFrameSourceService,
                               BleIntercomFrameTypeRequest, data);
    };
    // The state holds 19 bytes while the size is changed to claim 40.
    Bytes past_payload = system_frame(true, BleCommandSetStatus, 1, state_bytes(5, "x"));
    past_payload[10] = 40;
    // 14 + 4 + 9 + 3 = 30 bytes. The value's size becomes 9 and one byte is removed, leaving 29;
    // data_size is then set to 29 - 14 = 15. The header now agrees with the length, so the frame
    // gets past the header check and fails in the record check, where 9 bytes are claimed and 2
    // follow.
    Bytes record_past_end = update(2, 0, {1, 2, 3});
    record_past_end[14 + 6] = 9; // the value's size says more than follows
    record_past_end.pop_back();
    record_past_end[10] = static_cast<uint8_t>(record_past_end.size() - 14);
    struct Case {
        const char* name;
        Bytes frame;
        const char* warning;
    };
    // The first cases fail in the header check, the later ones in the code behind it, as their
    // warnings show. The oversize value is 1005 - 14 - 4 - 9 = 978 bytes, which makes the whole
    // frame one byte too long.
    const Case cases[] = {
        {"short header", Bytes(13, 1), "shorter than its header"},
        {"data_size past the payload", past_payload, "data_size disagrees with its length"},
        {"1005 bytes", update(2, 0, Bytes(1005 - 14 - 4 - 9, 0)), "longer than 1004 bytes"},
        {"command 0", system_frame(true, 0, 2, {}), "unknown system command"},
        {"command 9", system_frame(true, 9, 2, {}), "unknown system command"},
        {"service command 5", ble_frame_build(true, 5, 2, 0, 2, 1, Bytes{0, 0, 0, 0}), "unknown service command"},
        {"source 0", ble_frame_build(true, 1, 0, 0, 0, 2, {}), "unknown source"},
        {"type 0", ble_frame_build(true, 1, 0, 0, 1, 0, {}), "unknown frame type"},
        {"service_index 5", update(5, 0, {1}), "unknown service"},
        {"record index 2 on HM10", update(3, 2, {1}), "HM10 UART - DECODE_ERROR! no characteristic 2"},
        {"a record past the end", record_past_end, "a record runs past the data"},
        {"a 238-byte Uart Rx value", update(2, 0, Bytes(238, 'x'), 2), "Uart Rx - DECODE_ERROR! 238 bytes"},
        {"status 7 pushed", system_frame(true, BleCommandSetStatus, 1, state_bytes(7, "")),
         "Status push of 19 bytes (status 7) refused"},
        {"an Init request from the radio", ble_frame_build(true, 1, 2, 0, 2, 1, Bytes{0, 0, 0, 0}),
         "Service command 1 (type 1) from the radio dropped"},
        {"an Enable request from the radio", system_frame(true, BleCommandEnable, 1, {}),
         "Request 3 from the radio dropped"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Some cases share a warning, such as commands 0 and 9, so the test looks for one more
        // than before and not for a fixed count.
        const size_t before = w.log.count(c.warning);
        const size_t values = rx.count();
        // Numbered so that RxValues::has cannot be satisfied by the write of an earlier case.
        const std::string marker = "valid " + std::to_string(n++);
        verdict.check(send_raw(w, c.frame), c.name);
        verdict.check(w.world.wait_for([&] { return w.log.count(c.warning) == before + 1; }), c.warning);
        verdict.check(central_write(w, "nordic_uart", 0, marker) && rx.has(marker, w), "the next valid write works");
        // Exactly one new value, the marker: anything the malformed frame had passed on would make
        // it two.
        verdict.check(rx.count() == values + 1, "nothing else reached the callback");
        verdict.check(w.last_published(BleServiceStatusConnected), "the status stands");
    }

    // Answers of the wrong shape to a command that waits are answered false.
    struct Answer {
        const char* name;
        uint8_t command;
        Bytes data;
        std::function<bool(Ble*)> call;
    };
    // Status 7 is outside the range the service accepts, the empty answer has no status at all,
    // and 18 bytes is one short of a full state.
    const Answer answers[] = {
        {"Enable with status 7", BleCommandEnable, {7}, [](Ble* b) { return ble_start(b); }},
        {"Enable without data", BleCommandEnable, {}, [](Ble* b) { return ble_start(b); }},
        {"GetStatus of 18 bytes", BleCommandGetStatus, Bytes(18, 0), [](Ble* b) {
             BleState out{};
             return ble_get_state(b, &out);
         }},
    };
    verdict.check(w.firmware<bool>([&] { return ble_stop(ble); }), "stopped, so that Enable goes out");
    for (const Answer& a : answers) {
        // The order matters: real answers are held, the call is started, its command is seen at
        // the radio, and only then is the wrong answer sent. Sent sooner, it would be dropped
        // because no command waits.
        verdict.check(fault(w, "no_answer"), "real answers held");
        const uint32_t before = w.model_stats().system_commands;
        // Ending the text in "with" counts refused answers only; the line for a late answer goes
        // on with "while" and does not match.
        const size_t refused = w.log.count("Answer to command " + std::to_string(a.command) + " with");
        // The lambda refers to the loop's case and runs on another thread, which is sound because
        // join comes before the end of this pass.
        Pending call([&a, ble] { return a.call(ble); });
        verdict.check(w.world.wait_for([&] { return w.model_stats().system_commands > before; }), "the command went out");
        verdict.check(send_raw(w, system_frame(true, a.command, 2, a.data)), a.name);
        // Well below the 5000 ms deadline, so the wrong answer itself ended the call and not the
        // lack of one.
        verdict.check(call.join() == 0 && call.took_ms < 4500, "answered false at once");
        verdict.check(w.log.count("Answer to command " + std::to_string(a.command) + " with") == refused + 1,
                      "with a warning");
        // The released answer is late for this call, and system answers carry no number that
        // could tell it from the next call's: the next case starts only once the service has
        // dropped it, not merely once the model has sent it.
        const std::string late = "Answer to command " + std::to_string(a.command) + " while 0 waits, dropped";
        const size_t dropped = w.log.count(late);
        verdict.check(fault(w, "clear"), "the held answer leaves");
        verdict.check(w.world.wait_for([&] { return w.model_stats().held == 0; }), "nothing held");
        verdict.check(w.world.wait_for([&] { return w.log.count(late) == dropped + 1; }), "and it answers nothing");
    }
    verdict.check(w.last_published(BleServiceStatusReady), "nothing changed the status");

    // An address without its NUL ends at byte 17.
    verdict.check(w.firmware<bool>([&] { return ble_start(ble); }), "advertising again");
    // Eighteen characters fill the address field to its last byte, and status 5 is Connected.
    verdict.check(send_raw(w, system_frame(true, BleCommandSetStatus, 1, state_bytes(5, "AA:BB:CC:DD:EE:FFZ"))),
                  "an unterminated address");
    verdict.check(w.wait_status(BleServiceStatusConnected), "pushed");
    // Building a string from the field needs a terminator, so the service must have put one at
    // byte 17, over the Z.
    verdict.check(std::string(w.published().back().remote_device_address) == "AA:BB:CC:DD:EE:FF", "cut at 17");
    w.end(verdict);
}

// Each scenario runs in a child process and passes when that process exits with 0. GoogleTest runs
// suites whose names end in DeathTest before the others, which keeps the fork away from threads
// started by other tests.
TEST(BleLinkDeathTest, StartUpAndTheSystemCommands) {
    EXPECT_EXIT(start_up_and_the_system_commands(), ::testing::ExitedWithCode(0), "");
}

TEST(BleLinkDeathTest, EnabledOnStartAdvertises) {
    EXPECT_EXIT(enabled_on_start_advertises(), ::testing::ExitedWithCode(0), "");
}

TEST(BleLinkDeathTest, ALinkErrorAnswersAWaitingCall) {
    EXPECT_EXIT(a_link_error_answers_a_waiting_call(), ::testing::ExitedWithCode(0), "");
}

TEST(BleLinkDeathTest, AnUnansweredCommandGivesUp) {
    EXPECT_EXIT(an_unanswered_command_gives_up(), ::testing::ExitedWithCode(0), "");
}

TEST(BleLinkDeathTest, GattExchanges) {
    EXPECT_EXIT(gatt_exchanges(), ::testing::ExitedWithCode(0), "");
}

TEST(BleLinkDeathTest, MalformedFramesChangeNothing) {
    EXPECT_EXIT(malformed_frames_change_nothing(), ::testing::ExitedWithCode(0), "");
}

} // namespace
