// Ends a relocatable file's load with a block of exactly the fixture's size,
// as the file manager does, so a read past it is caught under asan.
#pragma once

#include <gtest/gtest.h>

#include "column_table_support.h"
#include "src/file/file_base.h"
#include "src/memory/startup.h"

namespace file_testing {

using csvtest::block;

inline void feed_block(CFileBase& file, block& b, vmk::u8 status = FILE_STATUS_OK) {
    file.flags.fetch_or(FILE_FOREIGN_BUFFER);
    file.data = status == FILE_STATUS_OK ? b.get() : nullptr;
    file.size = status == FILE_STATUS_OK ? b.size : 0;
    file.status.store(status);
    file.OnLoaded(file.size, status, 0);
    file.flags.fetch_or(FILE_LOADED);
}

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
