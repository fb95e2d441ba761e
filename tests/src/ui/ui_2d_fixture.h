// A fresh render context made current with its own packet arena, the global
// sprite batch and the 2D renderer, for the 2D layer's tests: what sprites
// queue is read back from the batch's record bytes, what they draw at once
// from the context's packets.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_system_shaders.h"
#include "engine/gs/packets.h"
#include "engine/gs/render_core.h"
#include "src/ui/renderer_2d.h"
#include "tests/engine/gs/gs_context_fixture.h"

namespace ui_test {

using vmk::gs_corner;
using vmk::s32;
using vmk::u32;
using vmk::u64;
using vmk::u8;

// One queued batch record: its key, flags, uv and four corners.
struct record {
    u64 key = 0;
    u32 flags = 0;
    float uv[4] = {};
    gs_corner corners[4] = {};
    u32 priority() const { return static_cast<u32>(key >> 48); }
    s32 texture() const { return static_cast<s32>(key & 0xFFFF) - 1; }
    u32 program() const { return static_cast<u32>(key >> 16) & 0xFFFF; }
};

// Test programs: the default textured and untextured 2D pixel programs.
inline constexpr u32 k_textured_program = 0x00110000;
inline constexpr u32 k_colour_program = 0x00220000;

class ui_2d : public gs_test::context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        previous_ = vmk::gs_current_context();
        context = &vmk::g_render_contexts[1];
        saved_ = {context->free_link,       context->arena_base,      context->packet_chunk,
                  context->write,           context->scratch_chunk,   context->scratch,
                  context->packet_capacity, context->scratch_capacity};
        renew(context);
        arena_.assign(3u << 20, 0);
        u8* base = arena_.data() + (64 - reinterpret_cast<std::uintptr_t>(arena_.data()) % 64) % 64;
        vmk::cgs_render_context& c = *context;
        c.arena_base = base;
        c.write = c.packet_chunk = base;
        c.packet_capacity = 1u << 20;
        c.scratch = c.scratch_chunk = base + (1u << 20);
        c.scratch_capacity = 1u << 20;
        vmk::gs_set_current_context(context);
        programs_ = vmk::gs_system_program_words();
        vmk::gs_system_program_words().vertex[0] = 0x0007;
        vmk::gs_system_program_words().pixel[0] = k_textured_program;
        vmk::gs_system_program_words().pixel[1] = k_colour_program;
        ASSERT_TRUE(vmk::gs_sprite_batch_create(2560));
        renderer = CRenderer2D::Create();
    }
    void TearDown() override {
        CRenderer2D::Destroy();
        vmk::gs_sprite_batch_destroy();
        vmk::gs_system_program_words() = programs_;
        vmk::gs_set_current_context(previous_);
        renew(context);
        context->free_link = saved_.free_link;
        context->arena_base = saved_.arena_base;
        context->packet_chunk = saved_.packet_chunk;
        context->write = saved_.write;
        context->scratch_chunk = saved_.scratch_chunk;
        context->scratch = saved_.scratch;
        context->packet_capacity = saved_.packet_capacity;
        context->scratch_capacity = saved_.scratch_capacity;
        context_fixture::TearDown();
    }

public:
    // The batch's records in the order given (0 queued, 1 drawing order).
    static std::vector<record> batch(u32 sort = 0) {
        const vmk::gs_sprite_list& list = vmk::gs_sprite_batch()->list;
        std::vector<const u8*> at(list.count);
        at.resize(vmk::gs_sprite_entry_sort(list, at.data(), sort));
        std::vector<record> out;
        for (const u8* r : at) {
            record x;
            std::memcpy(&x.flags, r, 4);
            std::memcpy(&x.key, r + 8, 8);
            std::memcpy(x.uv, r + 16, 16);
            std::memcpy(x.corners, r + 32, (x.flags & 0x80) ? 48 : 24);
            out.push_back(x);
        }
        return out;
    }
    static void clear_batch() { vmk::gs_sprite_batch_reset(); }

protected:
    // Vertices {x, y, z, colour, u, v} of the quads drawn at once since the
    // packets were last cleared.
    struct vertex {
        float x, y, z;
        u32 colour;
        float u, v;
    };
    std::vector<std::vector<vertex>> drawn() const {
        std::vector<std::vector<vertex>> out;
        for (u8* p = context->packet_chunk; p < context->write;) {
            auto* packet = reinterpret_cast<vmk::cpacket*>(p);
            if (auto* q = dynamic_cast<vmk::cpacket_draw_up*>(packet); q != nullptr) {
                std::vector<vertex> v(q->vertex_count);
                std::memcpy(v.data(), context->arena_base + q->vertex_offset,
                            v.size() * sizeof(vertex));
                out.push_back(v);
            }
            if (packet->next == 0) {
                break;
            }
            p += packet->next;
        }
        return out;
    }

    vmk::cgs_render_context* context = nullptr;
    CRenderer2D* renderer = nullptr;

private:
    static void renew(vmk::cgs_render_context* c) {
        std::destroy_at(c);
        std::construct_at(c);
    }
    struct {
        u64 free_link;
        u8* arena_base;
        u8* packet_chunk;
        u8* write;
        u8* scratch_chunk;
        u8* scratch;
        u32 packet_capacity;
        u32 scratch_capacity;
    } saved_{};
    vmk::cgs_render_context* previous_ = nullptr;
    vmk::gs_system_programs programs_;
    std::vector<u8> arena_;
};

}  // namespace ui_test
