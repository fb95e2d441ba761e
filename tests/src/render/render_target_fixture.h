// The render core on the recording backend with the texture layer's target
// textures installed, for the render-target pool's tests: pool slots own real
// device textures, and the log lines written meanwhile are kept.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_render_texture.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_target_textures.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/packets.h"
#include "engine/tvmx/device.h"
#include "platform/debug_output/debug_output.h"
#include "src/render/render_target_pool.h"
#include "tests/engine/gs/gs_fixture.h"

namespace render_test {

using render::pool_sizes;

class RenderTargetPool : public gs_test::core_fixture {
protected:
    void SetUp() override {
        core_fixture::SetUp();
        vmk::gs_context_params params;
        params.release_thread = false;
        ASSERT_EQ(vmk::gs_context_start(params), vmk::k_ok);
        vmk::gs_texture_install_release();
        kept_device_ = tvmx::g_device;
        tvmx::g_device = vmk::g_render_system->device;
        vmk::gs_target_textures_install();
        previous_sink_ = platform::debug_output::set_sink(
            [](const char* text, void* self) { static_cast<RenderTargetPool*>(self)->log += text; },
            this);
    }
    void TearDown() override {
        platform::debug_output::set_sink(previous_sink_, nullptr);
        // Last references are released at the frame hand-off; a texture's
        // release may in turn release its depth.
        for (int i = 0; i < 3; ++i) {
            vmk::gs_release_list_swap();
            vmk::gs_process_release_queue();
        }
        vmk::gs_target_textures_uninstall();
        tvmx::g_device = kept_device_;
        vmk::gs_context_stop();
        core_fixture::TearDown();
    }
    static pool_sizes small() {
        pool_sizes s;
        s.render_width = 320;
        s.render_height = 180;
        s.display_width = 800;
        s.display_height = 600;
        s.shadow_width = 256;
        s.shadow_height = 128;
        return s;
    }

    std::string log;

private:
    platform::gpu::ID3D11Device* kept_device_ = nullptr;
    platform::debug_output::sink previous_sink_ = nullptr;
};

// What the main context recorded since `from`, one line per packet that
// binds, clears, places or draws ("draw" lines: vertex count, stride, then
// x y u v of each vertex).
class RenderTargetDraw : public RenderTargetPool {
protected:
    vmk::u8* mark() { return main().write; }
    std::vector<std::string> calls_since(const vmk::u8* from, bool viewports = false) {
        std::vector<std::string> out;
        char line[512];
        for (const vmk::u8* at = from; at < main().write;) {
            const auto* p = reinterpret_cast<const vmk::cpacket*>(at);
            if (p->next == 0) {
                break;
            }
            at += p->next;
            if (const auto* b = dynamic_cast<const vmk::cpacket_cmd_rt_bind_tex*>(p)) {
                std::snprintf(line, sizeof line, "bind %d", b->colour);
            } else if (const auto* s = dynamic_cast<const vmk::cpacket_cmd_rt_bind_set*>(p)) {
                std::string ids;
                for (vmk::u32 i = 0; i < s->count; ++i) {
                    ids += (i != 0 ? "," : "") + std::to_string(s->colours[i]);
                }
                std::snprintf(line, sizeof line, "bind %s", ids.c_str());
            } else if (dynamic_cast<const vmk::cpacket_cmd_rt_bind*>(p) != nullptr) {
                std::snprintf(line, sizeof line, "back buffer");
            } else if (const auto* c = dynamic_cast<const vmk::cpacket_cmd_clear*>(p)) {
                std::snprintf(line, sizeof line, "clear %u %08x", c->flags, c->colour);
            } else if (const auto* v = dynamic_cast<const vmk::cpacket_cmd_set_viewport*>(p);
                       v != nullptr && viewports) {
                std::snprintf(line, sizeof line, "viewport %g %g %g %g", v->viewport.x,
                              v->viewport.y, v->viewport.width, v->viewport.height);
            } else if (const auto* d = dynamic_cast<const vmk::cpacket_draw_up*>(p)) {
                std::string text =
                    "draw " + std::to_string(d->vertex_count) + " " + std::to_string(d->stride);
                const vmk::u8* bytes = vmk::g_render_system->arena + d->vertex_offset;
                for (vmk::u32 i = 0; i < d->vertex_count; ++i) {
                    float f[6];
                    std::memcpy(f, bytes + i * d->stride, d->stride);
                    const vmk::u32 uv = d->stride == 24 ? 4 : 3;
                    std::snprintf(line, sizeof line, " (%g %g %g %g)", f[0], f[1], f[uv],
                                  f[uv + 1]);
                    text += line;
                }
                out.push_back(text);
                continue;
            } else {
                continue;
            }
            out.emplace_back(line);
        }
        return out;
    }
    static std::string bind_line(std::initializer_list<vmk::s32> ids) {
        std::string s = "bind ";
        bool first = true;
        for (vmk::s32 id : ids) {
            s += (first ? "" : ",") + std::to_string(id);
            first = false;
        }
        return s;
    }
};

}  // namespace render_test
