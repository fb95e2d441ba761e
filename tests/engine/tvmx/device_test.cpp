// Device creation and teardown, and present pacing.
#include <cmath>

#include "tests/engine/tvmx/tvmx_fixture.h"

namespace tvmx_test {
namespace {

using gpu::HRESULT;

TEST_F(device_fixture, CreationMakesAtLeastTwoBuffersEachClearedAndPresentedOnce) {
    struct row {
        std::uint32_t asked;
        std::uint32_t made;
    };
    for (const row r : {row{0, 2}, row{1, 2}, row{3, 3}}) {
        SCOPED_TRACE(r.asked);
        ASSERT_EQ(create(r.asked), gpu::S_OK);
        EXPECT_EQ(device->buffer_count, r.made);
        EXPECT_EQ(chain().BufferCount, r.made);
        EXPECT_EQ(presents(), r.made);
        EXPECT_EQ(*tvmx::g_present_counter, r.made);
        EXPECT_EQ(count("ClearRenderTargetView"), r.made);
        EXPECT_EQ(count("ClearDepthStencilView"), r.made);
        EXPECT_EQ(device->back_buffer_index, 0u);
        // The target state is empty afterwards, and the context holds it.
        EXPECT_EQ(device->targets.colour_count, 0u);
        tvmx::target_state* block = nullptr;
        gpu::UINT size = sizeof block;
        ASSERT_EQ(immediate()->GetPrivateData(tvmx::k_target_state_guid, &size, &block), gpu::S_OK);
        EXPECT_EQ(block, &device->targets);
        tvmx_destroy_device(device);
        EXPECT_EQ(tvmx::g_device, nullptr);
    }
}

TEST_F(device_fixture, CreationFillsRecordsConstantsAndGlobals) {
    ASSERT_EQ(create(), gpu::S_OK);
    EXPECT_EQ(tvmx::g_current_device, device);
    EXPECT_EQ(tvmx::g_primary_device, device);
    EXPECT_EQ(device->swap_chain_origin, 1);
    EXPECT_EQ(device->max_frame_latency, 3u);
    EXPECT_EQ(device->association_flags, gpu::DXGI_MWA_NO_ALT_ENTER);
    EXPECT_EQ(chain().SwapEffect, gpu::DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL);
    EXPECT_EQ(chain().BufferDesc.Width, 1280u);
    // The display manager was handed the block with bit 17 set.
    tvmx_device_params kept;
    std::memcpy(&kept, display.params, sizeof kept);
    EXPECT_EQ(kept.flags & tvmx::k_flag_no_alt_enter, tvmx::k_flag_no_alt_enter);

    const tvmx::target_record& c = device->colour_record;
    EXPECT_EQ(c.packed_size, (1279u) | (719u << 14) | (1u << 28));
    EXPECT_EQ(c.format_word, tvmx::k_back_buffer_format_word);
    EXPECT_EQ(c.usage_word, 0x00092020u);
    EXPECT_EQ(device->depth_record.usage_word, 0x000A4020u);
    EXPECT_EQ(tvmx_get_depth_clear_value(device), 1.0f);
    ASSERT_NE(device->depth_texture, nullptr);
    gpu::D3D11_TEXTURE2D_DESC depth{};
    device->depth_texture->GetDesc(&depth);
    EXPECT_EQ(depth.Format, gpu::DXGI_FORMAT(19));

    const float fixed[3][4] = {{0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}};
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(device->constants[i][k], fixed[i][k]);
        }
    }
    for (std::uint32_t i = 12; i < tvmx::k_constant_count; ++i) {
        for (float f : device->constants[i]) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &f, sizeof bits);
            ASSERT_EQ(bits, 0x7FC00000u) << "entry " << i;
        }
    }
    const float value[4] = {1, 2, 3, 4};
    tvmx_set_constant(device, 12, value);
    tvmx_set_constant(device, 256, value);  // past the table: refused
    EXPECT_EQ(device->constants[12][3], 4.0f);
    for (std::uint32_t s = 0; s < 9; ++s) {
        EXPECT_NE(device->timing_queries[s], nullptr);
    }
}

TEST_F(device_fixture, SequentialFlagAndRefusedWindowSetUp) {
    ASSERT_EQ(create(2, tvmx::k_flag_sequential), gpu::S_OK);
    EXPECT_EQ(chain().SwapEffect, gpu::DXGI_SWAP_EFFECT_SEQUENTIAL);
    tvmx_destroy_device(device);

    // A mode too large for the records creates nothing.
    display.mode.width = 20000;
    EXPECT_EQ(create(), gpu::E_INVALIDARG);
    EXPECT_EQ(device->swap_chain, nullptr);
    display.mode.width = 1280;

    display.setup_answer = 1;
    EXPECT_EQ(create(), 1);
    EXPECT_EQ(device->swap_chain, nullptr);
    EXPECT_EQ(tvmx::g_device, nullptr);
}

TEST_F(device_fixture, GammaNeedsFullScreen) {
    ASSERT_EQ(create(), gpu::S_OK);
    EXPECT_EQ(tvmx_set_output_gamma(device, 1.0f), gpu::E_ABORT);
    ASSERT_EQ(device->swap_chain->SetFullscreenState(gpu::TRUE, nullptr), gpu::S_OK);
    EXPECT_EQ(tvmx_set_output_gamma(device, 0.5f), gpu::S_OK);
    gpu::IDXGIOutput* output = nullptr;
    ASSERT_EQ(device->swap_chain->GetContainingOutput(&output), gpu::S_OK);
    static gpu::DXGI_GAMMA_CONTROL gamma;
    output->GetGammaControl(&gamma);
    output->Release();
    EXPECT_NEAR(gamma.GammaCurve[256].Red, std::sqrt(0.25f), 0.01f);
}

TEST_F(device_fixture, TeardownWithoutContextStillReleasesTheRest) {
    ASSERT_EQ(create(), gpu::S_OK);
    // The context goes first (as a module's teardown may leave it).
    device->immediate->Release();
    device->immediate = nullptr;
    tvmx_destroy_device(device);
    EXPECT_EQ(device->swap_chain, nullptr);
    EXPECT_EQ(device->back_buffer_view, nullptr);
    EXPECT_EQ(device->depth_texture, nullptr);
    EXPECT_EQ(tvmx::g_device, nullptr);
}

TEST_F(device_fixture, ExportAndImportCarryTheGlobals) {
    ASSERT_EQ(create(), gpu::S_OK);
    tvmx_device_state state;
    tvmx_export_state(&state);
    EXPECT_EQ(state.device, tvmx::g_device);
    EXPECT_EQ(state.current, device);
    tvmx_device_state none;
    tvmx_import_state(&none);
    EXPECT_EQ(tvmx::g_current_device, nullptr);
    tvmx_import_state(&state);
    EXPECT_EQ(tvmx::g_current_device, device);
}

// ---------------------------------------------------------------- present and pacing

TEST_F(device_fixture, HalfRateCapAndInterval) {
    struct row {
        const char* name;
        std::uint32_t window_mode;
        float monitor;      // window refresh
        std::uint32_t num;  // full-screen refresh
        bool dynamic;
        bool half;
        std::uint32_t interval;
        double frame_ms;  // the cap's frame time
    };
    const row rows[] = {
        {"50 Hz window", 1, 50.0f, 60, false, true, 1, 1000.0 / 30},
        {"60 Hz window", 1, 60.0f, 60, false, false, 1, 1000.0 / 60},
        {"24 Hz window", 1, 24.0f, 60, false, true, 0, 1000.0 / 30},
        {"50 Hz, dynamic", 1, 50.0f, 60, true, false, 1, 1000.0 / 60},
        {"50 Hz full screen", 0, 60.0f, 50, false, true, 1, 1000.0 / 30},
        {"60 Hz full screen", 0, 50.0f, 60, false, false, 1, 1000.0 / 60},
    };
    ASSERT_EQ(create(), gpu::S_OK);
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        display.mode.window_mode = r.window_mode;
        display.mode.refresh_numerator = r.num;
        display.monitor_rate = r.monitor;
        display.dynamic = r.dynamic;
        display.half = !r.half;  // the flag must change either way
        // The first present decides; the second is held by the cap it chose.
        ASSERT_EQ(tvmx_present(device, 1), gpu::S_OK);
        EXPECT_EQ(display.half, r.half);
        EXPECT_EQ(tvmx::g_pacing.last_interval, r.interval);
        const std::uint64_t before = tvmx::g_pacing.last_present;
        ASSERT_EQ(tvmx_present(device, 1), gpu::S_OK);
        const double ms = static_cast<double>(tvmx::g_pacing.last_present - before) / 1000.0;
        EXPECT_GE(ms, r.frame_ms);
        EXPECT_LT(ms, r.frame_ms + 1.5);
    }
    // An interval past the swap chain's is presented as 4.
    display.mode = {1280, 720, 60, 1, 1, 0, 0};
    display.monitor_rate = 60.0f;
    EXPECT_EQ(tvmx_present(device, 7), gpu::S_OK);
    EXPECT_EQ(tvmx::g_pacing.last_interval, 4u);
}

TEST_F(device_fixture, BackBufferIndexCyclesOnSuccessOnly) {
    ASSERT_EQ(create(3), gpu::S_OK);
    std::vector<std::uint32_t> seen;
    for (int i = 0; i < 4; ++i) {
        seen.push_back(device->back_buffer_index);
        ASSERT_EQ(tvmx_present(device, 1), gpu::S_OK);
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0, 1, 2, 0}));
    const std::uint32_t counter = *tvmx::g_present_counter;

    // A failed present keeps index and counter, and is still held by the cap.
    gpu::recording::remove_device(tvmx::g_device, gpu::DXGI_ERROR_DEVICE_REMOVED);
    const std::uint32_t index = device->back_buffer_index;
    const std::uint64_t before = tvmx::g_pacing.last_present;
    EXPECT_EQ(tvmx_present(device, 1), gpu::DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(device->back_buffer_index, index);
    EXPECT_EQ(*tvmx::g_present_counter, counter);
    EXPECT_GE(tvmx::g_pacing.last_present - before, 16'666u);
}

TEST_F(device_fixture, AdaptiveModeMeasuresFromTheFourthPresent) {
    ASSERT_EQ(create(), gpu::S_OK);
    gpu::recording::query_script script;
    script.polls_before_data = 2;
    script.timestamp_step = 4'000'000;  // 4 ms per timestamp at 1 GHz
    gpu::recording::script_queries(tvmx::g_device, script);
    display.fps_mode = 2;
    display.half = true;
    display.monitor_rate = 60.0f;
    for (int n = 1; n <= 3; ++n) {
        ASSERT_EQ(tvmx_present(device, 1), gpu::S_OK);
        EXPECT_EQ(tvmx::g_pacing.gpu_frame_time, 0.0f) << "present " << n;
    }
    EXPECT_TRUE(display.half);
    ASSERT_EQ(tvmx_present(device, 1), gpu::S_OK);
    EXPECT_GT(tvmx::g_pacing.gpu_frame_time, 0.0f);
    EXPECT_FALSE(display.half);
    EXPECT_GT(device->cpu_frame_time, 0.0f);
}

TEST_F(device_fixture, RemovedDeviceEndsTheWaitAndTheMeasurement) {
    ASSERT_EQ(create(), gpu::S_OK);
    gpu::recording::query_script script;
    script.polls_before_data = 3;
    gpu::recording::script_queries(tvmx::g_device, script);
    EXPECT_EQ(tvmx_wait_gpu_idle(device), gpu::S_OK);  // polls through "not yet"

    display.fps_mode = 2;
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(tvmx_present(device, 1), gpu::S_OK);
    }
    gpu::recording::remove_device(tvmx::g_device, gpu::DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(tvmx_wait_gpu_idle(device), gpu::DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(tvmx_present(device, 1), gpu::DXGI_ERROR_DEVICE_REMOVED);
    EXPECT_EQ(tvmx::g_pacing.gpu_frame_time, 0.0f);
}

}  // namespace
}  // namespace tvmx_test
