#include "engine/gs/gs_queries.h"

#include <gtest/gtest.h>

#include "tests/engine/gs/gs_device_fixture.h"

namespace {

namespace gpu = platform::gpu;
namespace rec = platform::gpu::recording;
using namespace vmk;

class queries : public gs_test::device_fixture {
protected:
    void TearDown() override {
        gs_query_pool_destroy(pool);
        device_fixture::TearDown();
    }
    void script(u32 polls) {
        rec::query_script s;
        s.polls_before_data = polls;
        rec::script_queries(::tvmx::g_device, s);
    }
    cgs_query_pool pool;
};

TEST_F(queries, entries_move_through_their_states_as_data_arrives) {
    ASSERT_EQ(gs_query_pool_create_occlusion(pool, 2), gpu::S_OK);
    script(1);
    // Never begun: the not-ready answers, state untouched.
    EXPECT_EQ(gs_query_read32(pool, 0), 0u);
    EXPECT_EQ(gs_query_read64(pool, 0), k_query_not_ready64);
    EXPECT_EQ(pool.entries[0].state, k_query_idle);
    EXPECT_EQ(gs_query_state(pool, 0), gpu::S_OK);

    ASSERT_EQ(gs_query_begin(pool, context, 0, k_query_op_check), gpu::S_OK);
    EXPECT_EQ(gs_query_state(pool, 0), gpu::E_FAIL);
    ASSERT_EQ(gs_query_end(pool, context, 0), gpu::S_OK);
    EXPECT_EQ(gs_query_state(pool, 0), k_e_pending);
    // Checking an entry in use answers pending, and begin stops there.
    EXPECT_EQ(gs_query_begin(pool, context, 0, k_query_op_check), k_e_pending);

    EXPECT_EQ(gs_query_read64(pool, 0), k_query_not_ready64);
    EXPECT_EQ(pool.entries[0].state, k_query_asked);
    EXPECT_EQ(gs_query_state(pool, 0), k_e_pending);
    EXPECT_EQ(gs_query_read64(pool, 0), 0u) << "nothing drawn: a count of 0, and read";
    EXPECT_EQ(pool.entries[0].state, k_query_done);
    EXPECT_EQ(gs_query_state(pool, 0), gpu::S_OK);

    pool.state = k_query_pool_finished;
    EXPECT_EQ(gs_query_pool_read32(pool, 1), 1u);
    // Outside the pool: nothing happens.
    EXPECT_EQ(gs_query_begin(pool, context, 2, k_query_op_check), gpu::E_INVALIDARG);
    EXPECT_EQ(gs_query_read32(pool, 2), 0u);
}

TEST_F(queries, begin_with_a_fresh_query_drops_the_old_result) {
    ASSERT_EQ(gs_query_pool_create_occlusion(pool, 1), gpu::S_OK);
    ASSERT_EQ(gs_query_begin(pool, context, 0, k_query_op_check), gpu::S_OK);
    ASSERT_EQ(gs_query_end(pool, context, 0), gpu::S_OK);
    ASSERT_EQ(gs_query_read64(pool, 0), 0u);
    ASSERT_EQ(pool.entries[0].state, k_query_done);
    gpu::ID3D11Query* old = pool.entries[0].query;
    old->AddRef();
    ASSERT_EQ(gs_query_begin(pool, context, 0, k_query_op_recreate), gpu::S_OK);
    EXPECT_NE(pool.entries[0].query, old);
    EXPECT_EQ(pool.entries[0].state, k_query_begun);
    EXPECT_EQ(old->Release(), 0u) << "the old query was released by the swap";
    ASSERT_EQ(gs_query_end(pool, context, 0), gpu::S_OK);
    EXPECT_EQ(gs_query_read64(pool, 0), 0u);
}

TEST_F(queries, poll_reports_whether_the_data_is_there) {
    ASSERT_EQ(gs_query_pool_create_event(pool, 1), gpu::S_OK);
    script(1);
    ASSERT_EQ(gs_query_prepare_end(pool, context, 0, k_query_op_check), gpu::S_OK);
    EXPECT_EQ(gs_query_prepare(pool, pool.entries[0], k_query_op_poll), gpu::S_FALSE);
    EXPECT_EQ(gs_query_prepare(pool, pool.entries[0], k_query_op_poll), gpu::S_OK);
}

// The wait ends as soon as the data is there, whatever it says, and on any
// answer of the device other than "not yet".
TEST_F(queries, wait_ends_on_data_of_any_value_or_a_device_failure) {
    struct wait_case {
        const char* name;
        u8 kind;
        u32 polls;
        bool remove;
        gpu::HRESULT expected;
        u8 state;
    };
    const wait_case cases[] = {
        {"event after polls", k_query_event, 3, false, gpu::S_OK, k_query_done},
        {"occlusion count of 0", k_query_occlusion, 2, false, gpu::S_OK, k_query_done},
        {"device removed", k_query_occlusion, 1000000, true, gpu::DXGI_ERROR_DEVICE_REMOVED,
         k_query_ended},
    };
    for (const wait_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(gs_query_pool_create(pool, 1, c.kind, 0), gpu::S_OK);
        script(c.polls);
        if (c.kind != k_query_event) {
            ASSERT_EQ(gs_query_begin(pool, context, 0, k_query_op_check), gpu::S_OK);
        }
        ASSERT_EQ(gs_query_end(pool, context, 0), gpu::S_OK);
        if (c.remove) {
            rec::remove_device(::tvmx::g_device, gpu::DXGI_ERROR_DEVICE_REMOVED);
        }
        EXPECT_EQ(gs_query_wait(pool, 0), c.expected);
        EXPECT_EQ(pool.entries[0].state, c.state);
        gs_query_pool_destroy(pool);
    }
}

TEST_F(queries, wait_on_an_entry_never_ended_returns_at_once) {
    ASSERT_EQ(gs_query_pool_create_occlusion(pool, 1), gpu::S_OK);
    EXPECT_EQ(gs_query_wait(pool, 0), gpu::E_FAIL);
    ASSERT_EQ(gs_query_begin(pool, context, 0, k_query_op_check), gpu::S_OK);
    EXPECT_EQ(gs_query_wait(pool, 0), gpu::E_FAIL);
    EXPECT_EQ(gs_query_wait(pool, 7), gpu::E_INVALIDARG);
}

TEST_F(queries, frame_predicates_and_destroy_release_each_query_once) {
    ASSERT_EQ(gs_query_pool_create_predicate(pool, 3), gpu::S_OK);
    EXPECT_EQ(pool.count, 3u);
    EXPECT_EQ(pool.kind, k_query_predicate);
    rec::clear_trace(context);
    gs_frame_query_begin(pool, context, 1);
    gs_frame_query_end(pool, context, 1);
    gs_frame_predication(pool, context, 1, true);
    gs_frame_predication(pool, context, 3, true);  // past the list: nothing
    const auto set = calls("SetPredication");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].args[0], rec::arg(pool.entries[1].query));
    EXPECT_EQ(set[0].args[1], 1u);
    EXPECT_EQ(pool.entries[1].state, k_query_done);
    context->SetPredication(nullptr, gpu::FALSE);

    gpu::ID3D11Query* held = pool.entries[2].query;
    held->AddRef();
    gs_query_pool_destroy(pool);
    EXPECT_EQ(pool.entries, nullptr);
    EXPECT_EQ(pool.count, 0u);
    EXPECT_EQ(held->Release(), 0u) << "destroy releases its own reference once, not until 0";
    gs_query_pool_destroy(pool);  // a second destroy does nothing
}

TEST_F(queries, creation_refuses_an_empty_pool) {
    EXPECT_EQ(gs_query_pool_create_timestamp(pool, 0), gpu::E_INVALIDARG);
    EXPECT_EQ(pool.entries, nullptr);
}

}  // namespace
