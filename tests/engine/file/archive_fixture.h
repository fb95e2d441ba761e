// Archives built in memory for the archive and mount-tree tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/system.h"
#include "engine/file/archive.h"
#include "engine/file/mount_tree.h"
#include "tools/fixtures/parc_writer.h"

namespace vmk::testing {

// An engine with its handle table, for tests that need no file layer.
class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(system_init(nullptr), 0); }
    void TearDown() override {
        EXPECT_EQ(mount_tree().root, nullptr) << "a test left archives mounted";
        system_shutdown();
    }
};

// A heap block of exactly the image's size, so that any read past it is
// caught by the address sanitizer.
struct image {
    std::unique_ptr<u8[]> data;
    std::size_t size = 0;

    image() = default;
    explicit image(const fixtures::bytes& b)
        : data(new u8[b.size() == 0 ? 1 : b.size()]), size(b.size()) {
        if (!b.empty()) {
            std::memcpy(data.get(), b.data(), b.size());
        }
    }
    fixtures::bytes bytes() const { return fixtures::bytes(data.get(), data.get() + size); }
};

// An archive object that releases itself.
struct archive_ptr {
    csl_archive* a = nullptr;
    archive_ptr() = default;
    explicit archive_ptr(csl_archive* p) : a(p) {}
    ~archive_ptr() { reset(); }
    archive_ptr(const archive_ptr&) = delete;
    archive_ptr& operator=(const archive_ptr&) = delete;
    void reset() {
        if (a != nullptr) {
            a->release();
            a = nullptr;
        }
    }
    csl_archive* operator->() const { return a; }
    csl_archive* get() const { return a; }
};

// An in-memory archive over its own copy of `archive`.
struct memory_archive {
    image img;
    archive_ptr arc;

    memory_archive(const fixtures::bytes& archive, const char* key, const char* path = "")
        : img(archive), arc(archive_create_on_memory(key, path)) {}
    bool attach() {
        return arc.get() != nullptr &&
               succeeded(arc->attach_data(img.data.get(), img.size, img.size));
    }
};

// Mounts `a` at the folder part of `mount_point` (its key is the archive's own).
inline result mount_at(csl_archive* a, const char* folder) {
    mount_components c;
    if (failed(c.split(folder))) {
        return k_fail;
    }
    return a->mount(c);
}

inline fixtures::bytes text(const std::string& s) { return fixtures::bytes(s.begin(), s.end()); }

}  // namespace vmk::testing
