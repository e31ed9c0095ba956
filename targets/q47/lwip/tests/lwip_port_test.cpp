// The port's worker, mailbox, frame pool and core lock, and the DHCP client on an interface
// without a kernel device (flat mode), against a server played by the test.

#include "lwip_port.h"

#include "dhcp_frame.h"
#include "capture_netif.h"
#include "dhcp_reply.h"
#include "runtime_fixture.h"

#include <core/log.h>
#include <core/semaphore.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using runtime_test::run_in_thread;
using runtime_test::wait_until;

using lwip_test::clear_sent_frames;
using lwip_test::init_capture_netif;
using lwip_test::sent_frames;

// Drives the port from outside, as a link driver and a DHCP server would: frames go in through the
// interface's input, and what the stack sends is read back from the capture list. The tests share
// one worker, one interface and cumulative statistics, so they compare counters with a snapshot
// taken at their start. Stack calls run in a port thread under the core lock, while answers arrive
// asynchronously and are polled for with wait_until.
constexpr dhcp_frame::Mac kMac = lwip_test::kCaptureMac;

// Atomic because the callback runs in whichever thread changes the interface, while the test
// thread reads the count.
std::atomic<int> g_status_calls{0};
void on_status(struct netif*) {
    ++g_status_calls;
}

struct netif g_netif{};

class LwipPortTest : public ::testing::Test {
protected:
    // Runs once for the suite. The semaphore starts at 0 and is released by the callback the
    // worker runs once it is up, so the core lock is not taken before the stack exists. Passing
    // tcpip_input makes g_netif.input queue frames for the worker instead of handling them in the
    // caller.
    static void SetUpTestSuite() {
        run_in_thread([] {
            VexoSemaphore* started = vexo_semaphore_alloc(1, 0);
            tcpip_init([](void* s) { vexo_semaphore_release(static_cast<VexoSemaphore*>(s)); }, started);
            vexo_semaphore_acquire(started, VexoWaitForever);
            vexo_semaphore_free(started);
            LOCK_TCPIP_CORE();
            netif_add(&g_netif, nullptr, nullptr, nullptr, nullptr, init_capture_netif, tcpip_input);
            g_netif.hostname = "KUVO Bar";
            UNLOCK_TCPIP_CORE();
            return 0;
        });
    }

    // Callers read captured locals straight after this returns, so it relies on run_in_thread
    // waiting for the body to end. An ASSERT that fails in the body leaves only the body, and the
    // lock is still released.
    static void core(const std::function<void()>& body) {
        run_in_thread([&] {
            LOCK_TCPIP_CORE();
            body();
            UNLOCK_TCPIP_CORE();
            return 0;
        });
    }

    // A copy, so a test can walk it while the worker goes on sending.
    static std::vector<std::vector<uint8_t>> sent() { return sent_frames(); }

    static void clear_sent() { clear_sent_frames(); }

    // The interface's address, read under the core lock as the stack's tables are.
    static uint32_t address() {
        uint32_t value = 0;
        core([&] { value = g_netif.ip_addr.addr; });
        return value;
    }

    // Into the interface's input as the link's receive thread would put it.
    static err_t receive(const std::vector<uint8_t>& frame) {
        pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<uint16_t>(frame.size()), PBUF_POOL);
        EXPECT_NE(p, nullptr);
        pbuf_take(p, frame.data(), static_cast<uint16_t>(frame.size()));
        const err_t error = g_netif.input(p, &g_netif);
        // Ownership passes to the stack only on ERR_OK; a refused buffer is still the caller's and
        // would otherwise be lost to the pool.
        if(error != ERR_OK) {
            pbuf_free(p);
        }
        return error;
    }
};

std::mutex g_log_mutex;
std::string g_log;
void capture_log(const uint8_t* data, size_t size, void*) {
    std::lock_guard<std::mutex> lock(g_log_mutex);
    // Appends, so that output handed over in several pieces still reads as one text.
    g_log.append(reinterpret_cast<const char*>(data), size);
}

// Carriage returns and line feeds go from both ends, those inside stay, and one "\r\n" closes the
// line; a text of line ends alone logs nothing. The second pass, at Info level, expects silence
// for every case.
TEST_F(LwipPortTest, DiagnosticLinesAreTrimmedDebugLinesAndEmptyOnesVanish) {
    struct Case {
        const char* text;
        const char* logged; // nullptr: nothing
    };
    const Case cases[] = {
        {"rtnetlink request 16: Operation not permitted\r\n", "][LwipGlue] \033[0mrtnetlink request 16: Operation not permitted\r\n"},
        {"\r\n\nboth ends\n\r", "][LwipGlue] \033[0mboth ends\r\n"},
        {"in\r\nside", "][LwipGlue] \033[0min\r\nside\r\n"},
        {"\r\n", nullptr},
        {"", nullptr},
    };
    vexo_log_add_handler({capture_log, nullptr});
    for(VexoLogLevel level : {VexoLogLevelDebug, VexoLogLevelInfo}) {
        vexo_log_set_level(level);
        for(const Case& c : cases) {
            SCOPED_TRACE(c.text);
            {
                // The scope drops the mutex before the logging call, whose handler takes it from
                // another thread; holding it across run_in_thread would deadlock.
                std::lock_guard<std::mutex> lock(g_log_mutex);
                g_log.clear();
            }
            run_in_thread([&] {
                lwip_glue_log("%s", c.text);
                return 0;
            });
            std::lock_guard<std::mutex> lock(g_log_mutex);
            if(c.logged == nullptr || level != VexoLogLevelDebug) {
                EXPECT_EQ(g_log, "");
            } else {
                EXPECT_NE(g_log.find("[D]"), std::string::npos) << g_log;
                EXPECT_NE(g_log.find(c.logged), std::string::npos) << g_log;
            }
        }
    }
    vexo_log_set_level(VexoLogLevelInfo);
    vexo_log_remove_handler({capture_log, nullptr});
}

// Parks the worker in a callback so that nothing drains the mailbox, fills its 64 places, and
// expects the 65th frame to be refused at once with ERR_MEM.
TEST_F(LwipPortTest, AFullMailboxRefusesWithoutWaiting) {
    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    const LwipPortStats before = lwip_port_get_stats();
    // A lambda passed as a C callback cannot capture, so both flags travel through the context
    // pointer. The pair lives on this stack and must outlast the callback.
    std::pair<std::atomic<bool>*, std::atomic<bool>*> flags{&release, &holding};
    run_in_thread([&] {
        tcpip_callback([](void* context) {
            auto* worker_flags = static_cast<std::pair<std::atomic<bool>*, std::atomic<bool>*>*>(context);
            *worker_flags->second = true;
            while(!*worker_flags->first) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }, &flags);
        return 0;
    });
    // The callback itself arrives through the mailbox; until the worker has picked it up it takes
    // a place, and the 64 frames would not all fit.
    ASSERT_TRUE(wait_until([&] { return holding.load(); }));
    // Bytes 12 and 13 give ethertype 0x4242, which is not IPv4, so the DHCP client does not claim
    // these frames.
    const std::vector<uint8_t> junk(60, 0x42);
    for(int i = 0; i < 64; ++i) {
        ASSERT_EQ(receive(junk), ERR_OK) << i;
    }
    EXPECT_EQ(receive(junk), ERR_MEM);
    EXPECT_EQ(lwip_port_get_stats().mailbox_dropped, before.mailbox_dropped + 1);
    EXPECT_EQ(lwip_port_get_stats().mailbox_watermark, 64u);
    EXPECT_EQ(lwip_port_get_stats().input_queued, 64u);
    EXPECT_EQ(lwip_port_get_stats().input_watermark, 64u);
    EXPECT_EQ(lwip_port_get_stats().input_dropped, before.input_dropped + 1);
    release = true;
    // Without a kernel device every frame is counted and dropped, and its buffer returns.
    EXPECT_TRUE(wait_until([&] { return lwip_port_get_stats().dropped_no_device == before.dropped_no_device + 64; }));
    // Polled separately, as a frame may be counted as dropped shortly before its buffer is back in
    // the pool.
    EXPECT_TRUE(wait_until([&] { return lwip_port_get_stats().pool_used == before.pool_used; }));
    EXPECT_EQ(lwip_port_get_stats().input_queued, 0u);
}

TEST_F(LwipPortTest, ThePoolHoldsOneHundredTwentyEightFrames) {
    const LwipPortStats before = lwip_port_get_stats();
    ASSERT_EQ(before.pool_total, 128u);
    std::vector<pbuf*> taken;
    // Starts at the number already in use: with 3 taken, 125 allocations empty the pool.
    for(uint32_t i = before.pool_used; i < before.pool_total; ++i) {
        taken.push_back(pbuf_alloc(PBUF_RAW, PBUF_POOL_BUFSIZE, PBUF_POOL));
        ASSERT_NE(taken.back(), nullptr);
    }
    EXPECT_EQ(pbuf_alloc(PBUF_RAW, 60, PBUF_POOL), nullptr);
    // Read before the oversized request below, so the difference holds just the refusal above.
    EXPECT_EQ(lwip_port_get_stats().pool_errors, before.pool_errors + 1);
    EXPECT_EQ(pbuf_alloc(PBUF_RAW, PBUF_POOL_BUFSIZE + 1, PBUF_POOL), nullptr);
    for(pbuf* p : taken) {
        pbuf_free(p);
    }
    EXPECT_EQ(lwip_port_get_stats().pool_used, before.pool_used);
    EXPECT_EQ(lwip_port_get_stats().pool_watermark, 128u);
}

TEST_F(LwipPortTest, CallsWithoutTheCoreLockStop) {
    // EXPECT_DEATH runs the statement in a child process and matches its error output, so the stop
    // does not end the test run.
    EXPECT_DEATH(run_in_thread([] {
        netif_set_up(&g_netif);
        return 0;
    }),
                 "Function called without core lock");
    EXPECT_DEATH(runtime_test::run_in_isr([] { sys_check_core_locking(); }), "Function called from an ISR");
}

// Plays the server through a whole lease: DISCOVER, OFFER, REQUEST, ACK, renewal at T1, rebinding
// at T2, expiry, a second lease and its release. The capture list is cleared before each step
// whose first frame matters, so sent().front() is that step's frame.
TEST_F(LwipPortTest, DhcpLeaseRenewRebindAndExpiry) {
    clear_sent();
    g_status_calls = 0;
    core([] {
        netif_set_status_callback(&g_netif, on_status);
        netif_set_link_up(&g_netif);
        netif_set_up(&g_netif);
        ASSERT_EQ(dhcp_start(&g_netif), ERR_OK);
    });
    ASSERT_TRUE(wait_until([] { return !sent().empty(); }));
    const std::vector<uint8_t> discover = sent().front();
    const std::string options(discover.begin() + 42 + 240, discover.end());
    EXPECT_NE(options.find("\x0c\x08KUVO Bar"), std::string::npos) << "host name";
    uint32_t xid = 0;
    // Copied raw from BOOTP offset 4, the order ReplyFields.xid expects, so the reply echoes the
    // same bytes.
    std::memcpy(&xid, discover.data() + 42 + 4, 4);

    dhcp_test::ReplyFields offer;
    offer.to = kMac;
    offer.xid = xid;
    offer.chaddr = kMac;
    // Seconds, kept short so that renewal, rebinding and expiry all happen within the test.
    offer.lease = 4;
    offer.t1 = 1;
    offer.t2 = 2;
    // Forged first: each is ignored.
    auto forged = offer;
    forged.xid = xid ^ 1;
    ASSERT_EQ(receive(dhcp_test::reply(forged)), ERR_OK);
    forged = offer;
    forged.yiaddr = dhcp_test::ip(0, 0, 0, 0);
    ASSERT_EQ(receive(dhcp_test::reply(forged)), ERR_OK);
    clear_sent();
    ASSERT_EQ(receive(dhcp_test::reply(offer)), ERR_OK);
    ASSERT_TRUE(wait_until([] { return !sent().empty(); }));
    const std::vector<uint8_t> request = sent().front();
    // Offset 284: the message type is the first option, and its value follows the code and length
    // bytes.
    EXPECT_EQ(request[42 + 240 + 2], dhcp_frame::kRequest);

    auto ack = offer;
    ack.type = dhcp_frame::kAck;
    // Cleared before the ACK and not again until expiry, so the first frame found further down is
    // the renewal.
    clear_sent();
    ASSERT_EQ(receive(dhcp_test::reply(ack)), ERR_OK);
    ASSERT_TRUE(wait_until([] {
        bool supplied = false;
        run_in_thread([&] {
            LOCK_TCPIP_CORE();
            supplied = dhcp_supplied_address(&g_netif);
            UNLOCK_TCPIP_CORE();
            return 0;
        });
        return supplied;
    }));
    EXPECT_EQ(address(), 0x7803000au);
    uint32_t gateway = 0;
    core([&] { gateway = g_netif.gw.addr; });
    EXPECT_EQ(gateway, 0x0103000au);
    EXPECT_GE(g_status_calls.load(), 1);

    // T1: renewing, to the server's MAC and address; T2: rebinding, to everyone.
    ASSERT_TRUE(wait_until([] { return !sent().empty(); }, 3000));
    const std::vector<uint8_t> renew = sent().front();
    EXPECT_TRUE(std::equal(offer.from.begin(), offer.from.end(), renew.begin())) << "unicast to the server's MAC";
    // Byte 30 is the IPv4 destination, 14 + 16; ciaddr, checked next, lies 12 bytes into the BOOTP
    // message.
    EXPECT_EQ(std::memcmp(renew.data() + 30, offer.server.data(), 4), 0) << "to the server's address";
    EXPECT_EQ(std::memcmp(renew.data() + 42 + 12, offer.yiaddr.data(), 4), 0) << "ciaddr";
    ASSERT_TRUE(wait_until([] {
        for(const auto& frame : sent()) {
            // Unicast renewals may come first in the list, so it is searched for a frame whose
            // destination MAC starts with 0xff.
            if(frame[0] == 0xff) {
                return true;
            }
        }
        return false;
    }, 3000)) << "rebinding broadcasts";
    // Expiry: the address goes and the client starts over.
    ASSERT_TRUE(wait_until([] { return address() == 0; }, 5000));
    clear_sent();
    ASSERT_TRUE(wait_until([] { return !sent().empty(); }, 3000));
    const std::vector<uint8_t> again = sent().front();
    EXPECT_EQ(again[42 + 240 + 2], dhcp_frame::kDiscover);
    EXPECT_NE(std::string(again.begin() + 42 + 240, again.end()).find(std::string("\x32\x04\x0a\x00\x03\x78", 6)),
              std::string::npos)
        << "asking for the address it held";

    // Bound again, then released: a RELEASE to the server, the address gone.
    std::memcpy(&xid, again.data() + 42 + 4, 4);
    offer.xid = xid;
    offer.lease = 3600;
    // With 0, reply() omits T1 and T2, and the 3600 second lease keeps renewals out of the rest of
    // the test.
    offer.t1 = offer.t2 = 0;
    receive(dhcp_test::reply(offer));
    // The list still holds the DISCOVER read above, so the REQUEST is at least the second frame.
    ASSERT_TRUE(wait_until([] { return sent().size() >= 2; }));
    ack = offer;
    ack.type = dhcp_frame::kAck;
    receive(dhcp_test::reply(ack));
    ASSERT_TRUE(wait_until([] { return address() != 0; }));
    clear_sent();
    core([] { dhcp_release_and_stop(&g_netif); });
    // No polling: the RELEASE has to be sent before dhcp_release_and_stop returns, and be the one
    // frame it causes.
    ASSERT_EQ(sent().size(), 1u);
    const std::vector<uint8_t> release = sent().front();
    EXPECT_EQ(release[42 + 240 + 2], dhcp_frame::kRelease);
    EXPECT_TRUE(std::equal(offer.from.begin(), offer.from.end(), release.begin()));
    EXPECT_EQ(address(), 0u);
}

} // namespace
