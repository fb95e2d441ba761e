#include "engine/core/services/shader_holder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/services/shader_graphics.h"
#include "engine/file/file_access.h"
#include "engine/file/file_object.h"

namespace vmk {

// The graphics layer's archive, as the fake keeps it.
struct shader_member {
    u32 index;
};

struct shader_archive {
    std::vector<shader_member> members;
    std::atomic<u32> status{0};
    u32 pending_polls = 0;  // status reads that still answer 0
    u32 final_status = 1;
};

namespace {

// Answers "exists" for every path that contains "present".
class exists_access final : public isl_file_access {
public:
    bool open_read(const char*, handle) override { return false; }
    bool create_write(const char*, handle) override { return false; }
    bool remove(const char*) override { return false; }
    bool close(handle) override { return false; }
    bool exists(const char* path) override { return std::strstr(path, "present") != nullptr; }
    s64 read(handle, void*, u32) override { return -1; }
    s64 write(handle, const void*, u32) override { return -1; }
    s64 size(handle) override { return -1; }
    s64 seek(handle, s64, bool) override { return -1; }
};

class fake_graphics final : public isl_shader_graphics {
public:
    struct load_call {
        std::string path;
        u32 flags;
        isl_allocator* allocator;
    };

    // What the next load gives: null (a parse failure) or an archive of this
    // many members, finishing after `polls` status reads with `status`.
    bool fail_parse = false;
    u32 member_count = 3;
    u32 polls = 0;
    u32 status = 1;

    std::vector<load_call> loads;
    std::vector<const shader_member*> registered;
    std::vector<shader_archive*> released;
    std::vector<shader_archive*> live;
    u32 status_reads = 0;

    ~fake_graphics() override {
        for (shader_archive* a : live) {
            delete a;
        }
    }

    shader_archive* archive_load(const char* path, u32 flags, isl_allocator* allocator) override {
        loads.push_back({path, flags, allocator});
        if (fail_parse) {
            return nullptr;
        }
        auto* a = new shader_archive();
        for (u32 i = 0; i < member_count; ++i) {
            a->members.push_back(shader_member{i});
        }
        a->pending_polls = polls;
        a->final_status = status;
        live.push_back(a);
        return a;
    }

    void archive_release(shader_archive* archive) override {
        released.push_back(archive);
        std::erase(live, archive);
        delete archive;
    }

    u32 archive_member_count(const shader_archive* archive) override {
        return static_cast<u32>(archive->members.size());
    }

    const shader_member* archive_member(const shader_archive* archive, u32 index) override {
        return index < archive->members.size() ? &archive->members[index] : nullptr;
    }

    u32 archive_status(const shader_archive* archive) override {
        ++status_reads;
        auto* a = const_cast<shader_archive*>(archive);
        if (a->pending_polls > 0) {
            --a->pending_polls;
            return 0;
        }
        return a->final_status;
    }

    void register_shader(const shader_member* member) override { registered.push_back(member); }
};

class ShaderHolder : public ::testing::Test {
protected:
    void SetUp() override {
        previous_access_ = file_set_access(&access_);
        previous_graphics_ = set_shader_graphics(&graphics_);
        live_before_ = shader_holder_live_count();
    }

    void TearDown() override {
        set_shader_graphics(previous_graphics_);
        file_set_access(previous_access_);
        EXPECT_EQ(shader_holder_live_count(), live_before_);
    }

    exists_access access_;
    fake_graphics graphics_;
    isl_file_access* previous_access_ = nullptr;
    isl_shader_graphics* previous_graphics_ = nullptr;
    u32 live_before_ = 0;
};

TEST_F(ShaderHolder, CreateRegistersEveryMemberInOrder) {
    graphics_.member_count = 4;
    shader_holder* holder = shader_holder_create("data/shader/present.bin");
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(holder->references.load(), 1);
    ASSERT_NE(holder->archive, nullptr);
    ASSERT_EQ(graphics_.loads.size(), 1u);
    EXPECT_EQ(graphics_.loads[0].flags, 0u);
    EXPECT_EQ(graphics_.loads[0].allocator, nullptr);
    ASSERT_EQ(graphics_.registered.size(), 4u);
    for (u32 i = 0; i < 4; ++i) {
        EXPECT_EQ(graphics_.registered[i], &holder->archive->members[i]);
    }
    shader_archive* archive = holder->archive;
    EXPECT_EQ(shader_holder_drop(holder), 0);
    EXPECT_EQ(graphics_.released, std::vector<shader_archive*>{archive});
}

TEST_F(ShaderHolder, CreateWithoutFileOrArchiveGivesNullAndFreesTheHolder) {
    // No file: the loader is never asked.
    EXPECT_EQ(shader_holder_create("data/shader/missing.bin"), nullptr);
    EXPECT_TRUE(graphics_.loads.empty());
    EXPECT_EQ(shader_holder_live_count(), live_before_);

    // A file whose archive does not parse.
    graphics_.fail_parse = true;
    EXPECT_EQ(shader_holder_create("data/shader/present.bin"), nullptr);
    EXPECT_EQ(graphics_.loads.size(), 1u);
    EXPECT_TRUE(graphics_.registered.empty());
    EXPECT_EQ(shader_holder_live_count(), live_before_);

    EXPECT_EQ(shader_holder_create(nullptr), nullptr);
}

TEST_F(ShaderHolder, WithoutAGraphicsLayerNoArchiveLoads) {
    set_shader_graphics(nullptr);
    EXPECT_EQ(shader_holder_create("data/shader/present.bin"), nullptr);
    shader_holder holder;
    shader_holder_init(&holder);
    EXPECT_EQ(shader_holder_load(&holder, "data/shader/present.bin"), k_fail);
    EXPECT_EQ(shader_holder_load_wait(&holder, "data/shader/present.bin"), nullptr);
    EXPECT_EQ(holder.archive, nullptr);
}

TEST_F(ShaderHolder, LoadIntoAnExistingHolder) {
    shader_holder holder;
    shader_holder_init(&holder);
    EXPECT_EQ(holder.references.load(), 1);
    EXPECT_EQ(holder.archive, nullptr);

    EXPECT_EQ(shader_holder_load(&holder, "data/shader/missing.bin"), k_fail);
    graphics_.fail_parse = true;
    EXPECT_EQ(shader_holder_load(&holder, "data/shader/present.bin"), k_fail);
    EXPECT_EQ(holder.archive, nullptr);

    graphics_.fail_parse = false;
    graphics_.member_count = 2;
    ASSERT_EQ(shader_holder_load(&holder, "data/shader/present.bin"), k_ok);
    shader_archive* first = holder.archive;
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(graphics_.registered.size(), 2u);

    // A failed reload keeps the loaded archive; a good one replaces and releases it.
    graphics_.fail_parse = true;
    EXPECT_EQ(shader_holder_load(&holder, "data/shader/present.bin"), k_fail);
    EXPECT_EQ(holder.archive, first);
    EXPECT_TRUE(graphics_.released.empty());
    graphics_.fail_parse = false;
    ASSERT_EQ(shader_holder_load(&holder, "data/shader/present.bin"), k_ok);
    EXPECT_NE(holder.archive, first);
    EXPECT_EQ(graphics_.released, std::vector<shader_archive*>{first});

    shader_holder_release(&holder);
    EXPECT_EQ(holder.archive, nullptr);
    EXPECT_TRUE(graphics_.live.empty());
    shader_holder_release(&holder);  // nothing left to release
    EXPECT_EQ(graphics_.released.size(), 2u);

    // Dropping the last reference of a holder in the caller's storage
    // releases its archive but does not free it.
    ASSERT_EQ(shader_holder_load(&holder, "data/shader/present.bin"), k_ok);
    EXPECT_EQ(shader_holder_drop(&holder), 0);
    EXPECT_EQ(holder.archive, nullptr);
    EXPECT_TRUE(graphics_.live.empty());
}

TEST_F(ShaderHolder, LoadWaitPollsUntilTheStatusIsSet) {
    shader_holder holder;
    shader_holder_init(&holder);
    graphics_.polls = 3;
    graphics_.status = 1;
    shader_archive* archive = shader_holder_load_wait(&holder, "data/shader/present.bin");
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(holder.archive, archive);
    EXPECT_EQ(graphics_.loads.back().flags, k_shader_archive_async);
    EXPECT_EQ(graphics_.status_reads, 4u);
    EXPECT_TRUE(graphics_.registered.empty());  // this form does not register
    shader_holder_release(&holder);
}

TEST_F(ShaderHolder, LoadWaitReleasesAFailedLoad) {
    shader_holder holder;
    shader_holder_init(&holder);
    graphics_.polls = 2;
    graphics_.status = k_shader_archive_failed | 5;
    EXPECT_EQ(shader_holder_load_wait(&holder, "data/shader/present.bin"), nullptr);
    EXPECT_EQ(holder.archive, nullptr);
    EXPECT_EQ(graphics_.released.size(), 1u);
    EXPECT_TRUE(graphics_.live.empty());
}

TEST_F(ShaderHolder, ReferencesKeepACreatedHolderAlive) {
    shader_holder* holder = shader_holder_create("data/shader/present.bin");
    ASSERT_NE(holder, nullptr);
    shader_holder_add_ref(holder);
    EXPECT_EQ(shader_holder_drop(holder), 1);
    EXPECT_TRUE(graphics_.released.empty());
    EXPECT_EQ(shader_holder_drop(holder), 0);
    EXPECT_EQ(graphics_.released.size(), 1u);
}

}  // namespace
}  // namespace vmk
