// What the relocatable file tests share: blocks of exactly a fixture's size
// (so a read past them is caught under asan), the load's end as the file
// manager runs it, and started heaps.
#pragma once

#include <gtest/gtest.h>

#include "column_table_support.h"
#include "src/file/file_base.h"
#include "src/memory/startup.h"

namespace file_testing {

using csvtest::block;

using csvtest::feed;

// Started heaps for the tests' allocations, torn down after each test.
class heap_test : public ::testing::Test {
protected:
    void SetUp() override {
        started_ = mem_startup() == vmk::k_ok;
        ASSERT_TRUE(started_);
    }
    void TearDown() override {
        if (started_) {
            mem_teardown();
        }
    }

private:
    bool started_ = false;
};

}  // namespace file_testing
