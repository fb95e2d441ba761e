// A collision library set up over a counting allocator and a small handle
// table, restored afterwards, for the node and shape tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "engine/core/allocator.h"
#include "engine/core/handle.h"
#include "engine/ct/ct.h"
#include "engine/ct/ct_node.h"

namespace ct_test {

class counting_allocator final : public vmk::isl_allocator {
public:
    void* allocate(std::size_t size, std::size_t alignment) override {
        if (refuse) return nullptr;
        void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
        if (p) allocations.fetch_add(1);
        return p;
    }
    void* reallocate(void*, std::size_t, std::size_t) override { return nullptr; }
    void free(void* pointer) override {
        frees.fetch_add(1);
        std::free(pointer);
    }
    std::atomic<int> allocations{0};
    std::atomic<int> frees{0};
    bool refuse = false;
};

class CtNodes : public ::testing::Test {
protected:
    static constexpr vmk::u32 k_slots = 64;
    void SetUp() override {
        ASSERT_EQ(vmk::handle_table_init(k_slots), vmk::k_ok);
        saved_current_ = vmk::ct_system_current;
        vmk::ct_system& sys = vmk::ct_system_static();
        saved_allocator_ = sys.allocator;
        saved_root_ = sys.registry_root;
        sys.allocator = nullptr;
        ASSERT_EQ(vmk::ct_initialize(&alloc), 0u);
    }
    void TearDown() override {
        vmk::ct_system& sys = vmk::ct_system_static();
        sys.allocator = saved_allocator_;
        sys.registry_root = saved_root_;
        vmk::ct_system_current = saved_current_;
        vmk::handle_table_release();
        EXPECT_EQ(alloc.allocations.load(), alloc.frees.load()) << "every node freed once";
    }

    counting_allocator alloc;

private:
    vmk::ct_system* saved_current_ = nullptr;
    vmk::isl_allocator* saved_allocator_ = nullptr;
    void* saved_root_ = nullptr;
};

}  // namespace ct_test
