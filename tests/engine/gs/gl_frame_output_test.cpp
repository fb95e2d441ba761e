// What the window shows on the OpenGL backend: the graphics service started
// as the program starts it, frames handed off, the back buffer read back
// (skipped where no OpenGL 4.5 core context can be made). Expected pixels are
// computed from the pictures the tests put in and the text queued over them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/system.h"
#include "engine/gs/gs_debug_overlay.h"
#include "engine/gs/gs_post_effects.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/render_core.h"
#include "engine/gs/render_service.h"
#include "platform/gpu/gl_backend.h"
#include "platform/window/window.h"

namespace {

using namespace vmk;
namespace gpu = platform::gpu;
namespace win = platform::window;

constexpr u32 k_width = 800;
constexpr u32 k_height = 600;

class gl_frame_output : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
        if (!gpu::gl_available()) {
            GTEST_SKIP() << "no OpenGL 4.5 core context through EGL here";
        }
        ASSERT_GE(system_init(nullptr), 0);
        win::set_backend(nullptr);
        win::null_reset();
        window_ = win::create_main({"test", k_width, k_height, false});
        gs_post_settings settings;
        settings.render_width = k_width;
        settings.render_height = k_height;
        gs_set_post_settings(settings);
        gs_set_threaded(true);
        gs_start_record record;
        record.width = k_width;
        record.height = k_height;
        record.window = static_cast<u64>(window_);
        gpu::set_backend(gpu::backend_kind::gl);
        const result started = service_.start_threads(record);
        gpu::set_backend(gpu::backend_kind::recording);
        ASSERT_EQ(started, k_ok);
        running_ = true;
    }
    void TearDown() override {
        if (running_) {
            service_.stop_threads();
        }
        if (window_ != win::k_no_window) {
            win::destroy(window_);
            system_shutdown();
        }
        gs_set_post_settings({});
    }

    void frame() {
        service_.sync_render();
        service_.terminate_packets();
        service_.wait_render(true);
        service_.frame_submit(0);
        service_.wait_render(true);
    }

    static gpu::ID3D11DeviceContext* immediate() { return g_render_system->immediate->context; }

    static void fill(u32 handle, const std::vector<u32>& texels) {
        const cgs_texture* t = gs_texture_object(handle);
        ASSERT_NE(t, nullptr);
        immediate()->UpdateSubresource(t->device.resource, 0, nullptr, texels.data(),
                                       t->width() * 4, 0);
    }

    // The back buffer's pixels as R8G8B8A8 words, through a staging copy on
    // the idle render side.
    static std::vector<u32> back_buffer(u32* width, u32* height) {
        gpu::ID3D11Device* device = g_render_system->device;
        gpu::com_ptr<gpu::ID3D11Texture2D> back;
        if (gs_context()->device.swap_chain->GetBuffer(0, gpu::IID_ID3D11Texture2D,
                                                       reinterpret_cast<void**>(back.put())) < 0) {
            return {};
        }
        gpu::D3D11_TEXTURE2D_DESC d;
        back->GetDesc(&d);
        *width = d.Width;
        *height = d.Height;
        d.Usage = gpu::D3D11_USAGE_STAGING;
        d.BindFlags = 0;
        d.CPUAccessFlags = gpu::D3D11_CPU_ACCESS_READ;
        d.MiscFlags = 0;
        gpu::com_ptr<gpu::ID3D11Texture2D> staging;
        if (device->CreateTexture2D(&d, nullptr, staging.put()) < 0) {
            return {};
        }
        immediate()->CopyResource(staging.get(), back.get());
        gpu::D3D11_MAPPED_SUBRESOURCE m{};
        std::vector<u32> out(std::size_t{d.Width} * d.Height);
        if (immediate()->Map(staging.get(), 0, gpu::D3D11_MAP_READ, 0, &m) < 0) {
            return {};
        }
        for (u32 y = 0; y < d.Height; ++y) {
            std::memcpy(out.data() + std::size_t{y} * d.Width,
                        static_cast<const u8*>(m.pData) + std::size_t{y} * m.RowPitch, d.Width * 4);
        }
        immediate()->Unmap(staging.get(), 0);
        if (d.Format == gpu::DXGI_FORMAT_B8G8R8A8_UNORM) {
            for (u32& v : out) {
                v = (v & 0xFF00FF00u) | (v >> 16 & 0xFF) | (v & 0xFF) << 16;
            }
        }
        return out;
    }

    // One frame handed off, then the back buffer it left (empty when it
    // cannot be read).
    std::vector<u32> shown_frame(u32* width, u32* height) {
        frame();
        std::vector<u32> shown = back_buffer(width, height);
        if (shown.size() != std::size_t{*width} * *height) {
            shown.clear();
        }
        return shown;
    }

    gs_render_service service_;
    win::handle window_ = win::k_no_window;
    bool running_ = false;
};

// A picture whose every texel differs from its neighbours: R the column's
// low byte, G the row's, B the high bits of both.
u32 pattern(u32 x, u32 y) {
    return 0xFF000000u | (x & 0xFF) | (y & 0xFF) << 8 | ((x >> 8) | (y >> 8) << 4) << 16;
}

// The back buffer's pixels farther than `slack` in any byte from
// expected(x, y): empty when all are near, else where the first is and what
// it shows and should.
template <typename Expected>
std::string off_pixels(const std::vector<u32>& shown, u32 w, u32 h, int slack, Expected expected) {
    u32 off = 0;
    std::string first;
    for (u32 y = 0; y < h; ++y) {
        for (u32 x = 0; x < w; ++x) {
            const u32 a = shown[std::size_t{y} * w + x];
            const u32 b = expected(x, y);
            bool near = true;
            for (u32 shift = 0; shift < 32; shift += 8) {
                const int d =
                    static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
                near = near && d >= -slack && d <= slack;
            }
            if (!near && off++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "first at (%u, %u): %08x for %08x", x, y, a, b);
                first = text;
            }
        }
    }
    return off == 0 ? std::string{} : std::to_string(off) + " off, " + first;
}

TEST_F(gl_frame_output, the_back_buffer_shows_the_final_image_texel_for_texel) {
    // Without the passes the final image keeps what is put in it.
    gs_post_settings settings = gs_post_settings_current();
    settings.frame_passes = false;
    gs_set_post_settings(settings);
    const u32 image = gs_post_state().final_image;
    ASSERT_NE(image, 0u);
    ASSERT_EQ(gs_final_image(), static_cast<s32>(image) - 1);
    std::vector<u32> texels(std::size_t{k_width} * k_height);
    for (u32 y = 0; y < k_height; ++y) {
        for (u32 x = 0; x < k_width; ++x) {
            texels[std::size_t{y} * k_width + x] = pattern(x, y);
        }
    }
    fill(image, texels);

    // The picture is scaled to the back buffer: pixel centre (x + 0.5) / W'
    // picks texel floor((x + 0.5) · W / W'), never on a texel's edge for these
    // sizes.
    u32 w = 0;
    u32 h = 0;
    const std::vector<u32> shown = shown_frame(&w, &h);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(off_pixels(shown, w, h, 0,
                         [&](u32 x, u32 y) {
                             return pattern(
                                 static_cast<u32>((2 * x + 1) * std::size_t{k_width} / (2 * w)),
                                 static_cast<u32>((2 * y + 1) * std::size_t{k_height} / (2 * h)));
                         }),
              "");
}

struct pass_case {
    const char* name;
    s32 anti_aliasing_type;
    s32 cas_type;
    s32 render_scale;
};

// The frame's passes take the scaled frame to the window: a flat picture
// stays flat through each anti-aliasing and sharpening choice, and replaces
// whatever the final image held.
TEST_F(gl_frame_output, the_passes_bring_the_scaled_frame_to_the_window) {
    const pass_case cases[] = {{"no passes chosen", 0, 0, 100},
                               {"pixel anti-aliasing and sharpening", 1, 0, 100},
                               {"compute anti-aliasing and sharpening", 2, 0, 100},
                               {"pixel anti-aliasing and upscaling from half", 1, 1, 50}};
    constexpr u32 k_flat = 0xFF4080C0;  // R C0, G 80, B 40 as R8G8B8A8
    for (const pass_case& c : cases) {
        SCOPED_TRACE(c.name);
        gs_post_settings settings = gs_post_settings_current();
        settings.anti_aliasing_type = c.anti_aliasing_type;
        settings.cas_type = c.cas_type;
        settings.render_scale = c.render_scale;
        gs_set_post_settings(settings);
        gs_create_frame_targets();
        const cgs_post_state& p = gs_post_state();
        ASSERT_TRUE(p.cas_available);
        const cgs_texture* scaled = gs_texture_object(p.scaled_frame);
        ASSERT_NE(scaled, nullptr);
        // The scaled frame holds B8G8R8A8 texels.
        const u32 bgra = (k_flat & 0xFF00FF00u) | (k_flat >> 16 & 0xFF) | (k_flat & 0xFF) << 16;
        fill(p.scaled_frame,
             std::vector<u32>(std::size_t{scaled->width()} * scaled->height(), bgra));
        fill(p.final_image, std::vector<u32>(std::size_t{k_width} * k_height, 0xFF0000FFu));
        u32 w = 0;
        u32 h = 0;
        const std::vector<u32> shown = shown_frame(&w, &h);
        ASSERT_FALSE(shown.empty());
        EXPECT_EQ(off_pixels(shown, w, h, 1, [](u32, u32) { return k_flat; }), "");
    }
}

// Queued debug text lands over the final image in the window, glyph for
// glyph: each pixel of a character's cell whose font texel is set takes the
// text colour, every other pixel keeps the picture's colour. The font's
// 8 x 8 cells hold 5 x 7 glyphs one column in from the left; drawn 12
// pixels high, pixel centre (x + 0.5, y + 0.5) of a cell reads texel
// floor((x + 0.5) · 8 / 12).
TEST_F(gl_frame_output, queued_debug_text_draws_over_the_window) {
    gs_post_settings settings = gs_post_settings_current();
    settings.frame_passes = false;
    gs_set_post_settings(settings);
    constexpr u32 k_picture = 0xFF402010;  // R 10, G 20, B 40
    constexpr u32 k_text = 0xFFFFFFFF;     // the queue's colour
    fill(gs_post_state().final_image, std::vector<u32>(std::size_t{k_width} * k_height, k_picture));
    // Two characters on the first line (the second past a point of four
    // codes), one on the next line, 13 pixels lower.
    constexpr float k_x = 100.0f, k_y = 50.0f, k_size = 12.0f;
    gs_debug_overlay_print(k_x, k_y, "#   #\n #");
    struct cell {
        u32 column, line;
    };
    const cell cells[] = {{0, 0}, {4, 0}, {1, 1}};
    const char* const glyph[7] = {".#.#.", "#####", ".#.#.", ".#.#.", "#####", ".#.#.", "....."};
    const auto expected = [&](u32 x, u32 y) {
        for (const cell& c : cells) {
            const float left = k_x + static_cast<float>(c.column) * k_size;
            const float top = k_y + static_cast<float>(c.line) * (k_size + 1.0f);
            const float px = static_cast<float>(x) + 0.5f - left;
            const float py = static_cast<float>(y) + 0.5f - top;
            if (px < 0.0f || py < 0.0f || px >= k_size || py >= k_size) {
                continue;
            }
            const int tx = static_cast<int>(px * 8.0f / k_size) - 1;
            const int ty = static_cast<int>(py * 8.0f / k_size);
            return tx >= 0 && tx < 5 && ty < 7 && glyph[ty][tx] == '#' ? k_text : k_picture;
        }
        return k_picture;
    };
    u32 w = 0;
    u32 h = 0;
    const std::vector<u32> shown = shown_frame(&w, &h);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(off_pixels(shown, w, h, 1, expected), "");
}

}  // namespace
