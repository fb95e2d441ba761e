// A frame of the sprite batch: 2,560 sprites over four textures and mixed
// priorities added, sorted by key and recorded as quad lists on a render
// context, against the least any batch must do with the same sprites: a
// std::stable_sort of their keys and the writes of their vertices.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/gs/gs_sprite.h"
#include "engine/gs/render_core.h"

namespace {

using namespace vmk;

constexpr u32 k_sprites = 2560;

struct vertex {
    float x, y, z;
    u32 colour;
    float u, v;
};

gs_sprite sprite_of(u32 i) {
    gs_sprite s;
    s.texture = 1 + (i * 7) % 4;
    s.width = 16.0f;
    s.height = 8.0f;
    s.u1 = 1.0f;
    s.v1 = 1.0f;
    return s;
}
u32 priority_of(u32 i) { return (i * 2654435761u) >> 28; }

// A pooled render context (the immediate primitives keep their pending
// block per pool slot) over the benchmark's own arena, restored afterwards.
struct context_setup {
    cgs_render_context* context = &g_render_contexts[1];
    std::vector<u8> arena = std::vector<u8>(4u << 20);
    cgs_render_context* previous = gs_current_context();
    u8* saved[5] = {context->arena_base, context->packet_chunk, context->write,
                    context->scratch_chunk, context->scratch};
    u32 saved_capacity[2] = {context->packet_capacity, context->scratch_capacity};

    context_setup() {
        cgs_render_context& c = *context;
        c.arena_base = arena.data();
        c.packet_chunk = arena.data();
        c.packet_capacity = 1u << 20;
        c.scratch_chunk = arena.data() + (1u << 20);
        c.scratch_capacity = 3u << 20;
        rewind();
        gs_set_current_context(context);
    }
    ~context_setup() {
        gs_set_current_context(previous);
        cgs_render_context& c = *context;
        c.arena_base = saved[0];
        c.packet_chunk = saved[1];
        c.write = saved[2];
        c.scratch_chunk = saved[3];
        c.scratch = saved[4];
        c.packet_capacity = saved_capacity[0];
        c.scratch_capacity = saved_capacity[1];
    }
    context_setup(const context_setup&) = delete;
    context_setup& operator=(const context_setup&) = delete;
    void rewind() {
        context->write = context->packet_chunk;
        context->scratch = context->scratch_chunk;
    }
};

void BM_SpriteBatchSubmit(benchmark::State& state) {
    context_setup setup;
    std::vector<u8> buffer(k_sprites * k_sprite_batch_entry_bytes);
    cgs_sprite_batch batch;
    batch.list.buffer = buffer.data();
    batch.list.capacity = static_cast<u32>(buffer.size());
    batch.list.batch = 1;
    for (auto _ : state) {
        setup.rewind();
        gs_sprite_list_reset(batch.list);
        for (u32 i = 0; i < k_sprites; ++i) {
            batch.add(0x00010000, sprite_of(i), gs_sprite_at(float(i % 1280), float(i / 4), i),
                      priority_of(i), 4);
        }
        batch.draw(k_sprite_draw_descending);
        benchmark::DoNotOptimize(setup.context->write);
    }
    state.SetItemsProcessed(state.iterations() * k_sprites);
}

void BM_SpriteBatchSubmit_Baseline(benchmark::State& state) {
    struct item {
        u64 key;
        u32 index;
    };
    std::vector<item> items(k_sprites);
    std::vector<vertex> out(4 * k_sprites);
    for (auto _ : state) {
        for (u32 i = 0; i < k_sprites; ++i) {
            items[i] = {u64{sprite_of(i).texture} | u64{1} << 16 | u64{priority_of(i)} << 48, i};
        }
        std::stable_sort(items.begin(), items.end(),
                         [](const item& a, const item& b) { return a.key > b.key; });
        vertex* v = out.data();
        for (const item& it : items) {
            const gs_sprite s = sprite_of(it.index);
            const float x0 = float(it.index % 1280) - s.width * 0.5f;
            const float y0 = float(it.index / 4) - s.height * 0.5f;
            const float x1 = x0 + s.width;
            const float y1 = y0 + s.height;
            *v++ = {x0, y0, 0.0f, it.index, s.u0, s.v0};
            *v++ = {x0, y1, 0.0f, it.index, s.u0, s.v1};
            *v++ = {x1, y1, 0.0f, it.index, s.u1, s.v1};
            *v++ = {x1, y0, 0.0f, it.index, s.u1, s.v0};
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_sprites);
}

BENCHMARK(BM_SpriteBatchSubmit);
BENCHMARK(BM_SpriteBatchSubmit_Baseline);

}  // namespace
