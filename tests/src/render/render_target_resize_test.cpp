#include "src/render/render_target_resize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "platform/debug_output/debug_output.h"

namespace {

using namespace render;

TEST(RenderTargetScreen, WideScreensKeepTheirAspectOthersGetBars) {
    struct row {
        float w, h;
        bool forced;
        float aspect, top_bar, bottom;
    };
    const row rows[] = {
        {2560, 1080, false, 2560.0f / 1080.0f, 0, 1080},  // 21:9
        {1920, 1080, true, k_aspect_16_9, 0, 1080},       // 16:9 exactly
        {800, 600, true, k_aspect_16_9, 75, 525},         // 4:3
        {1280, 800, true, k_aspect_16_9, 40, 760},        // 16:10
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.w);
        screen_size_record rec;
        layout_table table;
        fill_layout(table, pool_sizes{});
        set_screen_size(rec, r.w, r.h, r.w, r.h, &table, pool_sizes{});
        EXPECT_EQ(rec.forced_16_9 != 0, r.forced);
        EXPECT_FLOAT_EQ(rec.aspect, r.aspect);
        EXPECT_EQ(table[33].width, static_cast<int>(r.w));
        EXPECT_EQ(table[35].height, static_cast<int>(r.h));
        const letterbox bars = letterbox_for(r.w, r.h);
        EXPECT_FLOAT_EQ(bars.top_bar, r.top_bar);
        EXPECT_FLOAT_EQ(bars.picture_bottom, r.bottom);
    }
}

TEST(RenderTargetScreen, RenderScaleFromSettingsIsCheckedWithOneLogLine) {
    std::string log;
    const auto previous = platform::debug_output::set_sink(
        [](const char* text, void* out) { *static_cast<std::string*>(out) += text; }, &log);
    struct row {
        float scale;
        u32 dw, dh, limit;
        bool logged;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const row rows[] = {
        {1.0f, 1920, 1080, 16384, false}, {1.5f, 1920, 1080, 16384, false},
        {8.0f, 1920, 1080, 16384, true},  {8.0f, 1920, 1080, 65536, true},
        {1.0f, 3840, 2160, 8192, true},   {nan, 1920, 1080, 16384, true},
        {-2.0f, 1920, 1080, 16384, true}, {1e30f, 800, 600, 16384, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.scale << " " << r.dw << " " << r.limit);
        log.clear();
        const float s = clamp_render_scale(r.scale, r.dw, r.dh, r.limit);
        const u32 edge = std::min<u32>(r.limit, 0x7FFF);
        const u32 w = static_cast<u32>(static_cast<float>(r.dw) * s);
        const u32 h = static_cast<u32>(static_cast<float>(r.dh) * s);
        EXPECT_GT(s, 0.0f);
        EXPECT_LE(w, edge);
        EXPECT_LE(5 * h, edge);
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), r.logged ? 1 : 0) << log;
        if (!r.logged) {
            EXPECT_EQ(s, r.scale);
        }
    }
    platform::debug_output::set_sink(previous, nullptr);
}

}  // namespace
