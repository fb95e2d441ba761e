#include <gtest/gtest.h>

#include <memory>

#include "engine/core/matrix_stack.h"
#include "engine/core/system.h"
#include "engine/ct/ct.h"
#include "engine/gs/gs_matrix.h"
#include "engine/gs/gs_module.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/render_core.h"
#include "tests/engine/gs/gs_context_fixture.h"

namespace {

using namespace vmk;

// The host's records exported from the fixture's system; the "module" is
// this same program, its own system the built-in one.
class ModuleHandover : public gs_test::context_fixture {
protected:
    void SetUp() override {
        context_fixture::SetUp();
        previous_ct_ = ct_system_current;
        previous_stack_ = gs_current_matrix_stack();
        previous_render_ = gs_current_context();
    }
    void TearDown() override {
        ct_system_current = previous_ct_;
        gs_set_current_matrix_stack(previous_stack_);
        gs_set_current_context(previous_render_);
        system_detach();
        context_fixture::TearDown();
    }

private:
    ct_system* previous_ct_ = nullptr;
    cmm_matrix_stack* previous_stack_ = nullptr;
    cgs_render_context* previous_render_ = nullptr;
};

TEST_F(ModuleHandover, GraphicsRecordAdoptedOrRefusedWhole) {
    gs_module_contexts host = *gs_module_export();
    ASSERT_EQ(host.system->size, 88u);
    cgs_system_share short_share = *host.system;
    short_share.size = 87;
    auto other_size = std::make_unique<cgs_system>();
    other_size->byte_size = sizeof(cgs_system) - 8;
    cgs_system_share foreign = *host.system;
    foreign.context = reinterpret_cast<u64>(other_size.get());
    auto* const other_core = reinterpret_cast<cgs_render_system*>(other_size.get());
    struct refused_case {
        const char* what;
        gs_module_contexts record;
    };
    const refused_case refused[] = {
        {"shared record of the wrong size", {&short_share, host.core, host.blocks}},
        {"system of another size", {&foreign, host.core, host.blocks}},
        {"another render core", {host.system, other_core, host.blocks}},
        {"other context blocks", {host.system, host.core, host.blocks + 1}},
    };
    for (const refused_case& c : refused) {
        g_cgs_system.store(&gs_builtin_context());
        gs_set_current_context(nullptr);
        EXPECT_EQ(gs_module_import(&c.record), k_fail) << c.what;
        EXPECT_EQ(gs_context(), &gs_builtin_context()) << c.what;
        EXPECT_EQ(gs_current_context(), nullptr) << c.what;
    }
    EXPECT_EQ(gs_module_import(nullptr), k_fail);

    g_cgs_system.store(&gs_builtin_context());
    ASSERT_EQ(gs_module_import(&host), k_ok);
    EXPECT_EQ(gs_context(), system.get());
    EXPECT_EQ(gs_current_context(), &g_render_contexts[0]);
    // A null shared record selects the module's own system.
    const gs_module_contexts own{nullptr, host.core, host.blocks};
    ASSERT_EQ(gs_module_import(&own), k_ok);
    EXPECT_EQ(gs_context(), &gs_builtin_context());

    EXPECT_EQ(gs_module_detach(), k_ok);
    EXPECT_EQ(gs_module_detach(), k_fail);
}

TEST_F(ModuleHandover, CollisionRecordBringsTheMatrixStack) {
    mat4 storage[4];
    cmm_matrix_stack host_stack(storage, 4);
    gs_set_current_matrix_stack(&host_stack);
    ct_initialize(nullptr);
    const ct_module_contexts host = *ct_module_export();
    EXPECT_EQ(host.collision->size, 16u);
    EXPECT_EQ(host.matrix_stack, &host_stack);

    gs_set_current_matrix_stack(nullptr);
    ct_export_block wrong = *host.collision;
    wrong.size = 24;
    const ct_module_contexts refused{&wrong, &host_stack, host.allocator};
    EXPECT_EQ(ct_module_import(&refused), k_fail);
    EXPECT_EQ(gs_current_matrix_stack(), nullptr);

    ASSERT_EQ(ct_module_import(&host), k_ok);
    EXPECT_EQ(gs_current_matrix_stack(), &host_stack);
    EXPECT_EQ(ct_system_current, host.collision->record);
    EXPECT_EQ(ct_module_detach(), k_ok);
    EXPECT_EQ(ct_module_detach(), k_fail);
}

TEST_F(ModuleHandover, CoreRecordChecksItsSize) {
    sl_module_contexts host = *sl_module_export();
    system_descriptor wrong = *host.core;
    wrong.size = 8;
    const sl_module_contexts refused{&wrong, host.allocator};
    EXPECT_EQ(sl_module_import(&refused), k_fail);
    EXPECT_EQ(sl_module_import(&host), k_ok);
    EXPECT_EQ(g_context, host.core->context);
}

}  // namespace
