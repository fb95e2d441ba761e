// A pooled render context (the immediate primitives keep their pending block
// per pool slot), fresh for one test over an arena of its own and made
// current, the previous state restored afterwards; with the quad packets it
// recorded and their vertices.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/gs/gs_prim.h"
#include "engine/gs/packets.h"
#include "engine/gs/render_core.h"
#include "tests/engine/gs/gs_context_fixture.h"

namespace gs_test {

class pooled_context_fixture : public context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        previous_ = vmk::gs_current_context();
        context = &vmk::g_render_contexts[1];
        saved_ = {context->free_link,       context->arena_base,      context->packet_chunk,
                  context->write,           context->scratch_chunk,   context->scratch,
                  context->packet_capacity, context->scratch_capacity};
        renew(context);
        arena.assign(3u << 20, 0);
        vmk::u8* base =
            arena.data() + (64 - reinterpret_cast<std::uintptr_t>(arena.data()) % 64) % 64;
        vmk::cgs_render_context& c = *context;
        c.arena_base = base;
        c.write = c.packet_chunk = base;
        c.packet_capacity = 1u << 20;
        c.scratch = c.scratch_chunk = base + (1u << 20);
        c.scratch_capacity = 1u << 20;
        vmk::gs_set_current_context(context);
    }
    void TearDown() override {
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

    // The quad and primitive packets recorded on the context, in order.
    std::vector<vmk::cpacket_draw_up*> quads() const {
        std::vector<vmk::cpacket_draw_up*> out;
        for (vmk::u8* p = context->packet_chunk; p < context->write;) {
            auto* packet = reinterpret_cast<vmk::cpacket*>(p);
            if (auto* q = dynamic_cast<vmk::cpacket_draw_up*>(packet)) {
                out.push_back(q);
            }
            p += packet->next;
        }
        return out;
    }
    template <class V>
    const V* vertices(const vmk::cpacket_draw_up* q) const {
        return reinterpret_cast<const V*>(context->arena_base + q->vertex_offset);
    }

    vmk::cgs_render_context* context = nullptr;
    std::vector<vmk::u8> arena;

private:
    static void renew(vmk::cgs_render_context* c) {
        std::destroy_at(c);
        std::construct_at(c);
    }
    struct {
        vmk::u64 free_link;
        vmk::u8* arena_base;
        vmk::u8* packet_chunk;
        vmk::u8* write;
        vmk::u8* scratch_chunk;
        vmk::u8* scratch;
        vmk::u32 packet_capacity;
        vmk::u32 scratch_capacity;
    } saved_{};
    vmk::cgs_render_context* previous_ = nullptr;
};

}  // namespace gs_test
