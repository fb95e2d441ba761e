// Buffer objects, constant-buffer pools and geometry rings.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "engine/core/handle.h"
#include "engine/gs/gs_buffers.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"
#include "tests/engine/gs/gs_device_fixture.h"

namespace {

using namespace vmk;
namespace g = platform::gpu;

class buffers_fixture : public gs_test::device_fixture {
protected:
    g::D3D11_BUFFER_DESC desc(const cgs_device_buffer& record) {
        g::D3D11_BUFFER_DESC d{};
        record.buffer->GetDesc(&d);
        return d;
    }
    // The bytes of a GPU buffer, through a staging copy.
    std::vector<u8> read_back(g::ID3D11Buffer* buffer) {
        g::D3D11_BUFFER_DESC d{};
        buffer->GetDesc(&d);
        cgs_device_buffer staging;
        EXPECT_EQ(staging.create(nullptr, d.ByteWidth, 0, k_buffer_kind_staging), g::S_OK);
        context->CopyResource(staging.buffer, buffer);
        g::D3D11_MAPPED_SUBRESOURCE m{};
        EXPECT_EQ(context->Map(staging.buffer, 0, g::D3D11_MAP_READ, 0, &m), g::S_OK);
        std::vector<u8> out(static_cast<const u8*>(m.pData),
                            static_cast<const u8*>(m.pData) + d.ByteWidth);
        context->Unmap(staging.buffer, 0);
        staging.release();
        return out;
    }
};

TEST_F(buffers_fixture, buffers_take_their_stride_from_the_format) {
    cgs_buffer* bytes = gs_buffer_create(0, 100, k_buffer_kind_vertex, 0, nullptr);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes->stride, 1u);
    EXPECT_EQ(bytes->head.byte_size, 100u);
    EXPECT_EQ(bytes->head.references.load(), 1u);
    EXPECT_EQ(bytes->head.record, &bytes->gpu);
    EXPECT_EQ(bytes->head.self_link, reinterpret_cast<u64>(bytes));
    EXPECT_EQ(desc(bytes->gpu).BindFlags, 1u);

    cgs_buffer* vertices = gs_buffer_create(0x10000003, 10, k_buffer_kind_vertex, 0, nullptr);
    ASSERT_NE(vertices, nullptr);
    EXPECT_EQ(vertices->stride, 20u);
    EXPECT_EQ(vertices->head.byte_size, 200u);

    // Staging: of the caller's flags only bits 28-31 are kept.
    cgs_buffer* staging = gs_buffer_create(0, 64, k_buffer_kind_staging, 0xF0000123u, nullptr);
    ASSERT_NE(staging, nullptr);
    EXPECT_EQ(staging->gpu.flags, 0xF000003Bu);
    EXPECT_EQ(desc(staging->gpu).Usage, g::D3D11_USAGE_STAGING);

    const u16 list[6] = {0, 1, 2, 2, 1, 3};
    cgs_buffer* indices = gs_index_buffer_create(6, k_buffer_kind_index, 0, list);
    ASSERT_NE(indices, nullptr);
    EXPECT_EQ(indices->head.byte_size, 12u);
    EXPECT_EQ(std::memcmp(read_back(indices->gpu.buffer).data(), list, 12), 0);

    EXPECT_EQ(gs_buffer_add_ref(bytes), 2u);
    for (cgs_buffer* b : {bytes, bytes, vertices, staging}) {
        gs_buffer_release(b);
    }
    EXPECT_EQ(gs_index_buffer_release(indices), 0u);
}

TEST_F(buffers_fixture, sizes_no_buffer_can_hold_fail_cleanly) {
    EXPECT_EQ(gs_buffer_create(0, 0, k_buffer_kind_vertex, 0, nullptr), nullptr);
    EXPECT_EQ(gs_buffer_create(0x10000003, 0x10000000, k_buffer_kind_vertex, 0, nullptr),
              nullptr);                                                                // 5 GiB
    EXPECT_EQ(gs_buffer_create(3 | 8, 4, k_buffer_kind_vertex, 0, nullptr), nullptr);  // bad word
    EXPECT_EQ(gs_index_buffer_create(0x80000000u, k_buffer_kind_index, 0, nullptr), nullptr);
    EXPECT_EQ(gs_constant_buffer_create(0, 0x40A, 0, nullptr), nullptr);
    EXPECT_EQ(gs_rw_buffer_create(0x40000000u, 16, k_rw_kind_base, 0, nullptr), nullptr);
}

TEST_F(buffers_fixture, read_write_kinds_and_typed_formats) {
    struct rw_case {
        u32 kind;
        u32 flags;
        u32 size_or_format;
        u32 element_size;  // 0: refused
    };
    const rw_case cases[] = {
        {k_rw_kind_base, k_rw_flag_typed, 0x811093A9, 4},
        {k_rw_kind_base, k_rw_flag_typed, 0x80300287, 12},
        {k_rw_kind_base + 5, k_rw_flag_typed, 0x81208790, 8},
        {k_rw_kind_base + 6, k_rw_flag_typed, 0x81404084, 16},
        {k_rw_kind_base + 4, k_rw_flag_typed, 0x811090A2, 4},
        {k_rw_kind_base, k_rw_flag_typed, 0x811093A8, 0},      // unlisted format
        {k_rw_kind_base + 1, k_rw_flag_typed, 0x811093A9, 0},  // counters are never typed
        {k_rw_kind_base + 7, 0, 16, 0},
        {0x52560000, 0, 16, 0},
        {k_rw_kind_base, 0, 32, 32},
        {k_rw_kind_base + 1, 0, 16, 16},
        {k_rw_kind_base + 2, 0, 16, 16},
        {k_rw_kind_base + 3, k_rw_flag_indirect, 5, 5},
        {k_rw_kind_base + 4, 0, 8, 8},
        {k_rw_kind_base + 5, 0, 4, 4},
    };
    const u8 initial[256] = {};  // immutable buffers need their contents
    for (const rw_case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.kind << " " << c.size_or_format);
        cgs_rw_buffer* b = gs_rw_buffer_create(7, c.size_or_format, c.kind, c.flags, initial);
        if (c.element_size == 0) {
            EXPECT_EQ(b, nullptr);
            continue;
        }
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->element_size, c.element_size);
        EXPECT_EQ(b->head.byte_size, 7 * c.element_size);
        EXPECT_EQ(b->head.kind, c.kind);
        EXPECT_EQ(gs_rw_buffer_release(b), 0u);
    }

    // Raw: (size + 3) / 4 words, raw views, draw-indirect arguments on request.
    cgs_rw_buffer* raw = gs_rw_buffer_create(3, 5, k_rw_kind_base + 3, k_rw_flag_indirect, nullptr);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(desc(raw->gpu).ByteWidth, 16u);
    EXPECT_NE(desc(raw->gpu).MiscFlags & g::D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS, 0u);
    EXPECT_NE(raw->gpu.unordered_access, nullptr);
    EXPECT_NE(raw->gpu.views[0], nullptr);
    gs_rw_buffer_release(raw);
}

TEST_F(buffers_fixture, a_workers_last_release_is_freed_on_the_release_thread) {
    ASSERT_EQ(handle_table_init(64), k_ok);
    ASSERT_EQ(gs_start_release_thread(true), k_ok);
    cgs_buffer* b = gs_buffer_create(0, 256, k_buffer_kind_vertex, 0, nullptr);
    cgs_constant_buffer* c = gs_constant_buffer_create(64, 0x40A, 0, nullptr);
    cgs_rw_buffer* r = gs_rw_buffer_create(4, 16, k_rw_kind_base, 0, nullptr);
    ASSERT_TRUE(b != nullptr && c != nullptr && r != nullptr);
    const int live = allocator.live.load();
    u32 answers[3] = {};
    std::thread worker([&] {
        answers[0] = gs_buffer_release(b);
        answers[1] = gs_constant_buffer_release(c);
        answers[2] = gs_rw_buffer_release(r);
    });
    worker.join();
    EXPECT_EQ(answers[0], 1u);
    EXPECT_EQ(answers[1], 1u);
    EXPECT_EQ(answers[2], 1u);
    EXPECT_EQ(allocator.live.load(), live) << "queued, not freed";
    EXPECT_EQ(b->head.references.load(), 1u);
    gs_release_flush();
    EXPECT_EQ(allocator.live.load(), live - 3);
    gs_stop_release_thread();
    handle_table_release();
}

TEST(cbuffer_pool, size_classes_by_region) {
    struct slot_case {
        u32 vectors;
        u32 region;
        u32 cls;
        u32 rounded;
    };
    const slot_case cases[] = {{1, 0, 0, 1},      {32, 0, 31, 32},   {33, 1, 0, 40},
                               {40, 1, 0, 40},    {288, 1, 31, 288}, {289, 2, 0, 304},
                               {800, 2, 31, 800}, {799, 2, 31, 800}};
    for (const slot_case& c : cases) {
        SCOPED_TRACE(c.vectors);
        u32 slot = 0;
        u32 rounded = 0;
        ASSERT_TRUE(gs_cbuffer_slot(5, c.vectors, slot, rounded));
        EXPECT_EQ(slot, c.region * 3072 + 5 * 32 + c.cls);
        EXPECT_EQ(rounded, c.rounded);
    }
    u32 slot;
    u32 rounded;
    EXPECT_FALSE(gs_cbuffer_slot(0, 801, slot, rounded));
    EXPECT_FALSE(gs_cbuffer_slot(0, 0, slot, rounded));
    EXPECT_FALSE(gs_cbuffer_slot(96, 1, slot, rounded));
    EXPECT_TRUE(gs_cbuffer_slot(95, 800, slot, rounded));
    EXPECT_LT(slot, k_cbuffer_pool_slots);
}

TEST_F(buffers_fixture, pools_share_a_buffer_within_a_class_only) {
    auto* pool = new cgs_cbuffer_pool;
    pool->release_all();  // nothing made yet: nothing to do
    cgs_constant_buffer* a = pool->get(3, 20);
    EXPECT_NE(a, pool->get(3, 24));
    EXPECT_EQ(pool->get(3, 34), pool->get(3, 40));
    EXPECT_NE(pool->get(3, 34), pool->get(4, 34));
    EXPECT_EQ(pool->get(3, 801), nullptr);
    EXPECT_EQ(pool->created, 4u);
    EXPECT_EQ(a->head.byte_size, 320u);
    EXPECT_EQ(desc(a->gpu).BindFlags, 4u);
    EXPECT_EQ(desc(a->gpu).Usage, g::D3D11_USAGE_DYNAMIC);
    pool->release_all();
    EXPECT_EQ(pool->created, 0u);
    EXPECT_EQ(pool->slots[3 * 32 + 19], nullptr);
    delete pool;
}

TEST_F(buffers_fixture, upload_copies_the_vectors_with_a_discarding_map) {
    auto* pool = new cgs_cbuffer_pool;
    float vectors[31 * 4];
    for (u32 i = 0; i < 31 * 4; ++i) {
        vectors[i] = static_cast<float>(i);
    }
    cgs_constant_buffer* b = gs_constant_buffer_upload(context, *pool, 7, 31, vectors);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->head.self_link >> 48, 1u);
    EXPECT_EQ(b->head.lock.load(), 0u);
    ASSERT_EQ(calls("Map").size(), 1u);
    EXPECT_EQ(calls("Map")[0].args[2], u64{g::D3D11_MAP_WRITE_DISCARD});
    EXPECT_EQ(std::memcmp(read_back(b->gpu.buffer).data(), vectors, sizeof vectors), 0);
    EXPECT_EQ(gs_constant_buffer_upload(context, *pool, 7, 31, vectors), b);
    EXPECT_EQ(b->head.self_link >> 48, 2u);
    // Above 800 vectors there is no slot: refused, nothing mapped.
    std::vector<float> big(801 * 4);
    EXPECT_EQ(gs_constant_buffer_upload(context, *pool, 7, 801, big.data()), nullptr);
    EXPECT_EQ(calls("Map").size(), 3u);  // two uploads and the read-back
    pool->release_all();
    delete pool;
}

class ring_fixture : public buffers_fixture {
protected:
    void SetUp() override {
        buffers_fixture::SetUp();
        ASSERT_TRUE(gs_draw_uploads_create(*system, 1, 1000, 100));
        ring = gs_geometry_ring_take(*system);
        ASSERT_NE(ring, nullptr);
        g::recording::clear_trace(context);
    }
    void TearDown() override {
        gs_geometry_ring_return(*system, ring);
        gs_draw_uploads_destroy(*system);
        buffers_fixture::TearDown();
    }
    // Maps, unmaps and unlocks: the start offset and the map type, or -1.
    std::pair<s64, u64> vertices(u32 count, u32 stride) {
        const std::size_t before = calls("Map").size();
        void* p = ring->map_vertices(context, count, stride);
        if (p == nullptr) {
            return {-1, 0};
        }
        context->Unmap(ring->vertices->gpu.buffer, 0);
        gs_buffer_unlock(ring->vertices->head);
        EXPECT_EQ(calls("Map").size(), before + 1);
        return {ring->vertex_start, calls("Map").back().args[2]};
    }

    cgs_geometry_ring* ring = nullptr;
};

TEST_F(ring_fixture, fills_front_to_back_and_restarts_by_frame_or_when_full) {
    constexpr u64 discard = g::D3D11_MAP_WRITE_DISCARD;
    constexpr u64 append = g::D3D11_MAP_WRITE_NO_OVERWRITE;
    EXPECT_EQ(ring->vertex_capacity, 1024u);
    EXPECT_EQ(ring->index_capacity, 128u);
    EXPECT_EQ(ring->staging_middle, ring->staging + 1024);

    using result = std::pair<s64, u64>;
    EXPECT_EQ(vertices(10, 10), (result{0, discard}));  // first map after taking: discard
    EXPECT_EQ(vertices(25, 4), (result{128, append}));
    EXPECT_EQ(vertices(100, 1), (result{256, append}));
    system->frame_number++;
    EXPECT_EQ(vertices(100, 1), (result{0, discard}));
    EXPECT_EQ(vertices(800, 1), (result{128, append}));
    EXPECT_EQ(vertices(200, 1), (result{0, discard}));  // does not fit behind: restart
    EXPECT_EQ(vertices(1025, 1), (result{-1, 0}));      // larger than the ring
    EXPECT_EQ(ring->vertex_count, 1025u);
    EXPECT_EQ(ring->vertex_offset, 256u);                    // untouched by the refused request
    EXPECT_EQ(vertices(0x10000000, 0x10), (result{-1, 0}));  // product past 32 bits

    ASSERT_NE(ring->map_indices(context, 1), nullptr);
    context->Unmap(ring->indices->gpu.buffer, 0);
    gs_buffer_unlock(ring->indices->head);
    EXPECT_EQ(ring->index_offset, 64u);
    EXPECT_EQ(ring->vertices->head.lock.load(), 0u);
}

}  // namespace
