#include "src/sound/sound_file_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/handle.h"
#include "engine/core/system.h"
#include "engine/file/file_object.h"
#include "engine/file/file_slots.h"
#include "tests/src/sound/sound_fixture.h"

namespace {

using namespace sound_test;
using vmk::handle;
using vmk::s64;

// The access in front of which the sound one sits: records what reaches it.
class fallback_access final : public ::isl_file_access {
public:
    explicit fallback_access(int* released) : released_(released) {}
    ~fallback_access() override { ++*released_; }
    int open_read(const char*, handle) override { return note("open_read"); }
    int create_write(const char*, handle) override { return note("create_write"); }
    int remove(const char*) override { return note("remove"); }
    int close(handle) override { return note("close"); }
    int exists(const char*) override { return note("exists"); }
    s64 read(handle, void*, vmk::u32) override { return note("read"); }
    s64 write(handle, const void*, vmk::u32 count) override { return note("write") * count; }
    s64 size(handle) override { return note("size") * 77; }
    int seek(handle, s64, bool) override { return note("seek"); }

    std::vector<std::string> calls;

private:
    int note(const char* op) {
        calls.emplace_back(op);
        return 1;
    }
    int* released_;
};

class SoundFileAccessTest : public SoundSystemTest {
public:
    void SetUp() override {
        SoundSystemTest::SetUp();
        ASSERT_GE(vmk::system_init(nullptr), 0);
        h = vmk::handle_register(&object, vmk::k_handle_type_file);
        ASSERT_NE(h, 0u);
        access = std::make_unique<snd::cri_file_access>(new fallback_access(&released));
        fallback = static_cast<fallback_access*>(access->fallback());
    }
    void TearDown() override {
        access.reset();
        EXPECT_EQ(released, 1);  // the fallback goes with the access
        vmk::file_slot_release(&object);
        vmk::handle_unregister(h);
        vmk::system_shutdown();
        SoundSystemTest::TearDown();
    }

    std::vector<std::uint8_t> numbers(std::size_t n) {
        std::vector<std::uint8_t> b(n);
        for (std::size_t i = 0; i < n; ++i) {
            b[i] = std::uint8_t(i * 7);
        }
        return b;
    }

    alignas(16) vmk::file_object object;
    handle h = 0;
    int released = 0;
    std::unique_ptr<snd::cri_file_access> access;
    fallback_access* fallback = nullptr;
};

TEST_F(SoundFileAccessTest, ReadsThroughTheEngineFromThePosition) {
    const auto bytes = numbers(5000);
    const std::string path = write_file("data/a.bin", bytes);
    EXPECT_EQ(access->exists(path.c_str()), 1);
    EXPECT_EQ(access->exists((folder / "missing.bin").string().c_str()), 0);
    ASSERT_EQ(access->open_read(path.c_str(), h), 1);
    EXPECT_EQ(access->size(h), 5000);

    std::vector<std::uint8_t> got(100);
    EXPECT_EQ(access->read(h, got.data(), 100), 100);
    EXPECT_EQ(0, std::memcmp(got.data(), bytes.data(), 100));
    // Relative seeks move from the position, backwards too; others set it.
    ASSERT_EQ(access->seek(h, -50, true), 1);
    EXPECT_EQ(access->read(h, got.data(), 10), 10);
    EXPECT_EQ(0, std::memcmp(got.data(), bytes.data() + 50, 10));
    ASSERT_EQ(access->seek(h, 4990, false), 1);
    EXPECT_EQ(vmk::file_object_position(&object), 4990u);
    // A read past the end ends with what was there.
    EXPECT_EQ(access->read(h, got.data(), 100), 10);
    EXPECT_EQ(0, std::memcmp(got.data(), bytes.data() + 4990, 10));
    EXPECT_EQ(access->read(h, got.data(), 100), 0);
    // Before the start is refused and the position stays.
    EXPECT_EQ(access->seek(h, -6000, true), 0);
    EXPECT_EQ(vmk::file_object_position(&object), 5000u);
    EXPECT_EQ(access->close(h), 1);
    EXPECT_EQ(access->read(h, got.data(), 10), 0);
    EXPECT_EQ(access->size(h), -1);
    EXPECT_TRUE(fallback->calls.empty());
}

TEST_F(SoundFileAccessTest, AFailedLoadEndsTheRead) {
    const std::string path = write_file("gone.bin", numbers(64));
    ASSERT_EQ(access->open_read(path.c_str(), h), 1);
    std::filesystem::remove(path);
    char buffer[64];
    EXPECT_EQ(access->read(h, buffer, 64), 0);  // ends, with nothing loaded
    EXPECT_EQ(vmk::file_object_position(&object), 0u);
    EXPECT_EQ(access->close(h), 1);
}

TEST_F(SoundFileAccessTest, NothingReadsOnceTheSoundEngineIsGone) {
    const std::string path = write_file("late.bin", numbers(64));
    ASSERT_EQ(access->open_read(path.c_str(), h), 1);
    system->teardown();
    system->shutdown();
    char buffer[64];
    EXPECT_EQ(access->read(h, buffer, 64), 0);
    EXPECT_EQ(access->close(h), 1);
    EXPECT_EQ(access->open_read(path.c_str(), h), 0);
}

TEST_F(SoundFileAccessTest, WrittenFilesGoToTheFallback) {
    const std::string path = (folder / "save.bin").string();
    ASSERT_EQ(access->create_write(path.c_str(), h), 1);
    char buffer[16] = {};
    EXPECT_EQ(access->read(h, buffer, 16), 0);  // written files do not read here
    EXPECT_EQ(access->write(h, buffer, 16), 16);
    EXPECT_EQ(access->size(h), 77);
    EXPECT_EQ(access->seek(h, 4, false), 1);
    EXPECT_EQ(access->close(h), 1);
    EXPECT_EQ(access->remove(path.c_str()), 1);
    EXPECT_EQ(fallback->calls, (std::vector<std::string>{"create_write", "write", "size", "seek",
                                                         "close", "remove"}));
}

TEST_F(SoundFileAccessTest, BadOpensFailCleanly) {
    EXPECT_EQ(access->open_read((folder / "missing.bin").string().c_str(), h), 0);
    EXPECT_EQ(access->open_read(nullptr, h), 0);
    EXPECT_EQ(access->open_read(std::string(300, 'p').c_str(), h), 0);
    EXPECT_EQ(access->exists(std::string(300, 'p').c_str()), 0);
    char buffer[4];
    EXPECT_EQ(access->read(h, buffer, 4), 0);
    EXPECT_EQ(access->seek(h, 0, false), 0);
    // A stale handle touches nothing.
    EXPECT_EQ(access->open_read(write_file("b.bin", numbers(4)).c_str(), 0xFFFFF), 0);
    EXPECT_TRUE(fallback->calls.empty());
}

}  // namespace
