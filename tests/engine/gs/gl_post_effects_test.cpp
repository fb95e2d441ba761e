// The post-effect passes on the OpenGL backend with the packed system
// programs: a flat image stays flat through sharpening and upscaling,
// ambient occlusion over a synthetic depth leaves a flat plane's picture as
// it was and darkens the picture beside a step, and its depth preparation
// writes the half-size depths, their levels and the normals the scene
// implies (skipped where no OpenGL 4.5 core context can be made).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/fast_math.h"
#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_draw_targets.h"
#include "engine/gs/gs_post_effects.h"
#include "engine/gs/gs_post_programs.h"
#include "engine/gs/gs_raster_state.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_states.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/gs_target_textures.h"
#include "engine/gs/gs_texture.h"
#include "engine/tvmx/device.h"
#include "platform/gpu/gl_backend.h"
#include "tests/engine/gs/gl_core_start.h"
#include "tests/engine/gs/gs_fixture.h"

namespace gs_test {
namespace {

namespace gpu = platform::gpu;

// The render-texture layer's own lookup when one is installed (it knows the
// render-target views the quad passes draw into), else the bare resource.
gs_target_texture_lookup g_installed_lookup = nullptr;

bool look_up(u32 handle, gs_subresource sub, gs_target_texture& out) {
    if (g_installed_lookup != nullptr && g_installed_lookup(handle, sub, out)) {
        return true;
    }
    const cgs_texture* t = gs_texture_object(handle);
    if (t == nullptr) {
        return false;
    }
    out.resource = t->device.resource;
    return true;
}

constexpr u32 k_flat = 0xFF4080C0;  // bytes C0 80 40 FF

class gl_post : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gl_core_start()) {
            return;
        }
        running_ = true;
        // The quad passes draw through the geometry ring.
        gl_context_start(context_);
        if (HasFatalFailure()) {
            return;
        }
        previous_lookup_ = gs_set_target_texture_lookup(look_up);
        g_installed_lookup = previous_lookup_;
        previous_source_ = gs_set_system_shader_source(gs_packed_system_source());
        gs_load_system_shaders();
    }
    void TearDown() override {
        if (!running_) {
            return;
        }
        gs_post_shutdown();
        gs_release_system_shaders();
        gs_set_system_shader_source(previous_source_);
        gs_set_target_texture_lookup(previous_lookup_);
        gs_set_post_settings({});
        gl_context_stop(context_);
        gs_core_stop();
        system_shutdown();
    }

    static gpu::ID3D11DeviceContext* context() { return g_render_system->immediate->context; }

    void fill(u32 handle, u32 colour) {
        const cgs_texture* t = gs_texture_object(handle);
        ASSERT_NE(t, nullptr);
        const std::vector<u32> texels(std::size_t{t->width()} * t->height(), colour);
        context()->UpdateSubresource(t->device.resource, 0, nullptr, texels.data(), t->width() * 4,
                                     0);
    }

    // A staging texture holding level `level` of `t` (`w` x `h` texels of
    // `format`), mapped for reading into `m`; null when it cannot be read.
    gpu::com_ptr<gpu::ID3D11Texture2D> read_level(const cgs_texture& t, u32 level,
                                                  gpu::DXGI_FORMAT format, u32 w, u32 h,
                                                  gpu::D3D11_MAPPED_SUBRESOURCE& m) {
        gpu::D3D11_TEXTURE2D_DESC d{
            w, h, 1, 1, format, {1, 0}, gpu::D3D11_USAGE_STAGING, 0, gpu::D3D11_CPU_ACCESS_READ, 0};
        gpu::com_ptr<gpu::ID3D11Texture2D> staging;
        EXPECT_EQ(g_render_system->device->CreateTexture2D(&d, nullptr, staging.put()), gpu::S_OK);
        context()->CopySubresourceRegion(staging.get(), 0, 0, 0, 0, t.device.resource, level,
                                         nullptr);
        if (context()->Map(staging.get(), 0, gpu::D3D11_MAP_READ, 0, &m) != gpu::S_OK) {
            return {};
        }
        return staging;
    }

    // Every texel of a one-level four-byte texture.
    std::vector<u32> texels(u32 handle) {
        const cgs_texture* t = gs_texture_object(handle);
        if (t == nullptr) {
            return {};
        }
        gpu::D3D11_MAPPED_SUBRESOURCE m{};
        const auto staging =
            read_level(*t, 0, gpu::DXGI_FORMAT_B8G8R8A8_UNORM, t->width(), t->height(), m);
        std::vector<u32> out(std::size_t{t->width()} * t->height());
        if (staging) {
            for (u32 y = 0; y < t->height(); ++y) {
                std::memcpy(out.data() + std::size_t{y} * t->width(),
                            static_cast<const u8*>(m.pData) + std::size_t{y} * m.RowPitch,
                            t->width() * 4);
            }
            context()->Unmap(staging.get(), 0);
        }
        return out;
    }

    // One level of a one-channel 16-bit float texture, as floats.
    std::vector<float> half_texels(u32 handle, u32 level) {
        const cgs_texture* t = gs_texture_object(handle);
        if (t == nullptr) {
            return {};
        }
        const u32 w = std::max(t->width() >> level, 1u);
        const u32 h = std::max(t->height() >> level, 1u);
        gpu::D3D11_MAPPED_SUBRESOURCE m{};
        const auto staging = read_level(*t, level, gpu::DXGI_FORMAT_R16_FLOAT, w, h, m);
        std::vector<float> out(std::size_t{w} * h);
        if (staging) {
            for (u32 y = 0; y < h; ++y) {
                const auto* row = static_cast<const u8*>(m.pData) + std::size_t{y} * m.RowPitch;
                for (u32 x = 0; x < w; ++x) {
                    u16 v;
                    std::memcpy(&v, row + x * 2, 2);
                    out[std::size_t{y} * w + x] = half_to_float(v);
                }
            }
            context()->Unmap(staging.get(), 0);
        }
        return out;
    }

    static bool near(u32 a, u32 b) {
        for (u32 shift = 0; shift < 32; shift += 8) {
            const int d =
                static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
            if (d < -1 || d > 1) {
                return false;
            }
        }
        return true;
    }

private:
    bool running_ = false;
    gl_context_state context_;
    gs_target_texture_lookup previous_lookup_ = nullptr;
    gs_system_shader_source previous_source_;
};

struct flat_case {
    const char* name;
    s32 cas_type;
    s32 render_scale;
};

TEST_F(gl_post, sharpening_leaves_a_flat_image_flat) {
    const flat_case cases[] = {{"sharpen only", 0, 100}, {"upscale from half", 1, 50}};
    for (const flat_case& c : cases) {
        SCOPED_TRACE(c.name);
        gs_post_settings s;
        s.render_width = 800;
        s.render_height = 600;
        s.cas_type = c.cas_type;
        s.render_scale = c.render_scale;
        gs_set_post_settings(s);
        gs_create_frame_targets();
        const cgs_post_state& p = gs_post_state();
        ASSERT_TRUE(p.cas_available);
        fill(p.scaled_frame, k_flat);
        fill(p.final_image, 0);
        const bool upscale = c.render_scale < 100;
        // The upscaled image goes back into a full-size texture of its format.
        const u32 back =
            gs_texture_create_cached(k_texkind_2d, 800, 600, 0, 1, k_format_scaled_frame,
                                     k_usage_post_target, HashedName{}, 0, nullptr, false, "back");
        cpacket_cmd_fidelity_fx_execute fx;
        fx.constants = p.cas[0].constants;
        fx.source = p.scaled_frame;
        fx.copy_back = back;
        fx.output = p.cas[0].output;
        fx.scale = p.scale;
        fx.percent = static_cast<u32>(c.render_scale);
        fx.upscale = upscale ? 1 : 0;
        fx.execute(*g_render_system->immediate);
        const std::vector<u32> image = texels(upscale ? back : p.scaled_frame);
        ASSERT_FALSE(image.empty());
        u32 off = 0;
        for (u32 v : image) {
            off += near(v, k_flat) ? 0 : 1;
        }
        EXPECT_EQ(off, 0u) << "first texel " << std::hex << image[0];
        gs_texture_release_handle(back);
        gs_post_shutdown();
    }
}

// Depth of view distance z under a row-major perspective projection with a
// 60 degree vertical field, aspect 4:3, near 0.1 and far 100.
struct ao_camera {
    float projection[16] = {};
    ao_camera() {
        const float t = std::tan(3.14159265f / 6.0f);
        const float n = 0.1f, f = 100.0f;
        projection[0] = 1.0f / (t * 800.0f / 600.0f);
        projection[5] = 1.0f / t;
        projection[10] = f / (f - n);
        projection[11] = 1.0f;
        projection[14] = -n * f / (f - n);
    }
    float depth(float z) const { return projection[10] + projection[14] / z; }
    // The view-space direction (z = 1) through the centre of pixel (x, y)
    // of an 800 x 600 picture.
    void ray(u32 x, u32 y, float (&out)[3]) const {
        out[0] = ((static_cast<float>(x) + 0.5f) / 400.0f - 1.0f) / projection[0];
        out[1] = (1.0f - (static_cast<float>(y) + 0.5f) / 300.0f) / projection[5];
        out[2] = 1.0f;
    }
};

// The frame targets of an 800 x 600 frame and a texture for its scene depth
// (0 when it cannot be made).
u32 make_ao_frame() {
    gs_post_settings s;
    s.render_width = 800;
    s.render_height = 600;
    gs_set_post_settings(s);
    gs_create_frame_targets();
    return gs_texture_create_cached(k_texkind_2d, 800, 600, 0, 1,
                                    gs_format_from_dxgi(gpu::DXGI_FORMAT_R32_FLOAT),
                                    k_usage_post_target, HashedName{}, 0, nullptr, false, "depth");
}

// The depth the projection gives view z `z(x, y)` at each pixel, into `depth`.
template <typename Z>
void put_view_depths(u32 depth, const ao_camera& camera, Z z) {
    std::vector<float> depths(800 * 600);
    for (u32 y = 0; y < 600; ++y) {
        for (u32 x = 0; x < 800; ++x) {
            depths[y * 800 + x] = camera.depth(z(x, y));
        }
    }
    g_render_system->immediate->context->UpdateSubresource(
        gs_texture_object(depth)->device.resource, 0, nullptr, depths.data(), 800 * 4, 0);
}

TEST_F(gl_post, ambient_occlusion_darkens_beside_a_step_only) {
    const u32 depth = make_ao_frame();
    ASSERT_NE(depth, 0u);
    const cgs_post_state& p = gs_post_state();
    ASSERT_TRUE(p.ao_available);
    ASSERT_NE(p.ao[0].work[0], 0u);
    ASSERT_NE(p.aa_copy, 0u);
    const ao_camera camera;
    const float near_z = 4.7f, far_z = 5.0f;
    struct ao_case {
        const char* name;
        bool step;      // left half nearer than the right half
        bool prepared;  // the depth preparation runs and the estimate reads its normals
    };
    const ao_case cases[] = {{"flat plane", false, false},
                             {"step", true, false},
                             {"flat plane, prepared normals", false, true},
                             {"step, prepared normals", true, true}};
    for (const ao_case& c : cases) {
        SCOPED_TRACE(c.name);
        put_view_depths(depth, camera,
                        [&](u32 x, u32) { return c.step && x < 400 ? near_z : far_z; });
        fill(p.scaled_frame, k_flat);
        fill(p.aa_copy, 0);
        cpacket_cmd_assao_execute ao;
        ao.textures[k_ao_depth] = depth;
        ao.textures[k_ao_picture] = p.scaled_frame;
        ao.textures[k_ao_target] = p.aa_copy;
        ao.textures[k_ao_work_a] = p.ao[0].work[0];
        ao.textures[k_ao_work_b] = p.ao[0].work[1];
        if (c.prepared) {
            ao.textures[k_ao_normals] = p.ao[0].normals;
            std::memcpy(ao.half_depths, p.ao[0].half_depths, sizeof ao.half_depths);
        }
        std::memcpy(ao.projection, camera.projection, sizeof ao.projection);
        ao.execute(*g_render_system->immediate);
        const std::vector<u32> image = texels(p.aa_copy);
        ASSERT_EQ(image.size(), 800u * 600u);
        const auto blue = [&](u32 x, u32 y) { return image[y * 800 + x] & 0xFF; };
        u32 brighter = 0, changed = 0;
        for (u32 v : image) {
            brighter += (v & 0xFF) > (k_flat & 0xFF) + 1 ? 1 : 0;
            changed += near(v, k_flat) ? 0 : 1;
        }
        EXPECT_EQ(brighter, 0u) << "occlusion only darkens";
        if (!c.step) {
            EXPECT_EQ(changed, 0u) << "first texel " << std::hex << image[0];
            continue;
        }
        // The far side just past the step is overlooked by the near side;
        // the near side and anything well past the radius stay open.
        const u32 open = k_flat & 0xFF;
        for (u32 y : {150u, 300u, 450u}) {
            EXPECT_LT(blue(404, y), open * 9 / 10) << "row " << y;
            EXPECT_NEAR(static_cast<int>(blue(10, y)), static_cast<int>(open), 1) << "row " << y;
            EXPECT_NEAR(static_cast<int>(blue(790, y)), static_cast<int>(open), 1) << "row " << y;
            EXPECT_NEAR(static_cast<int>(blue(380, y)), static_cast<int>(open), 1) << "row " << y;
        }
    }
    gs_texture_release_handle(depth);
}

// A tilted plane through (0, 0, 5) with this normal (facing the viewer).
constexpr float k_tilt[3] = {0.3f, 0.2f, -1.0f};

float tilted_z(const ao_camera& camera, u32 x, u32 y) {
    float d[3];
    camera.ray(x, y, d);
    return 5.0f * k_tilt[2] / (k_tilt[0] * d[0] + k_tilt[1] * d[1] + k_tilt[2] * d[2]);
}

struct prep_case {
    const char* name;
    float (*z)(const ao_camera&, u32 x, u32 y);  // view z of a full-size pixel
    bool tilted;                                 // the normals are the plane's, else (0, 0, -1)
    bool check_normals;
};

// One level of the half-size depths from the level above, as the preparation
// is meant to make it: the mean of the 2 x 2 texels (clamped at the far
// edges) within `radius` of the farthest of them.
std::vector<float> reduce_level(const std::vector<float>& above, u32 w, u32 h, float radius) {
    const u32 nw = std::max(w / 2, 1u), nh = std::max(h / 2, 1u);
    std::vector<float> out(std::size_t{nw} * nh);
    for (u32 y = 0; y < nh; ++y) {
        for (u32 x = 0; x < nw; ++x) {
            float z[4];
            for (u32 k = 0; k < 4; ++k) {
                const u32 sx = std::min(2 * x + (k & 1), w - 1);
                const u32 sy = std::min(2 * y + (k >> 1), h - 1);
                z[k] = above[std::size_t{sy} * w + sx];
            }
            const float far_z = *std::max_element(z, z + 4);
            float sum = 0.0f, n = 0.0f;
            for (float v : z) {
                if (v >= far_z - radius) {
                    sum += v;
                    n += 1.0f;
                }
            }
            out[std::size_t{y} * nw + x] = sum / n;
        }
    }
    return out;
}

TEST_F(gl_post, depth_preparation_writes_half_depths_levels_and_normals) {
    const u32 depth = make_ao_frame();
    ASSERT_NE(depth, 0u);
    const cgs_post_state& p = gs_post_state();
    ASSERT_TRUE(p.ao_available);
    ASSERT_NE(p.ao[0].normals, 0u);
    const ao_camera camera;
    g_render_system->ao_quality = 2;  // levels 1-3 are made above quality 1
    const float radius = g_render_system->ao_settings[0];
    const prep_case cases[] = {
        {"each texel of a 2 x 2 block its own depth",
         [](const ao_camera&, u32 x, u32 y) { return 5.0f + 0.5f * (x & 1) + 1.0f * (y & 1); },
         false, false},
        {"a step past the radius at an odd column",
         [](const ao_camera&, u32 x, u32) { return x < 401 ? 3.0f : 5.0f; }, false, true},
        {"a tilted plane", tilted_z, true, true},
    };
    float plane[3];
    const float length = std::sqrt(k_tilt[0] * k_tilt[0] + k_tilt[1] * k_tilt[1] + 1.0f);
    for (u32 i = 0; i < 3; ++i) {
        plane[i] = k_tilt[i] / length;
    }
    for (const prep_case& c : cases) {
        SCOPED_TRACE(c.name);
        put_view_depths(depth, camera, [&](u32 x, u32 y) { return c.z(camera, x, y); });
        cpacket_cmd_assao_execute ao;
        ao.textures[k_ao_depth] = depth;
        ao.textures[k_ao_work_a] = p.ao[0].work[0];
        ao.textures[k_ao_work_b] = p.ao[0].work[1];
        ao.textures[k_ao_normals] = p.ao[0].normals;
        std::memcpy(ao.half_depths, p.ao[0].half_depths, sizeof ao.half_depths);
        std::memcpy(ao.projection, camera.projection, sizeof ao.projection);
        ao.execute(*g_render_system->immediate);
        // Texture i holds texel (i & 1, i >> 1) of each 2 x 2 block, then
        // three levels each reduced from the one above.
        for (u32 i = 0; i < 4; ++i) {
            u32 w = 400, h = 300;
            std::vector<float> expected(std::size_t{w} * h);
            for (u32 y = 0; y < h; ++y) {
                for (u32 x = 0; x < w; ++x) {
                    expected[y * w + x] = c.z(camera, 2 * x + (i & 1), 2 * y + (i >> 1));
                }
            }
            for (u32 level = 0; level < 4; ++level) {
                if (level != 0) {
                    expected = reduce_level(expected, w, h, radius);
                    w = std::max(w / 2, 1u);
                    h = std::max(h / 2, 1u);
                }
                const std::vector<float> got = half_texels(p.ao[0].half_depths[i], level);
                ASSERT_EQ(got.size(), expected.size()) << "texture " << i << " level " << level;
                for (std::size_t k = 0; k < got.size(); ++k) {
                    // 16-bit floats hold 3 decimal digits.
                    if (std::fabs(got[k] - expected[k]) > 0.01f) {
                        ADD_FAILURE()
                            << "texture " << i << " level " << level << " texel (" << k % w << ", "
                            << k / w << "): " << got[k] << " for " << expected[k];
                        break;
                    }
                }
            }
        }
        if (!c.check_normals) {
            continue;
        }
        const std::vector<u32> normals = texels(p.ao[0].normals);
        ASSERT_EQ(normals.size(), 800u * 600u);
        const float n[3] = {c.tilted ? plane[0] : 0.0f, c.tilted ? plane[1] : 0.0f,
                            c.tilted ? plane[2] : -1.0f};
        for (u32 k = 0; k < normals.size(); ++k) {
            // Written as 0.5 + 0.5 n, x in red, y in green, z in blue.
            const u32 v = normals[k];
            const float got[3] = {static_cast<float>((v >> 16) & 0xFF) / 255.0f,
                                  static_cast<float>((v >> 8) & 0xFF) / 255.0f,
                                  static_cast<float>(v & 0xFF) / 255.0f};
            bool ok = true;
            for (u32 a = 0; a < 3; ++a) {
                ok = ok && std::fabs(got[a] - (0.5f + 0.5f * n[a])) <= 2.0f / 255.0f;
            }
            if (!ok) {
                ADD_FAILURE() << "normal at (" << k % 800 << ", " << k / 800 << "): " << std::hex
                              << v;
                break;
            }
        }
    }
    gs_texture_release_handle(depth);
}

}  // namespace
}  // namespace gs_test
