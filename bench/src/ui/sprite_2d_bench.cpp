// 1,000 UI sprites queued in the global sprite batch through CSprite2D::Draw
// (layout, anchor, corner colours, registered texture lookup, key and
// record append), against the least a batch append must do for the same
// quads: a copy of each quad's finished record (32-byte header and four
// 12-byte corners) into the batch buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/gs/gs_sprite.h"
#include "engine/gs/gs_system.h"
#include "src/ui/sprite_2d.h"

namespace {

using namespace vmk;

constexpr u32 k_sprites = 1000;
constexpr u32 k_record_bytes = 32 + 4 * 12;

// A graphics context of its own, the global batch and the 2D renderer with
// a few registered textures, for the length of one benchmark.
struct batch_setup {
    std::unique_ptr<cgs_system> system = std::make_unique<cgs_system>();
    cgs_system* previous = g_cgs_system.exchange(system.get());
    batch_setup() {
        gs_sprite_batch_create(k_sprites + 16);
        CRenderer2D* r = CRenderer2D::Create();
        for (s32 id = 0; id < 8; ++id) {
            r->RegisterTexture(20 + id, 0, 100 + id);
        }
    }
    ~batch_setup() {
        CRenderer2D::Destroy();
        gs_sprite_batch_destroy();
        g_cgs_system.store(previous);
    }
    batch_setup(const batch_setup&) = delete;
    batch_setup& operator=(const batch_setup&) = delete;
};

// HUD-like sprites: assorted anchors, sizes, textures and tints; one in
// eight turned.
std::vector<CSprite2D> make_sprites() {
    std::vector<CSprite2D> sprites(k_sprites);
    for (u32 i = 0; i < k_sprites; ++i) {
        CSprite2D& s = sprites[i];
        s.SetPosition(static_cast<float>(i % 1280), static_cast<float>(i % 720),
                      static_cast<u16>(i % 16));
        s.SetSize(16.0f + static_cast<float>(i % 5), 8.0f);
        s.SetAnchor(i % 11 == 3 ? 0 : i % 11);
        s.SetTexture(20 + static_cast<s32>(i % 8), 0);
        s.SetColor(i % 3 == 0 ? 0xFFFFFFFFu : 0xC0FFFFFFu - i);
        if (i % 4 == 0) {
            s.SetCornerColor(0x80FF8040u, 5);
        }
        if (i % 8 == 0) {
            s.SetRotation(static_cast<s32>(i * 97));
        }
    }
    return sprites;
}

void BM_SpriteSubmit(benchmark::State& state) {
    batch_setup setup;
    std::vector<CSprite2D> sprites = make_sprites();
    for (auto _ : state) {
        gs_sprite_batch_reset();
        for (CSprite2D& s : sprites) {
            s.Draw();
        }
        benchmark::DoNotOptimize(gs_sprite_batch()->list.used);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_sprites);
}

void BM_SpriteSubmit_Baseline(benchmark::State& state) {
    batch_setup setup;
    // The records the batch holds after one round of the sprites above.
    std::vector<CSprite2D> sprites = make_sprites();
    gs_sprite_batch_reset();
    for (CSprite2D& s : sprites) {
        s.Draw();
    }
    const gs_sprite_list& list = gs_sprite_batch()->list;
    std::vector<u8> records(list.buffer, list.buffer + list.used);
    std::vector<u8> out(records.size());
    for (auto _ : state) {
        for (u32 i = 0; i < k_sprites; ++i) {
            std::memcpy(out.data() + i * k_record_bytes, records.data() + i * k_record_bytes,
                        k_record_bytes);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * k_sprites);
}

BENCHMARK(BM_SpriteSubmit);
BENCHMARK(BM_SpriteSubmit_Baseline);

}  // namespace
