// Occlusion queries, texture read-back and index updates recorded into the
// main render context and run through whole frames of the render core on the
// recording backend.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_draw_targets.h"
#include "engine/gs/gs_occlusion.h"
#include "engine/gs/gs_readback.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/render_core.h"
#include "tests/engine/gs/gs_fixture.h"

namespace {

using namespace vmk;

// Draw states find textures by handle through the installed look-up: here
// the texture objects' own device records.
bool texture_lookup(u32 handle, gs_subresource, gs_target_texture& out) {
    const cgs_device_texture* d = gs_texture_device_record(handle);
    if (d == nullptr || d->resource == nullptr) {
        return false;
    }
    out.resource = d->resource;
    out.width = d->width;
    out.height = d->height;
    return true;
}
namespace gpu = platform::gpu;
namespace rec = platform::gpu::recording;

// The render core on the recording backend, not threaded (a frame runs at
// once on the calling thread), with the graphics context and the texture
// release operations.
class Readback : public gs_test::core_fixture {
protected:
    void SetUp() override {
        core_fixture::SetUp();
        gs_context_params params;
        params.release_thread = false;
        ASSERT_EQ(gs_context_start(params), k_ok);
        gs_texture_install_release();
        gs_device_calls calls;
        calls.d3d_device = []() -> gpu::ID3D11Device* { return g_render_system->device; };
        previous_calls_ = gs_install_device_calls(calls);
        previous_lookup_ = gs_set_target_texture_lookup(texture_lookup);
        gs_context()->max_frame_latency = 3;
        gs_context()->device.max_frame_latency = 3;
        gs_set_threaded(false);
        // Buffers are made on the device layer's device: the core's here.
        previous_device_ = ::tvmx::g_device;
        ::tvmx::g_device = g_render_system->device;
        c = &main();
        ds = g_render_system->immediate;
    }
    void TearDown() override {
        gs_core_stop();  // drains the read-back batches, frees the index copies
        ::tvmx::g_device = previous_device_;
        gs_occlusion_registry_release();
        gs_install_device_calls(previous_calls_);
        gs_set_target_texture_lookup(previous_lookup_);
        gs_context_stop();
        core_fixture::TearDown();
    }
    void frame() { gs_core_frame(); }
    // The packets of kind P recorded since `mark`.
    template <class P>
    std::vector<P*> packets_since(u8* mark) {
        std::vector<P*> out;
        for (u8* at = mark; at < c->write;) {
            auto* p = reinterpret_cast<cpacket*>(at);
            if (auto* q = dynamic_cast<P*>(p)) {
                out.push_back(q);
            }
            at += p->next;
        }
        return out;
    }
    static s32 make_texture(u32 w, u32 h, const void* pixels) {
        return gs_create_texture(w, h, 0x8110CD9C /* R8G8B8A8_UNORM */, 1, pixels, 0, 0, nullptr);
    }

    cgs_render_context* c = nullptr;
    cgs_draw_state* ds = nullptr;

private:
    gs_device_calls previous_calls_;
    gpu::ID3D11Device* previous_device_ = nullptr;
    gs_target_texture_lookup previous_lookup_ = nullptr;
};

// ---------------------------------------------------------------- occlusion

TEST_F(Readback, OcclusionRingDelaysAndRegistry) {
    struct delay_case {
        u32 latency, delay;
    } const delays[] = {{0, 2}, {1, 2}, {3, 3}, {4, 4}};
    for (const delay_case& d : delays) {
        gs_context()->device.max_frame_latency = d.latency;
        tvmx::cocclusion_query* q = tvmx_occlusion_create();
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q->delay, d.delay) << d.latency;
        tvmx_occlusion_destroy(q, k_occlusion_free);
    }
    gs_context()->device.max_frame_latency = 3;

    tvmx::cocclusion_query* a = tvmx_occlusion_create();
    tvmx::cocclusion_query* b = tvmx_occlusion_create();
    tvmx::cocclusion_query* m = tvmx_occlusion_create();
    ASSERT_NE(m, nullptr);
    // The first begin uses slot 1, the eighth slot 0, the ninth slot 1 again.
    std::vector<u32> slots;
    for (int i = 0; i < 9; ++i) {
        tvmx_occlusion_begin(a, ds);
        tvmx_occlusion_end(a, ds);
        slots.push_back(a->ring_index);
    }
    EXPECT_EQ(slots, (std::vector<u32>{1, 2, 3, 4, 5, 6, 7, 0, 1}));
    tvmx_occlusion_destroy(b, k_occlusion_free);
    const gs_occlusion_registry& r = gs_occlusion_objects();
    ASSERT_EQ(r.count, 2u);
    EXPECT_EQ(r.items[0], a);
    EXPECT_EQ(r.items[1], m);
    // Unregistered but kept: the memory is still the caller's.
    tvmx_occlusion_destroy(m, k_occlusion_free | k_occlusion_keep_memory);
    EXPECT_EQ(r.count, 1u);
    m->~cocclusion_query();
    gs_context()->gs_allocator->free(m);
    tvmx_occlusion_destroy(a, k_occlusion_free);
}

TEST_F(Readback, OcclusionResultArrivesAfterTheDelay) {
    cgs_occlusion_query* q = gs_occlusion_create();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->result(), 0u);  // nothing has arrived
    u8* mark = c->write;
    gs_occlusion_begin(q);
    gs_occlusion_end(q);
    EXPECT_EQ(packets_since<cpacket_cmd_occlusion_begin>(mark).size(), 1u);
    EXPECT_EQ(packets_since<cpacket_cmd_occlusion_end>(mark).size(), 1u);
    frame();  // slot 1; the present reads what is old enough (nothing yet)
    std::vector<s64> latest;
    for (int i = 0; i < 4; ++i) {
        q->begin_now(*ds);
        q->end_now(*ds);
        tvmx_occlusion_read_all();
        latest.push_back(q->query->latest.load());
    }
    // Delay 3: slot 1 is read once slot 4 has been begun.
    EXPECT_EQ(latest, (std::vector<s64>{-1, -1, 0, 0}));
    EXPECT_EQ(q->result(), 0u);
    EXPECT_GE(gs_occlusion_objects().completed, 2u);  // slots 1 and 2
    // Released through the render core's list: gone after the next frame.
    gs_occlusion_release_deferred(q);
    EXPECT_EQ(gs_occlusion_objects().count, 1u);
    frame();
    EXPECT_EQ(gs_occlusion_objects().count, 0u);
}

// ---------------------------------------------------------------- read-back

TEST_F(Readback, CopiesRotateAndBatchesArriveOnTheFourthFrame) {
    std::vector<u32> pixels(8 * 4);
    for (u32 i = 0; i < pixels.size(); ++i) {
        pixels[i] = 0xFF000000u | i;
    }
    const s32 id = make_texture(8, 4, pixels.data());
    ASSERT_GE(id, 0);
    cgs_texture_readback* rb = gs_readback_create(id);
    ASSERT_NE(rb, nullptr);
    ASSERT_EQ(rb->copies.count, 4u);  // F + 1 with F = 3
    EXPECT_EQ(rb->lock(), nullptr);

    // Five requests in five frames use copies 0, 1, 2, 3, 0; the first
    // batch is read by the fourth render frame after its hand-off.
    std::vector<u32> used;
    std::vector<bool> arrived;
    for (int f = 0; f < 5; ++f) {
        u8* mark = c->write;
        ASSERT_TRUE(rb->request(id));
        for (auto* p : packets_since<cpacket_cmd_copy_texture>(mark)) {
            used.push_back(p->destination);
            EXPECT_EQ(p->source, static_cast<u32>(id) + 1);
        }
        frame();
        arrived.push_back(rb->lock() != nullptr);
    }
    EXPECT_EQ(arrived, (std::vector<bool>{false, false, false, true, true}));
    for (const auto& w : rec::warnings(immediate)) {
        ADD_FAILURE() << w;
    }
    const std::vector<u32> expected{rb->copies.data[0], rb->copies.data[1], rb->copies.data[2],
                                    rb->copies.data[3], rb->copies.data[0]};
    EXPECT_EQ(used, expected);
    u32 texel;
    std::memcpy(&texel, rb->pixel(3, 2), 4);
    EXPECT_EQ(texel, 0xFF000000u | 19u);
    EXPECT_EQ(rb->references, 4u);  // three batches still hold it
    EXPECT_EQ(gs_readback_completed() >= 2, true);
    rb->unlock();
    rb->unlock();
    EXPECT_EQ(gs_readback_release(rb), 3u);
    gs_texture_release_id(id);
}

TEST_F(Readback, SeventeenthRequestOfAFrameIsRefused) {
    const u32 pixel = 0xFF102030u;
    const s32 id = make_texture(1, 1, &pixel);
    cgs_texture_readback* rb = gs_readback_create(id);
    ASSERT_NE(rb, nullptr);
    u8* mark = c->write;
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(rb->request(id)) << i;
    }
    const u32 next = rb->next_copy;
    EXPECT_FALSE(rb->request(id));
    EXPECT_EQ(packets_since<cpacket_cmd_copy_texture>(mark).size(), 16u);
    EXPECT_EQ(rb->references, 17u);
    EXPECT_EQ(rb->next_copy, next);
    gs_readback_drain();
    EXPECT_EQ(rb->references, 1u);
    EXPECT_EQ(gs_readback_release(rb), 0u);
    gs_texture_release_id(id);
    EXPECT_EQ(gs_readback_create(-1), nullptr);
    EXPECT_EQ(gs_readback_create(40), nullptr);  // no texture there
}

// ---------------------------------------------------------------- index updates

TEST_F(Readback, IndexUpdatesWriteTheirRange) {
    cgs_buffer* ib = gs_create_updatable_index_buffer(6);
    ASSERT_NE(ib, nullptr);
    struct step {
        const char* what;
        std::vector<u16> indices;
        u32 count, first;
        u16 base;
        bool recorded;
        std::vector<u16> copy;  // the CPU copy after the frame
    } const steps[] = {
        {"count 0 rewrites all", {1, 2, 3, 4, 5, 6}, 0, 0, 0, true, {1, 2, 3, 4, 5, 6}},
        {"base 100 keeps the strip cut",
         {0, 0xFFFF, 5},
         3,
         1,
         100,
         true,
         {1, 100, 0xFFFF, 105, 5, 6}},
        {"past the end records nothing", {9, 9}, 2, 5, 0, false, {1, 100, 0xFFFF, 105, 5, 6}},
        {"the last index alone", {7}, 1, 5, 0, true, {1, 100, 0xFFFF, 105, 5, 7}},
    };
    for (const step& s : steps) {
        rec::clear_trace(immediate);
        u8* mark = c->write;
        EXPECT_EQ(gs_update_indices_offset(ib, s.indices.data(), s.count, s.first, s.base),
                  s.recorded)
            << s.what;
        EXPECT_EQ(packets_since<cpacket_cmd_ib_update>(mark).size(), s.recorded ? 1u : 0u)
            << s.what;
        frame();
        const u16* copy = gs_index_copy(ib);
        ASSERT_NE(copy, nullptr) << s.what;
        EXPECT_EQ(std::vector<u16>(copy, copy + 6), s.copy) << s.what;
        EXPECT_TRUE(rec::warnings(immediate).empty()) << s.what;
    }
    // Two updates of one buffer in a frame: one CPU copy, the later content.
    const u16 a[6] = {10, 11, 12, 13, 14, 15};
    const u16 b[6] = {20, 21, 22, 23, 24, 25};
    gs_update_indices(ib, a, 0, 0);
    gs_update_indices(ib, b, 0, 0);
    frame();
    EXPECT_EQ(g_render_system->index_copies.count, 1u);
    EXPECT_EQ(gs_index_copy(ib)[0], 20u);
    // Locking fills the whole image; a commit without a lock records nothing.
    u16* image = gs_lock_indices(ib);
    ASSERT_NE(image, nullptr);
    for (u16 i = 0; i < 6; ++i) {
        image[i] = static_cast<u16>(30 + i);
    }
    u8* mark = c->write;
    gs_commit_index_update(ib);
    gs_commit_index_update(ib);
    EXPECT_EQ(packets_since<cpacket_cmd_ib_update>(mark).size(), 1u);
    frame();
    EXPECT_EQ(gs_index_copy(ib)[5], 35u);
    // Released through the render core's list: its CPU copy goes with it.
    gs_release_buffer_deferred(ib);
    frame();
    EXPECT_EQ(g_render_system->index_copies.count, 0u);
}

}  // namespace
