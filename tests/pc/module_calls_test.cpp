// Calls into the minigame module: the stub forms against the fake module, the
// module-run minigame's protocol, and every stub without a module.
#include "pc/module_calls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/handle.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"
#include "tests/pc/fake_mg_module.h"

namespace {

using vmk::s32;
using vmk::u32;
using vmk::vec4;

class ModuleCalls : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(mem_startup(), vmk::k_ok);
        ASSERT_EQ(vmk::handle_table_init(16), vmk::k_ok);
        fake_mg::install();
        mem_push_heap(k_heap_instance, 0, 0);
        mgdll::make_engine_blocks_now();
        mem_pop_heap();
        mgdll::enter_play(1);
        ASSERT_TRUE(mgdll::is_loaded());
        fake_mg::log().take();
    }
    void TearDown() override {
        mgdll::unload_now();
        fake_mg::uninstall();
        vmk::handle_table_release();
        mem_teardown();
    }

    static std::vector<std::string> calls() { return fake_mg::log().take(); }
    fake_mg::state& fake() { return fake_mg::get(); }
};

TEST_F(ModuleCalls, ForwardingAndUnfilledEntries) {
    EXPECT_EQ((mgcall::call<1109, s32>(2, 40)), 42);
    // The module left entry 1104 empty: nothing is called.
    EXPECT_EQ((mgcall::call<1104, void*>(nullptr, 5)), nullptr);
    mgcall::call<1104>(1, 2, 3);
}

TEST_F(ModuleCalls, FifthArgumentIsReducedToItsLowByte) {
    struct row {
        s32 fifth;
        s32 answer;
        const char* logged;
    };
    const row rows[] = {{0, 2, "shop(false)"},
                        {1, 1, "shop(true)"},
                        {0x100, 2, "shop(false)"},
                        {0x101, 1, "shop(true)"},
                        {-256, 2, "shop(false)"}};
    for (const row& r : rows) {
        EXPECT_EQ((mgcall::call_with_bool<1107, s32>(1, 2, 3, 4, r.fifth)), r.answer) << r.fifth;
        EXPECT_EQ(calls(), std::vector<std::string>{r.logged}) << r.fifth;
    }
}

TEST_F(ModuleCalls, StateRecord) {
    ASSERT_NE(mgcall::module_state(), nullptr);
    EXPECT_EQ(mgcall::module_state()->state, fake_mg::k_state_code);
}

TEST_F(ModuleCalls, VectorArgumentsArePassedAsCopies) {
    const vec4 a{1, 2, 3, 4}, b{5, 6, 7, 8}, c{9, 10, 11, 12};
    mgcall::call_three_vectors(a, b, c);
    const vec4* given[3] = {&a, &b, &c};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(fake().vector_addresses[i], given[i]) << i;
        EXPECT_EQ(fake().vectors[i], *given[i]) << i;
    }

    int object = 0;
    EXPECT_EQ(mgcall::call_object_two_vectors<s32>(&object, a, b, 10, 20, 30, 40), 1);
    EXPECT_NE(fake().vector_addresses[0], &a);
    EXPECT_NE(fake().vector_addresses[1], &b);
    EXPECT_EQ(fake().vectors[0], a);
    EXPECT_EQ(fake().vectors[1], b);
    EXPECT_EQ(fake().ints[0], 10u);
    EXPECT_EQ(fake().ints[3], 40u);
}

TEST_F(ModuleCalls, OutVectorIsCopiedFromTheEntrysAnswer) {
    int object = 0;
    vec4 out{-1, -1, -1, -1};
    EXPECT_EQ(mgcall::get_vector<1180>(&object, &out), &out);  // answer in the scratch
    EXPECT_EQ(out, (vec4{1, 2, 3, 4}));
    EXPECT_EQ(mgcall::get_vector<1181>(&object, &out), &out);  // the module's own vector
    EXPECT_EQ(out, (vec4{5, 6, 7, 8}));
    EXPECT_EQ(mgcall::get_vector<1182>(&object, &out), &out);  // a null answer
    EXPECT_EQ(out, (vec4{}));
    out = vec4{-1, -1, -1, -1};
    EXPECT_EQ(mgcall::get_vector<1183>(&object, &out), &out);  // an empty entry
    EXPECT_EQ(out, (vec4{}));
    EXPECT_EQ(mgcall::get_vector<1180>(&object, nullptr), nullptr);
}

TEST_F(ModuleCalls, MemberEntriesAdjustTheObject) {
    alignas(16) char object[64] = {};
    const auto base = reinterpret_cast<std::uintptr_t>(object);
    // Two-word entry, adjustment -8 (only the low 32 bits of the word count).
    EXPECT_EQ((mgcall::call_member<1197, std::uintptr_t>(object + 8)), base);
    // Three-word entry, adjustment +16; the virtual-base word is not used.
    mgcall::call_member<1227>(object, s32{0}, vmk::s64{5}, vmk::s64{-6});
    EXPECT_EQ(calls(), std::vector<std::string>{"companion_command(+" + std::to_string(base + 16) +
                                                ", 0, 5, -6)"});
    // A null object calls nothing; an empty member entry neither.
    EXPECT_EQ((mgcall::call_member<1197, std::uintptr_t>(nullptr)), 0u);
    mgcall::call_member<1233>(object, 1);
    EXPECT_TRUE(calls().empty());
}

TEST_F(ModuleCalls, MinigameSessionRunsTheModulesProtocol) {
    mgcall::minigame_session session;
    ASSERT_TRUE(session.construct());
    ASSERT_NE(session.game(), nullptr);
    ASSERT_NE(session.companion(), nullptr);
    EXPECT_EQ(calls(),
              (std::vector<std::string>{"kind", "create(7, heap 13)", "companion", "bind(ok)"}));

    const auto companion = reinterpret_cast<std::uintptr_t>(session.companion());
    int render_context = 0;
    session.after_camera();
    session.after_collision(3, 9);
    session.after_visible(4, 10);
    session.draw(&render_context);
    session.companion_command(1, 2);
    session.companion_step();
    EXPECT_EQ(calls(),
              (std::vector<std::string>{
                  "after_camera", "after_collision(3, 9)", "after_visible(4, 10)", "draw(context)",
                  "companion_command(+" + std::to_string(companion + 16) + ", 0, 1, 2)",
                  "companion_step(+" + std::to_string(companion + 16) + ")"}));

    fake().input_answer = true;
    EXPECT_EQ(session.input_context(), mgcall::k_input_context_module);
    fake().input_answer = false;
    EXPECT_EQ(session.input_context(), mgcall::k_input_context_other);

    session.destroy();
    EXPECT_EQ(calls(), std::vector<std::string>{"release"});
    EXPECT_EQ(session.game(), nullptr);
    // After destruction nothing reaches the module.
    session.after_camera();
    session.draw(&render_context);
    session.companion_step();
    session.destroy();
    EXPECT_TRUE(calls().empty());
}

TEST_F(ModuleCalls, WithoutAModuleEveryStubAnswersItsDefault) {
    mgdll::end_command();
    ASSERT_FALSE(mgdll::is_loaded());
    const vec4 a{1, 2, 3, 4};
    vec4 out{9, 9, 9, 9};
    alignas(16) char object[32] = {};
    EXPECT_EQ((mgcall::call<1109, s32>(2, 40)), 0);
    EXPECT_EQ((mgcall::call_with_bool<1107, s32>(1, 2, 3, 4, 1)), 0);
    ASSERT_NE(mgcall::module_state(), nullptr);
    EXPECT_EQ(mgcall::module_state()->state, 0);
    mgcall::call_three_vectors(a, a, a);
    EXPECT_EQ(mgcall::call_object_two_vectors<s32>(object, a, a, 1, 2, 3, 4), 0);
    EXPECT_EQ(mgcall::get_vector<1181>(object, &out), &out);
    EXPECT_EQ(out, (vec4{}));
    EXPECT_EQ((mgcall::call_member<1197, std::uintptr_t>(object)), 0u);

    mgcall::minigame_session session;
    EXPECT_FALSE(session.construct());
    session.after_camera();
    session.after_collision(1, 2);
    session.draw(nullptr);
    EXPECT_EQ(session.input_context(), mgcall::k_input_context_other);
    session.companion_command(1, 2);
    session.destroy();
    EXPECT_TRUE(calls().empty());
}

}  // namespace
