// The platform service object: the decide and cancel buttons it fixes at
// start, its queries with and without a current service, and the entry
// point's seam.
#include "pc/platform_service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/pad/pad_service.h"
#include "pc/app_main.h"

namespace {

struct recording_pads : vmk::pad_service {
    std::vector<std::pair<vmk::u32, vmk::u32>> assignments;
    void set_decide_cancel(vmk::u32 decide, vmk::u32 cancel) override {
        assignments.emplace_back(decide, cancel);
    }
};

struct cancel_first_service : pc::CSystemService {
    bool IsDecideFirstButton() const override { return false; }
};

struct region_two_service : pc::CSystemService {
    vmk::s32 GetRegionCode() const override { return pc::k_restricted_region_code; }
};

class PlatformService : public ::testing::Test {
protected:
    void SetUp() override { vmk::pad_seam_install(&pads_); }
    void TearDown() override {
        pc::platform_service_stop();
        vmk::pad_seam_install(nullptr);
    }
    recording_pads pads_;
};

using assignment = std::pair<vmk::u32, vmk::u32>;

TEST_F(PlatformService, StartFixesDecideAndCancelButtons) {
    pc::platform_service_start(&pc::system_service(), 1, 2, 3, 4);
    EXPECT_EQ(pc::platform_service_current(), &pc::system_service());
    EXPECT_EQ(pads_.assignments, (std::vector<assignment>{{0, 1}}));
    EXPECT_TRUE(pc::platform_is_decide_first_button());
    EXPECT_FALSE(pc::platform_restriction_a());
    EXPECT_FALSE(pc::platform_restriction_b());
    EXPECT_EQ(pc::system_service().GetRegionCode(), 1);

    pc::platform_service_stop();
    EXPECT_EQ(pc::platform_service_current(), nullptr);
    pc::platform_service_stop();  // none current: nothing

    cancel_first_service other;
    pc::platform_service_start(&other, 0, 0, 0, 0);
    EXPECT_EQ(pads_.assignments, (std::vector<assignment>{{0, 1}, {1, 0}}));
    EXPECT_FALSE(pc::platform_is_decide_first_button());
    pc::platform_service_stop();  // before `other` goes
}

TEST_F(PlatformService, RestrictionBFollowsTheRegionCode) {
    region_two_service service;
    pc::platform_service_start(&service, 0, 0, 0, 0);
    EXPECT_TRUE(pc::platform_restriction_b());
    EXPECT_FALSE(pc::platform_restriction_a());
    pc::platform_service_stop();  // before `service` goes
}

TEST_F(PlatformService, QueriesWithoutAServiceAnswerAsTheProgramsService) {
    ASSERT_EQ(pc::platform_service_current(), nullptr);
    EXPECT_TRUE(pc::platform_is_decide_first_button());
    EXPECT_FALSE(pc::platform_restriction_a());
    EXPECT_FALSE(pc::platform_restriction_b());
    pc::platform_service_start(nullptr, 0, 0, 0, 0);
    EXPECT_TRUE(pads_.assignments.empty());
    EXPECT_TRUE(pc::platform_is_decide_first_button());
}

// The entry point's seam starts and stops the program's service by default.
TEST_F(PlatformService, EntryPointSeamRunsTheStaticService) {
    ASSERT_FALSE(pc::g_platform_slot.installed());
    pc::platform().platform_service_start();
    EXPECT_EQ(pc::platform_service_current(), &pc::system_service());
    EXPECT_EQ(pads_.assignments, (std::vector<assignment>{{0, 1}}));
    pc::platform().telemetry_start();
    pc::platform().telemetry_open_event();
    pc::platform().telemetry_close_event(pc::k_telemetry_reason);
    pc::platform().platform_service_stop();
    EXPECT_EQ(pc::platform_service_current(), nullptr);
}

TEST_F(PlatformService, QueriesFromAnotherThreadWhileStartingAndStopping) {
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> decide_first{0};
    std::thread reader([&] {
        while (!done.load()) {
            // Current or not, the answer is the program's service's.
            decide_first += pc::platform_is_decide_first_button() ? 1 : 0;
            reads += 1;
        }
    });
    for (int i = 0; i < 200; ++i) {
        pc::platform_service_start(&pc::system_service(), 0, 0, 0, 0);
        pc::platform_service_stop();
    }
    done.store(true);
    reader.join();
    EXPECT_EQ(decide_first.load(), reads.load());
}

TEST(MainWindow, IsTheShellsWindow) {
    EXPECT_EQ(pc::GetMainWindow(), pc::shell().main_window);
    const platform::window::handle before = pc::shell().main_window;
    pc::shell().main_window = 42;
    EXPECT_EQ(pc::GetMainWindow(), 42u);
    pc::shell().main_window = before;
}

}  // namespace
