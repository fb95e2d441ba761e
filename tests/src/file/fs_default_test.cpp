#include "src/file/fs_default.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/assert.h"
#include "engine/core/handle.h"
#include "engine/core/job.h"
#include "engine/core/system.h"
#include "engine/file/file_object.h"
#include "engine/file/file_service.h"
#include "engine/file/file_slots.h"

namespace {

using vmk::handle;
using vmk::s64;
using vmk::u32;

// An engine file access that records every call and answers what the test
// scripted: `ok` for the true/false operations, `value` for the others.
class recording_access final : public vmk::isl_file_access {
public:
    struct call {
        std::string op;
        std::string path;
        handle h = 0;
        const void* buffer = nullptr;
        s64 number = 0;  // count or distance
        bool relative = false;
    };

    bool open_read(const char* path, handle h) override { return log("open_read", path, h); }
    bool create_write(const char* path, handle h) override { return log("create_write", path, h); }
    bool remove(const char* path) override { return log("remove", path, 0); }
    bool close(handle h) override { return log("close", "", h); }
    bool exists(const char* path) override { return log("exists", path, 0); }
    s64 read(handle h, void* buffer, u32 count) override {
        calls.push_back({"read", "", h, buffer, count, false});
        return value;
    }
    s64 write(handle h, const void* buffer, u32 count) override {
        calls.push_back({"write", "", h, buffer, count, false});
        return value;
    }
    s64 size(handle h) override {
        calls.push_back({"size", "", h, nullptr, 0, false});
        return value;
    }
    s64 seek(handle h, s64 distance, bool relative) override {
        calls.push_back({"seek", "", h, nullptr, distance, relative});
        // Keeps the object's position as the engine's own access does.
        if (value >= 0) {
            if (vmk::file_object* object = vmk::file_object_get(h)) {
                object->position.store(value);
            }
        }
        return value;
    }

    std::vector<call> calls;
    bool ok = true;
    s64 value = 0;

private:
    bool log(const char* op, const char* path, handle h) {
        calls.push_back({op, path, h, nullptr, 0, false});
        return ok;
    }
};

// fs_default forwards every slot once, with its arguments, and converts the
// engine's result.
TEST(FsDefault, ForwardsEverySlotAndConvertsResults) {
    recording_access engine;
    fs_default fs(&engine);
    char buffer[16];
    const handle h = 0x00300005u;

    struct row {
        const char* name;
        bool ok;       // scripted true/false answer
        s64 value;     // scripted count/size/position answer
        s64 expected;  // what fs_default returns
        s64 (*run)(fs_default&, char*, handle);
    };
    const row rows[] = {
        {"open_read", true, 0, 1,
         [](fs_default& f, char*, handle x) -> s64 { return f.open_read("data/a.bin", x); }},
        {"open_read", false, 0, 0,
         [](fs_default& f, char*, handle x) -> s64 { return f.open_read("data/a.bin", x); }},
        {"create_write", true, 0, 1,
         [](fs_default& f, char*, handle x) -> s64 { return f.create_write("data/a.bin", x); }},
        {"create_write", false, 0, 0,
         [](fs_default& f, char*, handle x) -> s64 { return f.create_write("data/a.bin", x); }},
        {"remove", true, 0, 1,
         [](fs_default& f, char*, handle) -> s64 { return f.remove("data/a.bin"); }},
        {"remove", false, 0, 0,
         [](fs_default& f, char*, handle) -> s64 { return f.remove("data/a.bin"); }},
        {"close", true, 0, 1, [](fs_default& f, char*, handle x) -> s64 { return f.close(x); }},
        {"close", false, 0, 0, [](fs_default& f, char*, handle x) -> s64 { return f.close(x); }},
        {"exists", true, 0, 1,
         [](fs_default& f, char*, handle) -> s64 { return f.exists("data/a.bin"); }},
        {"exists", false, 0, 0,
         [](fs_default& f, char*, handle) -> s64 { return f.exists("data/a.bin"); }},
        {"read", true, 9, 9,
         [](fs_default& f, char* b, handle x) -> s64 { return f.read(x, b, 16); }},
        {"read", true, -1, 0,
         [](fs_default& f, char* b, handle x) -> s64 { return f.read(x, b, 16); }},
        {"write", true, 16, 16,
         [](fs_default& f, char* b, handle x) -> s64 { return f.write(x, b, 16); }},
        {"write", true, -1, 0,
         [](fs_default& f, char* b, handle x) -> s64 { return f.write(x, b, 16); }},
        {"size", true, 5000000000, 5000000000,
         [](fs_default& f, char*, handle x) -> s64 { return f.size(x); }},
        {"size", true, -1, 0, [](fs_default& f, char*, handle x) -> s64 { return f.size(x); }},
        {"seek", true, 77, 1,
         [](fs_default& f, char*, handle x) -> s64 { return f.seek(x, -3, true); }},
        {"seek", true, 0, 1,  // position 0 is a successful seek
         [](fs_default& f, char*, handle x) -> s64 { return f.seek(x, -3, true); }},
        {"seek", true, -1, 0,
         [](fs_default& f, char*, handle x) -> s64 { return f.seek(x, -3, true); }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.name << " ok " << r.ok << " value " << r.value);
        engine.calls.clear();
        engine.ok = r.ok;
        engine.value = r.value;
        EXPECT_EQ(r.run(fs, buffer, h), r.expected);
        ASSERT_EQ(engine.calls.size(), 1u);
        const recording_access::call& c = engine.calls[0];
        EXPECT_EQ(c.op, r.name);
        const std::string op = r.name;
        if (op == "open_read" || op == "create_write" || op == "remove" || op == "exists") {
            EXPECT_EQ(c.path, "data/a.bin");
        }
        if (op != "remove" && op != "exists") {
            EXPECT_EQ(c.h, h);
        }
        if (op == "read" || op == "write") {
            EXPECT_EQ(c.buffer, buffer);
            EXPECT_EQ(c.number, 16);
        }
        if (op == "seek") {
            EXPECT_EQ(c.number, -3);
            EXPECT_TRUE(c.relative);
        }
    }

    // Slot 11 does nothing; slot 12 is the wrapped engine access itself.
    engine.calls.clear();
    fs.installed();
    EXPECT_TRUE(engine.calls.empty());
    EXPECT_EQ(fs.engine_access(), &engine);
    EXPECT_EQ(fs.engine(), &engine);
}

// The game's own access: serves paths below "game/" itself, reads them as
// 4 bytes each, and hands everything else to the access it replaced.
class game_access final : public isl_file_access {
public:
    explicit game_access(int* destroyed) : destroyed_(destroyed) {}
    ~game_access() override {
        ++*destroyed_;
        // It owns the access it replaced, as the game's own access does.
        if (previous != nullptr) {
            previous->release();
        }
    }

    int open_read(const char* path, handle h) override {
        if (mine(path)) {
            served.push_back(path);
            return 1;
        }
        return previous->open_read(path, h);
    }
    int create_write(const char* path, handle h) override {
        return previous->create_write(path, h);
    }
    int remove(const char* path) override { return previous->remove(path); }
    int close(handle h) override { return previous->close(h); }
    int exists(const char* path) override {
        return mine(path) ? 7 : previous->exists(path);  // any non-zero means yes
    }
    s64 read(handle h, void* buffer, u32 count) override {
        return previous->read(h, buffer, count);
    }
    s64 write(handle h, const void* buffer, u32 count) override {
        return previous->write(h, buffer, count);
    }
    s64 size(handle h) override { return previous->size(h); }
    int seek(handle h, s64 distance, bool from_current) override {
        return previous->seek(h, distance, from_current);
    }

    isl_file_access* previous = nullptr;
    std::vector<std::string> served;

private:
    static bool mine(const char* path) { return std::strncmp(path, "game/", 5) == 0; }
    int* destroyed_;
};

// Starts and stops the engine around each test with the recording access as
// the engine's file access and no file layer, and puts the layer's provider
// back.
class FsEngine : public ::testing::Test {
protected:
    void SetUp() override {
        saved_layer_ = vmk::file_layer_seam_install(nullptr);
        saved_access_ = vmk::file_set_access(&engine_);
    }
    void TearDown() override {
        vmk::engine_stop();
        vmk::file_set_access(saved_access_);
        vmk::file_layer_seam_install(saved_layer_);
    }

    recording_access engine_;

private:
    vmk::file_layer_service* saved_layer_ = nullptr;
    vmk::isl_file_access* saved_access_ = nullptr;
};

TEST_F(FsEngine, StartInstallsFsDefaultWithoutForwardingLayers) {
    ASSERT_GE(vmk::engine_start(524288, 0), 0);
    isl_file_access* current = vmk::fs_current();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current, vmk::fs_get_default());
    auto* fallback = dynamic_cast<fs_default*>(current);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->engine(), &engine_);
    // The engine calls its own access directly, not the adapter.
    EXPECT_EQ(vmk::file_get_access(), &engine_);
    EXPECT_EQ(vmk::context().handles.capacity, 65536u);

    vmk::engine_stop();
    EXPECT_EQ(vmk::fs_current(), nullptr);
    EXPECT_EQ(vmk::fs_get_default(), nullptr);
    EXPECT_EQ(vmk::file_get_access(), &engine_);
    EXPECT_TRUE(engine_.calls.empty());
}

TEST_F(FsEngine, GameAccessInFrontFallsBackToFsDefault) {
    ASSERT_GE(vmk::engine_start(524288, 0), 0);
    int destroyed = 0;
    auto* game = new game_access(&destroyed);
    game->previous = vmk::fs_install(game);
    EXPECT_EQ(game->previous, vmk::fs_get_default());
    EXPECT_EQ(vmk::fs_current(), game);
    vmk::isl_file_access* installed = vmk::file_get_access();
    ASSERT_EQ(installed, game->adapter());
    EXPECT_EQ(game->adapter()->owner(), game);

    // A registered file object, so the adapter can report positions.
    alignas(16) static vmk::file_object object;
    const handle h = vmk::handle_register(&object, vmk::k_handle_type_file);
    ASSERT_NE(h, 0u);

    // Served by the game, never reaching the engine.
    EXPECT_TRUE(installed->open_read("game/a.bin", h));
    EXPECT_TRUE(installed->exists("game/b.bin"));
    EXPECT_EQ(game->served, std::vector<std::string>{"game/a.bin"});
    EXPECT_TRUE(engine_.calls.empty());

    // Everything else goes down through fs_default to the engine's access.
    EXPECT_TRUE(installed->open_read("data/c.bin", h));
    EXPECT_TRUE(installed->create_write("save/d.bin", h));
    engine_.ok = false;
    EXPECT_FALSE(installed->remove("save/d.bin"));
    EXPECT_FALSE(installed->exists("data/missing"));
    EXPECT_FALSE(installed->close(h));
    ASSERT_EQ(engine_.calls.size(), 5u);
    EXPECT_EQ(engine_.calls[0].op, "open_read");
    EXPECT_EQ(engine_.calls[0].path, "data/c.bin");
    EXPECT_EQ(engine_.calls[1].op, "create_write");
    EXPECT_EQ(engine_.calls[4].op, "close");
    EXPECT_EQ(engine_.calls[4].h, h);

    // Reads and writes count only when complete; failures come back as -1.
    char buffer[8];
    struct row {
        s64 engine;
        s64 expected;
    };
    for (const row r : {row{8, 8}, row{5, -1}, row{-1, -1}}) {
        engine_.value = r.engine;
        EXPECT_EQ(installed->read(h, buffer, 8), r.expected) << r.engine;
        EXPECT_EQ(installed->write(h, buffer, 8), r.expected) << r.engine;
    }
    engine_.value = 1234;
    EXPECT_EQ(installed->size(h), 1234);
    engine_.value = -1;
    EXPECT_EQ(installed->size(h), 0);  // fs_default reports a failed size as 0

    // A seek gives the object's position; read_at seeks from the start first.
    engine_.value = 40;
    EXPECT_EQ(installed->seek(h, 10, true), 40);
    engine_.value = -1;
    EXPECT_EQ(installed->seek(h, 10, true), -1);
    engine_.calls.clear();
    engine_.value = 8;
    EXPECT_EQ(installed->read_at(h, buffer, 8, 8), 8);
    ASSERT_EQ(engine_.calls.size(), 2u);
    EXPECT_EQ(engine_.calls[0].op, "seek");
    EXPECT_EQ(engine_.calls[0].number, 8);
    EXPECT_FALSE(engine_.calls[0].relative);
    EXPECT_EQ(engine_.calls[1].op, "read");
    engine_.value = -1;
    EXPECT_EQ(installed->read_at(h, buffer, 8, 8), -1);
    vmk::handle_unregister(h);

    // Stopping puts the engine's access back and releases the game's access,
    // which releases fs_default in turn.
    vmk::engine_stop();
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(vmk::fs_current(), nullptr);
    EXPECT_EQ(vmk::file_get_access(), &engine_);
}

TEST_F(FsEngine, CloseThroughTheAdapterFreesTheFilesSlot) {
    ASSERT_GE(vmk::engine_start(524288, 0), 0);
    int destroyed = 0;
    auto* game = new game_access(&destroyed);
    game->previous = vmk::fs_install(game);
    vmk::isl_file_access* installed = vmk::file_get_access();
    alignas(16) static vmk::file_object object;
    const handle h = vmk::handle_register(&object, vmk::k_handle_type_file);
    ASSERT_NE(h, 0u);
    const u32 slot = vmk::file_slot_acquire(&object);
    ASSERT_NE(slot, vmk::k_file_slot_none);

    // The slot goes back even when the owner's close fails.
    engine_.ok = false;
    EXPECT_FALSE(installed->close(h));
    EXPECT_EQ(object.slot_tag, 0u);
    EXPECT_EQ(vmk::file_slot_acquire(&object), slot);  // the lowest again

    // A stale handle frees nothing.
    vmk::handle_unregister(h);
    engine_.ok = true;
    EXPECT_TRUE(installed->close(h));
    EXPECT_EQ(object.slot_tag, vmk::k_file_slot_tag);
    vmk::file_slot_release(&object);
}

TEST_F(FsEngine, InstallRefusesNull) {
    vmk::assert_handler previous = vmk::set_assert_handler([](const char*, int, const char*) {});
    ASSERT_GE(vmk::engine_start(524288, 0), 0);
    isl_file_access* current = vmk::fs_current();
    EXPECT_EQ(vmk::fs_install(nullptr), current);
    EXPECT_EQ(vmk::fs_current(), current);
    EXPECT_EQ(vmk::file_get_access(), &engine_);
    vmk::set_assert_handler(previous);
}

TEST_F(FsEngine, FailedStartLeavesTheFileAccessAlone) {
    struct failing_layer final : vmk::file_layer_service {
        vmk::result start(u32, void*) override { return -7; }
    } layer;
    vmk::file_layer_seam_install(&layer);
    EXPECT_LT(vmk::engine_start(524288, 0), 0);
    EXPECT_EQ(vmk::fs_current(), nullptr);
    EXPECT_EQ(vmk::fs_get_default(), nullptr);
    EXPECT_EQ(vmk::file_get_access(), &engine_);
    // The job system ran anyway; stopping takes it and the engine down.
    EXPECT_NE(vmk::csl_job_context().started.load(), 0u);
    vmk::engine_stop();
    EXPECT_EQ(vmk::csl_job_context().started.load(), 0u);
    EXPECT_EQ(vmk::file_get_access(), &engine_);
    EXPECT_EQ(vmk::context().handles.slots, nullptr);
    EXPECT_TRUE(engine_.calls.empty());
    vmk::file_layer_seam_install(nullptr);
}

// With the engine's file layer up, fs_default wraps the engine's own access
// and reaches real files through it.
TEST_F(FsEngine, WrapsTheEnginesOwnAccess) {
    vmk::file_layer_install();
    vmk::file_set_access(nullptr);
    ASSERT_GE(vmk::engine_start(524288, 0), 0);
    auto* fallback = dynamic_cast<fs_default*>(vmk::fs_current());
    ASSERT_NE(fallback, nullptr);
    ASSERT_NE(dynamic_cast<vmk::csl_file_access*>(fallback->engine()), nullptr);
    EXPECT_EQ(vmk::file_get_access(), fallback->engine());

    const std::string path = testing::TempDir() + "fs_default_test.bin";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("hello world", f);
    std::fclose(f);

    vmk::file_object* object = vmk::file_object_alloc(path.c_str());
    ASSERT_NE(object, nullptr);
    const handle h = object->own_handle.load();
    char buffer[16] = {};
    EXPECT_EQ(fallback->open_read((path + ".missing").c_str(), h), 0);
    ASSERT_EQ(fallback->open_read(path.c_str(), h), 1);
    EXPECT_EQ(fallback->size(h), 11);
    EXPECT_EQ(fallback->read(h, buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(fallback->seek(h, 1, true), 1);
    EXPECT_EQ(fallback->read(h, buffer, 16), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(fallback->seek(h, -1, false), 0);  // a negative target fails
    EXPECT_EQ(fallback->close(h), 1);
    EXPECT_EQ(fallback->read(h, buffer, 4), 0);  // closed: the failure reads as 0 bytes
    EXPECT_EQ(fallback->size(h), 0);
    EXPECT_EQ(fallback->close(h), 0);
    vmk::file_object_free(object);
    std::remove(path.c_str());
}

TEST_F(FsEngine, NoEngineAccessMeansNoFsDefault) {
    vmk::file_set_access(nullptr);
    ASSERT_GE(vmk::engine_start(524288, 0), 0);
    EXPECT_EQ(vmk::fs_current(), nullptr);
    EXPECT_EQ(vmk::file_get_access(), nullptr);
}

}  // namespace
