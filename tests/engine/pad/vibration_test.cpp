// parameters.bin: corrupt files in both byte orders, and the player on a fake
// frame clock: priorities, events per frame, loops, the fade and the limit,
// and the motor output to the device.

#include "engine/pad/vibration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/core/services/input_config.h"
#include "tests/engine/pad/pad_fixture.h"
#include "tools/fixtures/vibration_writer.h"

namespace {

namespace pads = platform::pads;
using fixtures::vibration_pattern_plan;

vibration_pattern_plan pattern(std::vector<fixtures::vibration_event> large,
                               std::vector<fixtures::vibration_event> small,
                               std::uint32_t loops = 1, std::uint32_t pause = 0) {
    vibration_pattern_plan p;
    p.lists[0] = std::move(large);
    p.lists[1] = std::move(small);
    p.loops = loops;
    p.pause = pause;
    return p;
}

void put32(std::vector<std::uint8_t>& f, std::size_t at, std::uint32_t v, bool big) {
    for (int i = 0; i < 4; ++i) {
        f[at + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(v >> (big ? 24 - 8 * i : 8 * i));
    }
}

class Vibration : public padtest::PadLayer {
protected:
    void SetUp() override {
        PadLayer::SetUp();
        start();
    }
    const vmk::SixaxisPadRecord& rec(vmk::u32 i) { return *vmk::pad_record(i); }
    // The (large, small) request of record `channel` after each of `frames` steps.
    std::vector<std::pair<int, int>> run(vmk::vibration_player& player,
                                         const vmk::vibration_table& t, int frames, float d,
                                         int channel = 0) {
        std::vector<std::pair<int, int>> out;
        for (int f = 0; f < frames; ++f) {
            player.step(&t, d);
            out.push_back({rec(channel).large_motor_on, rec(channel).small_motor_speed});
        }
        return out;
    }
};

TEST_F(Vibration, CorruptFilesAreRefusedOrTheirPatternsAbsent) {
    const vibration_pattern_plan good = pattern({{0, 1}, {4, 0}}, {{0, 9}, {4, 0}});
    for (bool big : {false, true}) {
        const std::vector<std::uint8_t> base = fixtures::vibration_file({good, good}, big);
        const std::size_t second =
            vmk::load_u32(base.data() + 0x34, big ? vmk::byte_order::big : vmk::byte_order::little);
        struct corruption {
            const char* name;
            std::vector<std::uint8_t> bytes;
            bool refused;
            const char* check;
            bool second_present;
        };
        auto with = [&](std::size_t at, std::uint32_t v) {
            std::vector<std::uint8_t> f = base;
            put32(f, at, v, big);
            return f;
        };
        std::vector<corruption> cases = {
            {"whole", base, false, nullptr, true},
            {"truncated header",
             {base.begin(), base.begin() + 0x2F},
             true,
             "header past the end",
             false},
            {"count past the end", with(0x10, 0x40000000u), true, "pattern table past the end",
             false},
            {"count just past",
             with(0x10, static_cast<std::uint32_t>((base.size() - 0x30) / 4 + 1)), true,
             "pattern table past the end", false},
            {"offset past the end", with(0x34, 0xFFFFFFF0u), false, "pattern past the end", false},
            {"one list", with(second + 0x1C, 1), false, "fewer than two event lists", false},
            {"no events", with(second + 0x20, 0), false, "empty event list", false},
            {"events past the end", with(second + 0x20, 0x20000000u), false, "events past the end",
             false},
            {"cut in the last list",
             {base.begin(), base.end() - 4},
             false,
             "events past the end",
             false},
        };
        for (const corruption& c : cases) {
            log_.clear();
            const std::vector<std::uint8_t> before = c.bytes;
            vmk::vibration_table t;
            EXPECT_EQ(t.parse(c.bytes.data(), c.bytes.size(), "parameters.bin"), !c.refused)
                << c.name;
            EXPECT_EQ(c.bytes, before) << c.name;
            EXPECT_EQ(lines_with("refused"), c.check != nullptr ? 1 : 0) << c.name;
            if (c.check != nullptr) {
                EXPECT_EQ(lines_with(c.check), 1) << c.name;
                EXPECT_EQ(lines_with("parameters.bin"), 1) << c.name;
            }
            if (!c.refused) {
                EXPECT_NE(t.pattern(0), nullptr) << c.name;
                EXPECT_EQ(t.pattern(1) != nullptr, c.second_present) << c.name;
                EXPECT_EQ(t.pattern(2), nullptr) << c.name;
                // Playing every index, present or not, stays inside the data.
                vmk::vibration_player p;
                for (vmk::s32 i = -1; i < 3; ++i) {
                    p.play(&t, i, 100 + i, 0, true);
                    run(p, t, 20, 0.5f);
                }
            }
        }
    }
}

TEST_F(Vibration, PlayStopAndPriority) {
    const auto file =
        fixtures::vibration_file({pattern({{0, 1}, {8, 0}, {10, 0}}, {{0, 50}, {8, 0}, {10, 0}}),
                                  pattern({{0, 0}, {8, 0}, {10, 0}}, {{0, 90}, {8, 0}, {10, 0}})},
                                 false);
    vmk::vibration_table t;
    ASSERT_TRUE(t.parse(file.data(), file.size(), "parameters.bin"));
    vmk::vibration_player p;
    p.play(&t, 0, 5, 0, true);
    run(p, t, 1, 0.5f);
    EXPECT_EQ(rec(0).small_motor_speed, 50);
    p.play(&t, 1, 5, 0, true);  // equal priority: ignored
    run(p, t, 1, 0.5f);
    EXPECT_EQ(rec(0).small_motor_speed, 50);
    p.play(&t, 1, 6, 0, true);  // higher: replaces at once
    run(p, t, 1, 0.5f);
    EXPECT_EQ(rec(0).small_motor_speed, 90);
    p.play(&t, 0, 9, 7, true);   // channel 7: nothing
    p.play(&t, 0, 9, 1, false);  // the vibration action is not live
    EXPECT_EQ(p.channel(1).pattern, vmk::k_vibration_idle);
    p.stop(0);
    EXPECT_EQ(rec(0).small_motor_speed, 0);
    EXPECT_EQ(p.channel(0).pattern, vmk::k_vibration_idle);
}

TEST_F(Vibration, OneEventPerListAndFrame) {
    // Two small-motor events at tick 1: at 60 frames a second (half a tick a
    // frame) both run, on consecutive frames; at 30 only the first.
    const auto file = fixtures::vibration_file(
        {pattern({{0, 1}, {6, 0}}, {{0, 10}, {1, 20}, {1, 30}, {6, 0}})}, true);
    vmk::vibration_table t;
    ASSERT_TRUE(t.parse(file.data(), file.size(), "parameters.bin"));
    const struct {
        float d;
        std::vector<int> small;
    } cases[] = {{0.5f, {10, 10, 20, 30, 30, 30}}, {1.0f, {10, 20, 20, 20, 20, 20}}};
    for (const auto& c : cases) {
        vmk::vibration_player p;
        p.play(&t, 0, 1, 0, true);
        const auto seen = run(p, t, 6, c.d);
        std::vector<int> small;
        for (const auto& s : seen) {
            small.push_back(s.second);
        }
        EXPECT_EQ(small, c.small) << c.d;
        EXPECT_EQ(seen[0].first, 1);
    }
}

TEST_F(Vibration, EndlessPatternFadesFrom480AndStopsAt600) {
    const auto file =
        fixtures::vibration_file({pattern({{0, 1}, {30, 1}}, {{0, 200}, {30, 200}}, 0)}, false);
    vmk::vibration_table t;
    ASSERT_TRUE(t.parse(file.data(), file.size(), "parameters.bin"));
    vmk::vibration_player p;
    p.play(&t, 0, 1, 0, true);
    const auto seen = run(p, t, 1300, 0.5f);  // total = frames / 2 ticks
    EXPECT_EQ(seen[958].second, 200) << "tick 479.5: full";
    EXPECT_EQ(seen[1079].second, 100) << "tick 540: half";
    EXPECT_EQ(seen[1195].second, 3) << "tick 598: 200 x 1/60";
    EXPECT_EQ(seen[1079].first, 1) << "tick 540: on x 0.5 rounds to on";
    EXPECT_EQ(seen[1081].first, 0) << "tick 541: below a half, off";
    EXPECT_EQ(seen[1199], std::make_pair(0, 0)) << "tick 600: stopped";
    EXPECT_NE(p.channel(0).pattern, 0);
    EXPECT_EQ(p.channel(0).pattern, vmk::k_vibration_idle);
}

TEST_F(Vibration, MotorsAreSentOnChangeAndStoppedAfter100ms) {
    const std::int32_t pad = add(pads::device_type::ps_controller);
    // Found by the rescan after the arrival.
    frame();
    padtest::g_now += 1000;
    frame();
    pads::scripted::set_state(pad, buttons(pads::k_button_a));
    frame();
    pads::scripted::set_state(pad, {});
    frame();
    ASSERT_EQ(g_input_settings->active_record, 4);
    vmk::pad_record(0)->large_motor_on = 1;
    vmk::pad_record(0)->small_motor_speed = 10;
    frame();
    EXPECT_EQ(pads::scripted::motors_of(pad).calls, 1);
    EXPECT_EQ(pads::scripted::motors_of(pad).low, 0xFFFF);
    EXPECT_EQ(pads::scripted::motors_of(pad).high, 10 * 257);
    frame();
    frame();
    EXPECT_EQ(pads::scripted::motors_of(pad).calls, 1);
    padtest::g_now += 100;
    frame();
    EXPECT_EQ(pads::scripted::motors_of(pad).calls, 2);
    EXPECT_EQ(pads::scripted::motors_of(pad).low, 0);
    g_input_settings->vibration_enabled = 0;
    vmk::pad_record(0)->small_motor_speed = 20;
    frame();
    EXPECT_EQ(pads::scripted::motors_of(pad).calls, 2);
}

}  // namespace
