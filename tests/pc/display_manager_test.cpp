// The display manager over a scripted display and the null window: the mode
// lists, the searches, the window placement, the display-change test and the
// monitor refresh rate.
#include <gtest/gtest.h>

#include <vector>

#include "pc/display_manager.h"
#include "platform/display/display.h"
#include "platform/window/window.h"

namespace {

namespace pd = platform::display;
namespace pw = platform::window;

pd::mode hz(vmk::u32 w, vmk::u32 h, vmk::u32 rate) { return pd::mode{w, h, rate * 1000, 1000}; }

DisplayModeDesc desc(vmk::u32 w, vmk::u32 h, vmk::u32 num, vmk::u32 den, vmk::u32 kind = 0,
                     vmk::u32 output = 0) {
    return DisplayModeDesc{w, h, num, den, kind, 0, output};
}

std::vector<DisplayModeDesc> entries(const DisplayModeList& list) {
    return std::vector<DisplayModeDesc>(list.begin(), list.end());
}

DisplayModeList list_of(const std::vector<DisplayModeDesc>& modes) {
    DisplayModeList list;
    for (const DisplayModeDesc& m : modes) {
        list.push_back(m);
    }
    return list;
}

class DisplayManager : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = pd::set_backend(&system_);
        pw::null_reset();
        window_ = pw::create_main(pw::window_desc{"test", 1920, 1080, true});
        manager_.change_settle_ms = 0;
    }
    void TearDown() override {
        pw::destroy(window_);
        pd::set_backend(previous_);
    }

    pd::scripted_backend::output_script& monitor(const char* name, pd::rect desktop,
                                                 std::vector<pd::mode> modes) {
        return system_.add_output(0, name, desktop, std::move(modes));
    }

    vmk::u32 enumerate() {
        DisplayWindowDesc d;
        d.window = window_;
        return manager_.Enumerate(&d);
    }

    pw::null_window_state window_state() {
        pw::null_window_state s;
        EXPECT_TRUE(pw::null_window_info(window_, &s));
        return s;
    }

    pd::scripted_backend system_;
    pd::backend* previous_ = nullptr;
    pw::handle window_ = pw::k_no_window;
    CDisplayManager manager_;
};

TEST(DisplayModes, SystemListIsFilteredDeduplicatedAndStablySorted) {
    const pd::mode system[] = {
        hz(1920, 1080, 60),
        pd::mode{1920, 1080, 60000, 1000},  // repeat of the entry kept before it
        pd::mode{1920, 1080, 59999, 1000},  // 0.001 Hz apart: kept
        hz(640, 480, 60),                   // too small
        hz(1280, 720, 24),                  // below 29.9 Hz
        hz(1280, 720, 60),
        hz(1920, 1080, 30),
        pd::mode{1280, 720, 120000, 2000},  // equal rate, not adjacent: kept, order kept
        pd::mode{800, 600, 299, 10},        // 29.9 Hz: kept
        pd::mode{1024, 768, 0, 0},          // no rate
    };
    DisplayModeList list;
    display_modes::BuildModeList(system, std::size(system), 0, 3, list);
    EXPECT_EQ(entries(list), (std::vector<DisplayModeDesc>{
                                 desc(800, 600, 299, 10, 0, 3),
                                 desc(1280, 720, 60000, 1000, 0, 3),
                                 desc(1280, 720, 120000, 2000, 0, 3),
                                 desc(1920, 1080, 30000, 1000, 0, 3),
                                 desc(1920, 1080, 59999, 1000, 0, 3),
                                 desc(1920, 1080, 60000, 1000, 0, 3),
                             }));
}

TEST(DisplayModes, FallbackListHasNineSizesOfFourRatesSorted) {
    DisplayModeList list;
    display_modes::BuildFallbackList(1920, 1080, 0, 1, list);
    ASSERT_EQ(list.count(), 36u);
    vmk::u32 desktop_entries = 0;
    for (vmk::u32 i = 0; i < list.count(); ++i) {
        desktop_entries += list[i].width == 1920 && list[i].height == 1080;
        if (i > 0) {
            const DisplayModeDesc& a = list[i - 1];
            const DisplayModeDesc& b = list[i];
            const bool ordered = a.width < b.width || (a.width == b.width && a.height < b.height) ||
                                 (a.width == b.width && a.height == b.height &&
                                  display_modes::RefreshRate(a) <= display_modes::RefreshRate(b));
            EXPECT_TRUE(ordered) << i;
        }
    }
    // The desktop size is listed again among the fixed sizes.
    EXPECT_EQ(desktop_entries, 8u);
    EXPECT_EQ(list[0], desc(800, 600, 30000, 1000, 0, 1));
    EXPECT_EQ(list[3], desc(800, 600, 120000, 1000, 0, 1));
    EXPECT_EQ(list[35], desc(3840, 2160, 120000, 1000, 0, 1));
}

TEST(DisplayModes, WindowSizesFitTheDesktopAndTheDesktopModeHasTheHighestRate) {
    const DisplayModeList modes = list_of({
        desc(1280, 720, 60000, 1000),
        desc(1280, 720, 120000, 1000),
        desc(1920, 1080, 60000, 1000),
        desc(1920, 1080, 144000, 1000),
        desc(1920, 1200, 60000, 1000),
        desc(2560, 1440, 60000, 1000),
    });
    DisplayModeList sizes;
    DisplayModeList desktop;
    display_modes::BuildWindowLists(modes, 1920, 1080, 0, 0, sizes, desktop);
    EXPECT_EQ(entries(sizes), (std::vector<DisplayModeDesc>{desc(1280, 720, 60000, 1000, 1),
                                                            desc(1920, 1080, 60000, 1000, 1)}));
    EXPECT_EQ(entries(desktop), (std::vector<DisplayModeDesc>{desc(1920, 1080, 144000, 1000, 2)}));

    // A desktop size that no mode has is synthesized without a rate.
    display_modes::BuildWindowLists(modes, 1366, 768, 0, 0, sizes, desktop);
    EXPECT_EQ(entries(sizes), (std::vector<DisplayModeDesc>{desc(1280, 720, 60000, 1000, 1)}));
    EXPECT_EQ(entries(desktop), (std::vector<DisplayModeDesc>{desc(1366, 768, 0, 0, 2)}));
}

TEST(DisplayModes, ClosestModeRanking) {
    struct row {
        const char* what;
        std::vector<DisplayModeDesc> modes;
        DisplayModeDesc request;
        DisplayModeDesc expected;
    };
    const DisplayModeDesc r60_0x0 = desc(0, 0, 60, 1);
    const std::vector<row> rows = {
        {"size 0 x 0: the widest, then the tallest, of the rates nearest 60 Hz",
         {desc(1280, 720, 60000, 1000), desc(1920, 1080, 60000, 1000),
          desc(1920, 1200, 60000, 1000), desc(2560, 1440, 75000, 1000)},
         r60_0x0,
         desc(1920, 1200, 60000, 1000)},
        {"59 and 61 Hz tie: the later entry wins",
         {desc(1920, 1080, 59000, 1000), desc(1920, 1080, 61000, 1000)},
         desc(1920, 1080, 60, 1),
         desc(1920, 1080, 61000, 1000)},
        {"the rate before the size",
         {desc(1920, 1080, 50000, 1000), desc(1280, 720, 60000, 1000)},
         desc(1920, 1080, 50000, 1000),
         desc(1280, 720, 60000, 1000)},
        {"only 50 Hz, 60 Hz asked: the request itself",
         {desc(1280, 720, 50000, 1000), desc(1920, 1080, 50000, 1000)},
         desc(1920, 1080, 60000, 1000),
         desc(1920, 1080, 60000, 1000)},
        {"only 50 Hz, 50 Hz asked: the second pass returns the first result",
         {desc(1280, 720, 50000, 1000), desc(1920, 1080, 50000, 1000)},
         desc(1920, 1080, 50000, 1000),
         desc(1920, 1080, 50000, 1000)},
        {"the second pass prefers the rate nearest 30 Hz",
         {desc(1280, 720, 30000, 1000), desc(1280, 720, 50000, 1000),
          desc(1920, 1080, 50000, 1000)},
         desc(1920, 1080, 50000, 1000),
         desc(1280, 720, 30000, 1000)},
        {"a request without a denominator never counts as low",
         {desc(1280, 720, 50000, 1000)},
         desc(1920, 1080, 25, 0),
         desc(1920, 1080, 25, 0)},
    };
    for (const row& r : rows) {
        EXPECT_EQ(display_modes::ClosestMode(list_of(r.modes), r.request), r.expected) << r.what;
    }
}

TEST(DisplayModes, ArraysGrowByHalfRoundedAndCopyExactly) {
    DisplayModeList modes;
    std::vector<vmk::u32> capacities;
    for (vmk::u32 i = 0; i < 7; ++i) {
        modes.push_back(desc(800 + i, 600, 60, 1));
        capacities.push_back(modes.capacity());
    }
    EXPECT_EQ(capacities, (std::vector<vmk::u32>{2, 2, 4, 4, 6, 6, 10}));
    DisplayPairList pairs;
    pairs.push_back({1, 2});
    EXPECT_EQ(pairs.capacity(), 8u);
    const DisplayModeList copy = modes;
    EXPECT_EQ(copy.capacity(), 10u);
    EXPECT_EQ(entries(copy), entries(modes));
    modes.erase(0);
    EXPECT_EQ(modes.count(), 6u);
    EXPECT_EQ(modes[0].width, 801u);

    // Appending one of its own entries to a full array survives the growth.
    DisplayModeList full = list_of({desc(1024, 768, 60, 1), desc(1280, 720, 60, 1)});
    ASSERT_EQ(full.count(), full.capacity());
    full.push_back(full[0]);
    EXPECT_EQ(full.back(), desc(1024, 768, 60, 1));
}

TEST_F(DisplayManager, UnusableOutputsAreDroppedAndTheRestRenumbered) {
    monitor("SMALL", {0, 0, 640, 480}, {hz(640, 480, 60), hz(720, 576, 50)});
    auto& detached = monitor("DETACHED", {0, 0, 1920, 1080}, {hz(1920, 1080, 60)});
    detached.desc.attached = false;
    monitor("SLOW", {0, 0, 1920, 1080}, {hz(1920, 1080, 24), hz(1280, 720, 25)});
    monitor("GOOD", {1920, 0, 4480, 1440}, {hz(1920, 1080, 60), hz(2560, 1440, 60)});

    ASSERT_EQ(enumerate(), 0u);
    EXPECT_EQ(manager_.fallback, 0u);
    ASSERT_TRUE(manager_.HasOutput(0, 0));
    EXPECT_FALSE(manager_.HasOutput(0, 1));
    DisplayOutputInfo out;
    manager_.GetOutput(out, 0, 0);
    EXPECT_EQ(out.display_index, 0u);
    EXPECT_EQ(out.system_index, 3u);
    EXPECT_EQ(out.desktop, (pd::rect{1920, 0, 4480, 1440}));
    EXPECT_EQ(out.device_name[0], u'G');
    for (vmk::u32 kind = 0; kind < 3; ++kind) {
        for (const DisplayModeDesc& m : out.list(kind)) {
            EXPECT_EQ(m.output, 0u);
        }
    }
    EXPECT_EQ(entries(out.desktop_modes),
              (std::vector<DisplayModeDesc>{desc(2560, 1440, 60000, 1000, 2)}));

    DisplayModeList list;
    EXPECT_EQ(manager_.GetModeList(0, 1, list), 1u);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(manager_.GetModeList(1, 0, list), 1u);
}

TEST_F(DisplayManager, EnumerationFailsWithoutAdapterOrUsableOutput) {
    EXPECT_EQ(enumerate(), 1u);  // no adapter
    system_.adapters.emplace_back();
    EXPECT_EQ(enumerate(), 1u);  // no output
    monitor("SMALL", {0, 0, 640, 480}, {hz(640, 480, 60)});
    EXPECT_EQ(enumerate(), 1u);  // no usable mode
    monitor("BROKEN", {0, 0, 1920, 1080}, {hz(1920, 1080, 60)}).fail_open = true;
    EXPECT_EQ(enumerate(), 1u);  // an output that cannot be opened
}

TEST_F(DisplayManager, RemoteSessionOrFailedQueryUsesTheFallbackListForEveryOutput) {
    monitor("A", {0, 0, 1920, 1080}, {hz(1920, 1080, 60)});
    monitor("B", {1920, 0, 3200, 1024}, {hz(1280, 1024, 75)});
    system_.remote = true;
    ASSERT_EQ(enumerate(), 0u);
    EXPECT_EQ(manager_.fallback, 1u);
    DisplayModeList list;
    ASSERT_EQ(manager_.GetModeList(0, 1, list), 0u);
    EXPECT_EQ(list.count(), 36u);
    EXPECT_EQ(list[0], desc(800, 600, 30000, 1000, 0, 1));

    CDisplayManager other;
    system_.remote = false;
    system_.adapters[0].outputs[0].fail_modes = true;
    DisplayWindowDesc d;
    ASSERT_EQ(other.Enumerate(&d), 0u);
    EXPECT_EQ(other.fallback, 1u);
    ASSERT_EQ(other.GetModeList(0, 1, list), 0u);  // the output whose query worked too
    EXPECT_EQ(list.count(), 36u);
}

TEST_F(DisplayManager, QueriesCopyAndAnswerForMissingSizes) {
    monitor("A", {0, 0, 1920, 1080},
            {hz(1280, 720, 60), hz(1920, 1080, 50), hz(1920, 1080, 60), hz(1280, 720, 120)});
    ASSERT_EQ(enumerate(), 0u);

    DisplayPairList rates;
    ASSERT_EQ(manager_.GetRefreshRates(0, 0, 1920, 1080, rates), 0u);
    EXPECT_EQ(std::vector<DisplayPair>(rates.begin(), rates.end()),
              (std::vector<DisplayPair>{{50000, 1000}, {60000, 1000}}));
    ASSERT_EQ(manager_.GetRefreshRates(0, 0, 1024, 768, rates), 0u);
    EXPECT_EQ(std::vector<DisplayPair>(rates.begin(), rates.end()),
              (std::vector<DisplayPair>{{60000, 1000}}));

    DisplayPairList sizes;
    sizes.push_back({1920, 1080});
    ASSERT_EQ(manager_.GetResolutions(0, 0, sizes), 0u);
    EXPECT_EQ(std::vector<DisplayPair>(sizes.begin(), sizes.end()),
              (std::vector<DisplayPair>{{1920, 1080}, {1280, 720}}));

    DisplayModeDesc found;
    EXPECT_EQ(manager_.FindExactMode(0, 0, desc(1920, 1080, 50000, 1000, 2), found), 0u);
    EXPECT_EQ(found, desc(1920, 1080, 50000, 1000));
    EXPECT_EQ(manager_.FindExactMode(0, 0, desc(1920, 1080, 50, 1), found), 1u);
    ASSERT_EQ(manager_.FindExactOrClosestMode(0, 0, desc(1920, 1080, 50, 1), found), 0u);
    EXPECT_EQ(found, desc(1920, 1080, 60000, 1000));
    ASSERT_EQ(manager_.FindLargestMode(0, found), 0u);
    EXPECT_EQ(found, desc(1920, 1080, 60000, 1000));

    DisplayAdapterList adapters;
    ASSERT_EQ(manager_.GetAdapters(adapters), 0u);
    ASSERT_EQ(adapters.count(), 1u);
    adapters[0].outputs[0].modes.Clear();  // a copy: the manager keeps its own
    DisplayModeList list;
    ASSERT_EQ(manager_.GetModeList(0, 0, list), 0u);
    EXPECT_EQ(list.count(), 4u);
}

TEST_F(DisplayManager, WindowedRequestIsClampedAndCentredOnItsMonitor) {
    monitor("A", {0, 0, 1920, 1080}, {hz(1280, 720, 60), hz(1920, 1080, 60)});
    ASSERT_EQ(enumerate(), 0u);
    manager_.request.window_mode = 1;
    manager_.request.window_width = 640;
    manager_.request.window_height = 480;
    manager_.request.refresh_numerator = 60;
    manager_.request.refresh_denominator = 1;
    ASSERT_EQ(manager_.ApplyRequestedMode(), 0u);
    EXPECT_EQ(manager_.placed, 1u);
    EXPECT_EQ(manager_.applied, desc(800, 600, 60, 1, 1));
    // The frame (8, 31, 8, 8) around 800 x 600 is centred: its corner at (552, 221).
    pw::null_window_state s = window_state();
    EXPECT_EQ(s.client, (pw::rect{560, 252, 1360, 852}));
    EXPECT_EQ(s.style, pw::frame_style::overlapped);
    EXPECT_TRUE(s.visible);

    manager_.request.window_width = 2560;
    manager_.request.window_height = 1440;
    ASSERT_EQ(manager_.ApplyRequestedMode(), 0u);
    EXPECT_EQ(manager_.applied.width, 1920u);
    EXPECT_EQ(manager_.applied.height, 1080u);
}

TEST_F(DisplayManager, FullScreenCoversTheMonitorAndBorderlessTakesTheDesktop) {
    monitor("A", {0, 0, 1920, 1080}, {hz(1920, 1080, 60)});
    monitor("B", {1920, 0, 4480, 1440},
            {hz(1280, 720, 60), hz(2560, 1440, 60), hz(2560, 1440, 144)});
    ASSERT_EQ(enumerate(), 0u);

    manager_.request.output = 7;  // clamped to the last output
    manager_.request.window_mode = 0;
    manager_.request.fullscreen_width = 1280;
    manager_.request.fullscreen_height = 720;
    manager_.request.refresh_numerator = 60000;
    manager_.request.refresh_denominator = 1000;
    ASSERT_EQ(manager_.ApplyRequestedMode(), 0u);
    EXPECT_EQ(manager_.current_output, 1u);
    EXPECT_EQ(manager_.applied, desc(1280, 720, 60000, 1000, 0, 1));
    pw::null_window_state s = window_state();
    EXPECT_EQ(s.style, pw::frame_style::popup);
    EXPECT_EQ(s.client, (pw::rect{1920, 0, 4480, 1440}));

    manager_.request.window_mode = 9;  // clamped to borderless
    manager_.request.refresh_numerator = 50;
    manager_.request.refresh_denominator = 1;
    ASSERT_EQ(manager_.ApplyRequestedMode(), 0u);
    EXPECT_EQ(manager_.applied, desc(2560, 1440, 50, 1, 2, 1));
    EXPECT_EQ(window_state().client, (pw::rect{1920, 0, 4480, 1440}));
}

TEST_F(DisplayManager, PlacementFailsWithoutOutputsAndLeavesTheWindowAlone) {
    manager_.request.window_mode = 1;
    EXPECT_EQ(manager_.ApplyRequestedMode(), 1u);
    EXPECT_EQ(manager_.placed, 0u);
    EXPECT_EQ(window_state().places, 0u);
}

TEST_F(DisplayManager, SwitchModeMovesBetweenWindowedAndBorderless) {
    monitor("A", {0, 0, 1920, 1080}, {hz(1280, 720, 60), hz(1920, 1080, 60)});
    ASSERT_EQ(enumerate(), 0u);
    vmk::u32 switches_seen = 0;
    static CDisplayManager* self = nullptr;
    static vmk::u32* seen = nullptr;
    self = &manager_;
    seen = &switches_seen;
    manager_.swap_chain.apply_mode = [](const DisplayModeDesc&) -> vmk::u32 {
        *seen += self->IsSwitching() ? 1 : 0;
        return 0;
    };

    ASSERT_EQ(manager_.SwitchMode(desc(1280, 720, 60, 1, 2), false), 0u);
    EXPECT_EQ(manager_.applied, desc(1920, 1080, 60, 1, 2));
    EXPECT_EQ(window_state().style, pw::frame_style::popup);
    EXPECT_EQ(window_state().client, (pw::rect{0, 0, 1920, 1080}));

    manager_.saved_window_x = 100;
    manager_.saved_window_y = 50;
    ASSERT_EQ(manager_.SwitchMode(desc(1280, 720, 60, 1, 1), true), 0u);
    EXPECT_EQ(manager_.applied, desc(1280, 720, 60, 1, 1));
    EXPECT_EQ(window_state().style, pw::frame_style::overlapped);
    EXPECT_EQ(window_state().client, (pw::rect{108, 81, 1388, 801}));
    EXPECT_EQ(switches_seen, 2u);
    EXPECT_FALSE(manager_.IsSwitching());

    EXPECT_EQ(manager_.SwitchMode(desc(1280, 720, 60, 1, 1, 4), true), 1u);  // no such output
}

TEST_F(DisplayManager, DisplayChangeIgnoresNewMonitorsButNotChangedOnes) {
    monitor("A", {0, 0, 1920, 1080}, {hz(1920, 1080, 60)});
    monitor("B", {1920, 0, 3840, 1080}, {hz(1920, 1080, 60)});
    ASSERT_EQ(enumerate(), 0u);
    EXPECT_FALSE(manager_.HasDisplayChanged());

    // Plugged in: not a change, and the next re-enumeration skips it once.
    monitor("C", {3840, 0, 5760, 1080}, {hz(1920, 1080, 60)});
    EXPECT_FALSE(manager_.HasDisplayChanged());
    ASSERT_EQ(manager_.Reenumerate(), 0u);
    EXPECT_FALSE(manager_.HasOutput(0, 2));
    ASSERT_EQ(manager_.Reenumerate(), 0u);
    EXPECT_TRUE(manager_.HasOutput(0, 2));

    struct change {
        const char* what;
        void (*apply)(pd::output_desc&);
    };
    const change changes[] = {
        {"moved", [](pd::output_desc& d) { d.desktop.left += 10; }},
        {"rotated", [](pd::output_desc& d) { d.rotation = pd::k_rotation_90; }},
        {"renamed", [](pd::output_desc& d) { d.device_name[0] = u'Z'; }},
        {"detached", [](pd::output_desc& d) { d.attached = false; }},
    };
    for (const change& c : changes) {
        const pd::output_desc before = system_.adapters[0].outputs[1].desc;
        c.apply(system_.adapters[0].outputs[1].desc);
        EXPECT_TRUE(manager_.HasDisplayChanged()) << c.what;
        system_.adapters[0].outputs[1].desc = before;
        EXPECT_FALSE(manager_.HasDisplayChanged()) << c.what;
    }

    system_.adapters[0].outputs.pop_back();  // C
    system_.adapters[0].outputs.pop_back();  // B removed
    EXPECT_TRUE(manager_.HasDisplayChanged());

    // A rescan that fails answers "not changed".
    system_.adapters[0].outputs[0].fail_open = true;
    EXPECT_FALSE(manager_.HasDisplayChanged());
}

TEST_F(DisplayManager, MonitorRefreshRateIsTheLowerOfWindowAndPrimary) {
    monitor("A", {0, 0, 1920, 1080}, {hz(1920, 1080, 60)});
    monitor("B", {1920, 0, 3840, 1080}, {hz(1920, 1080, 144)});
    system_.adapters[0].outputs[0].settings = pd::current_settings{1920, 1080, 60, false};
    system_.adapters[0].outputs[1].settings = pd::current_settings{1920, 1080, 144, false};
    DisplayWindowDesc d;
    d.window = window_;
    ASSERT_EQ(manager_.Enumerate(&d), 0u);
    system_.primary = 1;
    system_.window_monitor = 2;
    EXPECT_FLOAT_EQ(manager_.GetMonitorRefreshRate(), 60.0f);

    system_.adapters[0].outputs[0].settings = pd::current_settings{1920, 1080, 100, true};
    EXPECT_FLOAT_EQ(manager_.GetMonitorRefreshRate(), 144.0f);  // interlaced 100 counts 200

    system_.adapters[0].outputs[0].settings_readable = false;
    EXPECT_FLOAT_EQ(manager_.GetMonitorRefreshRate(), 144.0f);  // the window's alone
    system_.adapters[0].outputs[0].settings_readable = true;
    system_.adapters[0].outputs[1].settings_readable = false;
    EXPECT_FLOAT_EQ(manager_.GetMonitorRefreshRate(), 0.0f);
}

TEST_F(DisplayManager, SwapChainOutputIsFoundByDeviceName) {
    monitor("A", {0, 0, 1920, 1080}, {hz(1920, 1080, 60)});
    monitor("B", {1920, 0, 3840, 1080}, {hz(1920, 1080, 60)});
    ASSERT_EQ(enumerate(), 0u);
    vmk::u32 index = 99;
    EXPECT_EQ(manager_.GetSwapChainOutput(&index), 1u);  // no swap chain
    manager_.swap_chain.containing_output = [](char16_t(&name)[32]) {
        pd::set_name(name, "B");
        return true;
    };
    ASSERT_EQ(manager_.GetSwapChainOutput(&index), 0u);
    EXPECT_EQ(index, 1u);
    manager_.swap_chain.containing_output = [](char16_t(&name)[32]) {
        pd::set_name(name, "Q");
        return true;
    };
    EXPECT_EQ(manager_.GetSwapChainOutput(&index), 1u);
}

}  // namespace
