// The 2D layer's tests: a fresh pooled render context with its own packet
// arena, the global sprite batch and the 2D renderer. What sprites queue is
// read back from the batch's record bytes, what they draw at once from the
// context's packets.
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
#include "tests/engine/gs/gs_pooled_context_fixture.h"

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

class ui_2d : public gs_test::pooled_context_fixture {
protected:
    void SetUp() override {
        pooled_context_fixture::SetUp();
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
        pooled_context_fixture::TearDown();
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
        for (const vmk::cpacket_draw_up* q : quads()) {
            const vertex* v = vertices<vertex>(q);
            out.emplace_back(v, v + q->vertex_count);
        }
        return out;
    }

    CRenderer2D* renderer = nullptr;

private:
    vmk::gs_system_programs programs_;
};

}  // namespace ui_test
