#include "engine/core/system.h"

#include <gtest/gtest.h>

#include <immintrin.h>

#include "engine/core/pool.h"
#include "platform/clock/clock.h"

namespace vmk {
namespace {

class SystemContext : public ::testing::Test {
protected:
    void TearDown() override {
        system_shutdown();
        platform::clock::set_backend(nullptr);
    }
};

TEST_F(SystemContext, IsUsableBeforeStartUp) {
    system_context& c = builtin_context();
    EXPECT_EQ(&context(), &c);
    EXPECT_EQ(c.magic, k_context_magic);
    EXPECT_EQ(c.version, k_context_version);
    EXPECT_EQ(c.size_tag, k_context_size_tag);
    EXPECT_EQ(c.base_allocator, &c.builtin_allocator);
    EXPECT_EQ(c.default_allocator, &c.builtin_allocator);
    void* p = system_alloc(40, 4);
    ASSERT_NE(p, nullptr);
    system_free(p);
}

TEST_F(SystemContext, DefaultStartUpBuildsThePooledAllocator) {
    ASSERT_GE(system_init(nullptr), 0);
    system_context& c = context();
    ASSERT_NE(c.block_pool, nullptr);
    EXPECT_EQ(c.block_pool->block_size, 128u);
    EXPECT_EQ(c.block_pool->block_count, 4096u);
    EXPECT_EQ(c.default_allocator, &c.pooled_allocator);
    EXPECT_EQ(c.base_allocator, &c.builtin_allocator);
    EXPECT_EQ(c.descriptor.size, 16u);
    EXPECT_EQ(c.descriptor.context, &c);
    EXPECT_EQ(system_get_context(), &c.descriptor);
    EXPECT_NE(c.pages.block_base, nullptr);
    EXPECT_EQ(c.pages.block_size, 524288u);
    EXPECT_EQ(page_size(c.pages.block_base), 524288u);
    EXPECT_GE(c.processor_count, 1u);
    EXPECT_NE(c.main_thread_index, 0u);
    EXPECT_GT(c.timer.frequency, 0u);

    void* small = c.default_allocator->allocate(100, 16);
    EXPECT_TRUE(c.pooled_allocator.owns(small));
    c.default_allocator->free(small);

    void* block = c.pages.block_base;
    system_shutdown();
    EXPECT_EQ(c.block_pool, nullptr);
    EXPECT_EQ(c.default_allocator, &c.builtin_allocator);
    EXPECT_EQ(c.base_allocator, &c.builtin_allocator);
    EXPECT_EQ(c.pages.block_base, nullptr);
    EXPECT_EQ(page_size(block), 0u);
    EXPECT_EQ(c.main_thread_index, 0u);
}

TEST_F(SystemContext, NoPoolLeavesTheBaseAllocatorAsDefault) {
    system_init_params params;
    params.pool_block_count = 0;
    ASSERT_GE(system_init(&params), 0);
    EXPECT_EQ(context().block_pool, nullptr);
    EXPECT_EQ(context().default_allocator, &context().builtin_allocator);
}

TEST_F(SystemContext, ShutdownWithoutStartUpReleasesNothing) {
    system_shutdown();
    system_shutdown();
    EXPECT_EQ(context().default_allocator, &context().builtin_allocator);
    EXPECT_EQ(context().base_allocator, &context().builtin_allocator);
    EXPECT_EQ(context().block_pool, nullptr);
}

TEST_F(SystemContext, FailedTimerStopsStartUpAndShutdownCleansUp) {
    static const platform::clock::backend broken{[]() -> u64 { return 0; },
                                                 []() -> u64 { return 0; }};
    platform::clock::set_backend(&broken);
    EXPECT_EQ(system_init(nullptr), k_fail);
    system_context& c = context();
    void* block = c.pages.block_base;
    ASSERT_NE(block, nullptr);
    ASSERT_NE(c.block_pool, nullptr);
    system_shutdown();
    EXPECT_EQ(page_size(block), 0u);
    EXPECT_EQ(c.block_pool, nullptr);
    EXPECT_EQ(c.default_allocator, &c.builtin_allocator);
}

// A base allocator that has no memory: the pool cannot be built.
class empty_allocator final : public isl_allocator {
public:
    void* allocate(std::size_t, std::size_t) override { return nullptr; }
    void* reallocate(void*, std::size_t, std::size_t) override { return nullptr; }
    void free(void*) override {}
};

TEST_F(SystemContext, PoolWithoutMemoryFailsStartUp) {
    empty_allocator empty;
    system_init_params params;
    params.base_allocator = &empty;
    EXPECT_EQ(system_init(&params), k_fail);
    EXPECT_EQ(context().block_pool, nullptr);
}

TEST_F(SystemContext, AttachChecksTheDescriptor) {
    system_context& builtin = builtin_context();
    system_descriptor wrong_size{8, &builtin};
    EXPECT_EQ(system_attach(&wrong_size), k_fail);
    EXPECT_EQ(system_attach(nullptr), k_fail);

    static system_context other;
    other.size_tag = 1;
    system_descriptor wrong_tag{16, &other};
    EXPECT_EQ(system_attach(&wrong_tag), k_fail);
    EXPECT_EQ(&context(), &builtin);

    other.size_tag = k_context_size_tag;
    system_descriptor good{16, &other};
    EXPECT_EQ(system_attach(&good), k_ok);
    EXPECT_EQ(&context(), &other);
    EXPECT_EQ(system_detach(), k_ok);
    EXPECT_EQ(&context(), &builtin);
}

TEST_F(SystemContext, StartUpFlushesDenormalsToZero) {
    ASSERT_GE(system_init(nullptr), 0);
    volatile float tiny = 1e-30f;
    volatile float result = tiny * 1e-10f;  // 1e-40 is denormal
    EXPECT_EQ(result, 0.0f);
}

}  // namespace
}  // namespace vmk
