// Eight threads ask for eight different zones at once, each hopping between years so that its
// rule cache is refilled on almost every call. A cache shared between threads would hand one
// thread another zone's rules (and race); the answers must stay exact.

#include "utz.h"

#include "utz_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Expectation {
    const char* zone;
    int january_minutes; // UTC offset in mid-January
    int july_minutes; // and in mid-July
};

constexpr Expectation kZones[] = {
    {"Berlin", 60, 120},     {"New York", -300, -240}, {"Sydney", 660, 600},   {"Santiago", -180, -240},
    {"London", 0, 60},       {"Auckland", 780, 720},   {"Cairo", 120, 180},    {"Jerusalem", 120, 180},
};

constexpr int kRounds = 400;

TEST(UtzThreads, ConcurrentZonesGetTheirOwnAnswers) {
    std::latch start(std::size(kZones));
    std::atomic<int> wrong{0};
    std::vector<std::string> first_wrong(std::size(kZones));
    std::vector<std::thread> threads;

    for(size_t i = 0; i < std::size(kZones); i++) {
        threads.emplace_back([&, i] {
            const Expectation& expect = kZones[i];
            utz_zone_t zone{};
            if(!utz_get_zone_by_name(expect.zone, &zone)) {
                wrong++;
                first_wrong[i] = "unknown zone";
                return;
            }
            start.arrive_and_wait();
            for(int round = 0; round < kRounds; round++) {
                for(uint16_t year = 2026; year <= 2037; year++) {
                    for(const auto& [month, want] : {std::pair{1, expect.january_minutes}, std::pair{7, expect.july_minutes}}) {
                        const utz_datetime_t utc = utz_test::utc(year, static_cast<uint8_t>(month), 15, 12);
                        utz_offset_t offset{};
                        utz_get_current_offset(&zone, &utc, &offset);
                        if(utz_test::minutes(offset) != want && wrong++ == 0) {
                            first_wrong[i] = std::to_string(year) + "-" + std::to_string(month) + ": " +
                                             std::to_string(utz_test::minutes(offset)) + " min";
                        }
                    }
                }
            }
        });
    }
    for(std::thread& thread : threads) thread.join();

    EXPECT_EQ(wrong.load(), 0);
    for(size_t i = 0; i < std::size(kZones); i++) {
        EXPECT_TRUE(first_wrong[i].empty()) << kZones[i].zone << " " << first_wrong[i];
    }
}

} // namespace
