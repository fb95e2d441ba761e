// A model whose textures are all cached: the texture walk of a background
// load (group, walk, completion, request end) against plain look-ups of the
// same names into the same slots.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "engine/core/system.h"
#include "engine/gs/gs_async.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/render_core.h"
#include "platform/gpu/recording.h"

namespace {

using namespace vmk;

constexpr u32 k_textures = 64;

// The graphics context on the recording backend with k_textures cached
// textures and a model whose slots name them.
struct cached_model {
    std::unique_ptr<cgs_model_instance> model = std::make_unique<cgs_model_instance>();
    std::vector<HashedName> names;
    std::vector<u32> slots;
    std::vector<u32> textures;

    cached_model() {
        system_init(nullptr);
        platform::gpu::set_backend(platform::gpu::backend_kind::recording);
        gs_core_start({});
        gs_context_params params;
        params.release_thread = false;
        gs_context_start(params);
        gs_texture_install_release();
        for (u32 i = 0; i < 4; ++i) {
            gs_texture_create_cached(k_texkind_2d, 4, 4, 1, 1, 0x8110CD9C, k_usage_shader_resource,
                                     HashedName{}, 0, nullptr, false, nullptr);
        }
        for (u32 i = 0; i < k_textures; ++i) {
            char text[32];
            std::snprintf(text, sizeof text, "chara/tex_%03u", i);
            names.emplace_back(text);
            textures.push_back(gs_texture_create_cached(k_texkind_2d, 4, 4, 1, 1, 0x8110CD9C,
                                                        k_usage_shader_resource, names.back(), 0,
                                                        nullptr, false, nullptr));
        }
        slots.assign(k_textures, 0);
        model->texture_count = k_textures;
        model->texture_names = names.data();
        model->texture_handles = slots.data();
    }
    ~cached_model() {
        release_slots();
        for (u32 t : textures) {
            gs_texture_release_handle(t);
        }
        for (u32 h = 1; h <= 4; ++h) {
            gs_texture_release_handle(h);
        }
        gs_context_stop();
        gs_core_stop();
        system_shutdown();
    }
    void release_slots() {
        for (u32& s : slots) {
            if (s != 0) {
                gs_texture_release_handle(s);
                s = 0;
            }
        }
    }
};

void BM_ModelTexturesCached(benchmark::State& state) {
    cached_model m;
    for (auto _ : state) {
        auto* request = new cgs_async_resource_mesh(m.model.get(), 0);
        request->own = handle_register(request, gs_async_handle_type());
        m.model->async_resource = request;
        gs_model_textures_prepare(request);
        gs_model_textures_begin(request->textures);  // completes and deletes the request
        benchmark::DoNotOptimize(m.slots.data());
        state.PauseTiming();
        m.release_slots();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * k_textures);
}
BENCHMARK(BM_ModelTexturesCached);

void BM_ModelTexturesCached_Baseline(benchmark::State& state) {
    cached_model m;
    for (auto _ : state) {
        for (u32 i = 0; i < k_textures; ++i) {
            m.slots[i] = gs_texture_lookup(m.names[i], 0);
        }
        benchmark::DoNotOptimize(m.slots.data());
        state.PauseTiming();
        m.release_slots();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * k_textures);
}
BENCHMARK(BM_ModelTexturesCached_Baseline);

}  // namespace
