// The render side's release list, the ring's limits, sample descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"
#include "tests/engine/gs/gs_context_fixture.h"

namespace {

using namespace vmk;

std::vector<std::string> g_order;

template <char Tag>
void note(void* payload) {
    g_order.push_back(std::string(1, Tag) + std::to_string(reinterpret_cast<u64>(payload)));
}

class release_list_fixture : public gs_test::context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        g_order.clear();
        ASSERT_TRUE(gs_release_list_create());
        gs_set_list_release(k_list_texture, note<'t'>);
        gs_set_list_release(k_list_resource_object, note<'r'>);
        gs_set_list_release(k_list_buffer, note<'b'>);
        gs_set_list_release(k_list_index_buffer, note<'i'>);
        gs_set_list_release(k_list_occlusion_query, note<'q'>);
        const u32 capacities[k_gs_slot_table_count] = {4, 8, 1, 1, 1, 1, 1, 1, 1, 1};
        ASSERT_TRUE(gs_slot_tables_create(*system, capacities));
    }
    void TearDown() override {
        for (u32 k = 0; k < k_list_kind_count; ++k) {
            gs_set_list_release(k, nullptr);
        }
        gs_slot_tables_release(*system);
        gs_release_list_destroy();
        context_fixture::TearDown();
    }
    static const void* at(u64 v) { return reinterpret_cast<const void*>(v); }
};

TEST_F(release_list_fixture, frees_the_submitted_frame_with_textures_last) {
    cgs_slot_table& textures = system->slot_tables[k_slots_textures];
    int texture = 0;
    ASSERT_EQ(gs_slot_alloc(textures, &texture), 1u);
    ASSERT_EQ(gs_slot_alloc(textures, &texture), 2u);
    gs_slot_release(textures, 2);

    gs_release_list_append(k_list_texture, at(1));
    gs_release_list_append(k_list_resource_object, at(0x100));
    gs_release_list_append(k_list_texture, at(2));  // its slot is empty: skipped
    gs_release_list_append(k_list_texture, at(9));  // past the table: skipped
    EXPECT_EQ(gs_release_object(at(0x200)), 0u);
    gs_release_list_append(k_list_index_buffer, at(0x300));
    gs_release_list_append(k_list_occlusion_query, at(0x400));
    gs_release_list_append(7, at(0x500));  // unknown kinds are ignored

    // Nothing is freed before the hand-off; the frame after it starts empty.
    gs_process_release_queue();
    EXPECT_TRUE(g_order.empty());
    gs_release_list_swap();
    EXPECT_EQ(gs_release_list_current_count(), 0u);
    EXPECT_EQ(gs_release_list_submitted_count(), 8u);
    gs_release_list_append(k_list_buffer, at(0x600));
    gs_process_release_queue();
    const std::vector<std::string> expected = {"r256", "b512", "i768", "q1024", "t1"};
    EXPECT_EQ(g_order, expected);
    EXPECT_EQ(gs_release_list_submitted_count(), 0u);

    g_order.clear();
    gs_release_list_swap();
    gs_process_release_queue();
    EXPECT_EQ(g_order, std::vector<std::string>{"b1536"});
}

using release_list_death = release_list_fixture;

TEST_F(release_list_death, a_full_list_stops_the_program) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            for (u32 i = 0; i <= k_release_list_entries; ++i) {
                gs_release_list_append(k_list_buffer, at(0x1000 + i));
            }
        },
        "1048576");
}

TEST_F(release_list_death, the_ring_overwrites_nothing_and_refuses_unknown_kinds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Queuing on for some other thread's number, and no thread freeing.
    system->release.owner_index.store(0xFFF);
    EXPECT_DEATH(
        {
            for (u32 i = 0; i <= k_gs_release_ring_entries; ++i) {
                gs_queue_release(k_ring_buffer, at(0x1000 + i));
            }
        },
        "262144");
    EXPECT_DEATH(gs_queue_release(9, at(0x1000)), "unknown kind");
    system->release.owner_index.store(0);
}

// ---------------------------------------------------------------- sample descriptions

TEST(sample_desc, count_quality_and_vendor) {
    struct sample_case {
        u32 request;
        u32 vendor;
        u32 count;
        u32 quality;
    };
    const sample_case cases[] = {
        {0, 0x10DE, 1, 0},
        {1 | 0xFFFFFFu << 8, 0x10DE, 1, 0},
        {4 | 3u << 8, 0x10DE, 4, 8},
        {4 | 3u << 8, 0x1002, 4, 8},
        {4 | 3u << 8, 0x8086, 4, 0xFFFFFF},
        {8 | 1u << 8, 0x10DE, 8, 8},  // the count when larger
        {4 | 0xFFFFFFu << 8, 0x10DE, 4, 0xFFFFFF},
        {2 | 40u << 8, 0x10DE, 2, 0x100},  // the shift takes 5 bits: 1 << 8
    };
    for (const auto& c : cases) {
        const u32 r = gs_sample_desc(c.request, c.vendor);
        EXPECT_EQ(r & 0xFF, c.count) << std::hex << c.request;
        EXPECT_EQ(r >> 8, c.quality) << std::hex << c.request;
    }
}

}  // namespace
