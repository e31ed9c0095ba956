// The client over the real link against a scripted co-processor that answers in the orders a
// co-processor may: data right behind the Ask or instead of it, a message that claims more than
// it holds, more data than the area, a refusal in the middle of a write. One world per process
// (link_world.h); the scenarios run one after the other in it.

#include "link_world.h"

#include "crypto_backup.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <vector>

namespace {

using namespace link_test;

constexpr uint8_t kChannel = IntercomChannelIdCryptoBackup;

enum class Script { AskThenData, DataOnly, ClaimFirst, Surplus, NackWrite };

// The co-processor's side, on the board's thread.
struct Peer {
    // Assigned in the World's setup callback before the receiver is registered, so it is set by
    // the time on_frame can run.
    Coprocessor* cp = nullptr;
    Script script = Script::AskThenData;
    std::array<uint8_t, CRYPTO_BACKUP_USER_DATA_SIZE> area{};
    // Counts accepted blocks only. The healthy write raises it too, so the test puts it back to
    // zero before the refusal scenario.
    uint32_t writes = 0;
    uint32_t deinits = 0;

    // `size` goes out as claimed while the copy is capped at CRYPTO_BACKUP_DATA_MAX, so a message
    // can claim more than it carries without reading past `data`. The whole struct is sent
    // whatever the size.
    void send(uint32_t cmd, uint32_t address, uint32_t size, const uint8_t* data = nullptr) {
        CryptoBackupEvent event{};
        event.cmd = cmd;
        event.address = address;
        event.data_size = size;
        if (data != nullptr) {
            std::memcpy(event.data, data, std::min<uint32_t>(size, CRYPTO_BACKUP_DATA_MAX));
        }
        coprocessor_send(cp, kChannel, reinterpret_cast<const uint8_t*>(&event), sizeof event);
    }

    void read() {
        // Without the Ask, the first data block is itself the answer to the request.
        if (script != Script::DataOnly) {
            send(CryptoBackupCmdAsk, 0, 0);
        }
        if (script == Script::ClaimFirst) {
            std::array<uint8_t, CRYPTO_BACKUP_DATA_MAX> junk{};
            junk.fill(0xEE);
            send(CryptoBackupCmdRead, 0, 600, junk.data());
        }
        const size_t blocks = CRYPTO_BACKUP_USER_DATA_SIZE / CRYPTO_BACKUP_DATA_MAX + (script == Script::Surplus ? 1 : 0);
        for (size_t block = 0; block < blocks; ++block) {
            // The modulo serves the surplus block: with an area of N whole blocks, block N starts
            // at N * CRYPTO_BACKUP_DATA_MAX, which wraps to 0, so the extra message repeats the
            // first block instead of reading past the area.
            const size_t offset = (block * CRYPTO_BACKUP_DATA_MAX) % CRYPTO_BACKUP_USER_DATA_SIZE;
            send(CryptoBackupCmdRead, static_cast<uint32_t>(offset), CRYPTO_BACKUP_DATA_MAX, area.data() + offset);
        }
    }

    void on_request(const CryptoBackupEvent& request) {
        switch (request.cmd) {
        case CryptoBackupCmdRead:
            read();
            return;
        case CryptoBackupCmdWrite:
            // Blocks one to five raise the count to 5 and the sixth is refused. It returns before
            // the count and the copy, so `writes` stays at 5 and the area keeps its old bytes
            // there.
            if (script == Script::NackWrite && writes == 5) {
                send(CryptoBackupCmdNack, request.address, 0);
                return;
            }
            ++writes;
            std::memcpy(area.data() + request.address, request.data, request.data_size);
            break;
        case CryptoBackupCmdNwpDeinit:
            ++deinits;
            break;
        default:
            break;
        }
        // Acknowledges writes, the deinit and other commands with the request's own address. A
        // Read has returned before this, because read() decides itself whether an Ask goes out.
        send(CryptoBackupCmdAsk, request.address, 0);
    }
};

// Global because the receiver is registered with a null context. Once the World runs, it belongs
// to the board's thread and the test reaches it only through on_board().
Peer peer;

void on_frame(void*, uint8_t, const uint8_t* data, size_t size) {
    // Frames of another size are no event and are dropped. Copying into a local gives an aligned
    // struct whatever the alignment of `data`.
    if (size == sizeof(CryptoBackupEvent)) {
        CryptoBackupEvent request;
        std::memcpy(&request, data, sizeof request);
        peer.on_request(request);
    }
}

TEST(CryptoBackupLinkTest, AnswersInEveryOrderAndNothingHoldsTheLinkUp) {
    // The fixed seed repeats the same bytes in every run. The block written later continues the
    // sequence, so it is not simply the area's contents again.
    std::mt19937 random(7);
    for (uint8_t& byte : peer.area) {
        byte = static_cast<uint8_t>(random());
    }
    World world([](Coprocessor* cp) {
        peer.cp = cp;
        coprocessor_set_receiver(cp, kChannel, on_frame, nullptr);
    });
    ASSERT_EQ(world.wait_status(IntercomStatusUnknown, 10000), IntercomStatusOk);
    const auto set_script = [&](Script script) {
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { peer.script = script; });
    };
    const auto area = [&] {
        std::array<uint8_t, CRYPTO_BACKUP_USER_DATA_SIZE> copy{};
        world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) { copy = peer.area; });
        return copy;
    };

    // The order matters: the healthy read after the surplus one shows that the block left over
    // from the failed read does not spoil the next session.
    const struct {
        const char* what;
        Script script;
        bool ok;
    } reads[] = {
        {"Ask, then the data", Script::AskThenData, true},
        {"the data answers the Read", Script::DataOnly, true},
        {"a message claiming 600 bytes first", Script::ClaimFirst, true},
        {"one block more than the area", Script::Surplus, false},
        {"and again a healthy read", Script::AskThenData, true},
    };
    for (const auto& c : reads) {
        SCOPED_TRACE(c.what);
        set_script(c.script);
        // Zeroed anew for each case, so the comparison cannot pass on bytes from the read before.
        std::vector<uint8_t> data(CRYPTO_BACKUP_USER_DATA_SIZE, 0);
        bool ok = false;
        const auto start = Clock::now();
        in_firmware([&] { ok = crypto_backup_read_user_data(data.data()); });
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(ok, c.ok);
        // The result alone would not show a client that gets the right answer only after sitting
        // out a timeout, hence the clock.
        EXPECT_LT(seconds, 10.0) << "no answer waited for its deadline";
        if (c.ok) {
            const auto expected = area();
            EXPECT_EQ(std::memcmp(data.data(), expected.data(), expected.size()), 0);
        }
        // Checked after the failing read too: a bad answer may end the read but not the link.
        EXPECT_EQ(world.status(), IntercomStatusOk);
    }

    std::vector<uint8_t> fresh(CRYPTO_BACKUP_USER_DATA_SIZE);
    for (uint8_t& byte : fresh) {
        byte = static_cast<uint8_t>(random());
    }
    set_script(Script::AskThenData);
    bool written = false;
    in_firmware([&] { written = crypto_backup_write_user_data(fresh.data()); });
    EXPECT_TRUE(written);
    const auto after = area();
    EXPECT_EQ(std::memcmp(after.data(), fresh.data(), fresh.size()), 0);

    set_script(Script::NackWrite);
    uint32_t deinits_before = 0;
    world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) {
        peer.writes = 0;
        // Earlier sessions were closed as well, so the closing of this one is measured as a
        // difference.
        deinits_before = peer.deinits;
    });
    in_firmware([&] { written = crypto_backup_write_user_data(fresh.data()); });
    EXPECT_FALSE(written);
    world.board->on_board([&](BoardModel*, BoardSerial*, Coprocessor*) {
        EXPECT_EQ(peer.writes, 5u) << "the refused block ends the writing";
        EXPECT_EQ(peer.deinits, deinits_before + 1) << "the session is closed all the same";
    });
}

} // namespace

int main(int argc, char** argv) {
    link_test::run_all_tests_and_exit(argc, argv);
}
