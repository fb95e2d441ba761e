#include "engine/core/module.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/modules/modules.h"
#include "tests/engine/core/module_fixture/module_fixture.h"

namespace vmk {
namespace {

// Built by the tests' own CMake file beside this test executable.
constexpr char k_fixture[] = "vmk_module_fixture.so";
constexpr char k_fixture_without_start[] = "vmk_module_fixture_nostart.so";

class Module : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(handle_table_init(16), k_ok);
        platform::modules::allow_shared_libraries(true);
    }
    void TearDown() override {
        platform::modules::allow_shared_libraries(false);
        EXPECT_EQ(handle_free_count(), 16u);
        handle_table_release();
    }

    module_fixture::log log_;
};

TEST_F(Module, StartsStopsAndUnloads) {
    handle h = 0;
    EXPECT_EQ(module_load(&h, k_fixture, 7, &log_), h);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(log_.starts, 1);
    EXPECT_EQ(log_.start_value, 7u);
    EXPECT_EQ(log_.stops, 0);
    const auto* record = static_cast<module_object*>(handle_get(h, k_handle_type_module));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::memcmp(&record->tag, "HMDL", 4), 0);

    auto answer = reinterpret_cast<s32 (*)()>(module_symbol(h, "fixture_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(module_symbol(h, "no_such_export"), nullptr);
    EXPECT_EQ(module_symbol(h, nullptr), nullptr);

    module_unload(h, 9, &log_);
    EXPECT_EQ(log_.stops, 1);
    EXPECT_EQ(log_.stop_value, 9u);
    EXPECT_EQ(handle_get(h, k_handle_type_module), nullptr);
    EXPECT_EQ(module_symbol(h, "fixture_answer"), nullptr);
    module_unload(h, 9, &log_);  // stale: ignored, not stopped twice
    EXPECT_EQ(log_.stops, 1);

    // Unloaded: a new load starts a fresh copy of the library.
    const handle again = module_load(nullptr, k_fixture, 1, &log_);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(log_.starts_in_image, 1);
    module_unload(again, 0, nullptr);
}

TEST_F(Module, NegativeStartResultUnloadsWithoutStop) {
    handle h = 5;
    EXPECT_EQ(module_load(&h, k_fixture, module_fixture::k_refuse, &log_), 0u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(log_.starts, 1);
    EXPECT_EQ(log_.stops, 0);
    // The refusing copy was unloaded: the next load is a fresh one.
    h = module_load(nullptr, k_fixture, 0, &log_);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(log_.starts_in_image, 1);
    module_unload(h, 0, &log_);
    EXPECT_EQ(log_.stops, 1);
}

TEST_F(Module, LoadFailures) {
    const char* const names[] = {
        k_fixture_without_start,  // no module_start export
        "no_such_module.so",
        "./vmk_module_fixture.so",  // a folder part is refused
        "../tests/vmk_module_fixture.so",
        "..",
        "",
        nullptr,
    };
    for (const char* name : names) {
        SCOPED_TRACE(name != nullptr ? name : "(null)");
        handle h = 3;
        EXPECT_EQ(module_load(&h, name, 0, &log_), 0u);
        EXPECT_EQ(h, 0u);
    }
    EXPECT_EQ(log_.starts, 0);
    EXPECT_EQ(log_.stops, 0);
    // Shared libraries are opt-in.
    platform::modules::allow_shared_libraries(false);
    EXPECT_EQ(module_load(nullptr, k_fixture, 0, &log_), 0u);
    EXPECT_EQ(log_.starts, 0);
}

TEST_F(Module, FullHandleTableStopsTheStartedModuleAgain) {
    ASSERT_EQ(handle_table_init(1), k_ok);
    alignas(16) static char filler[16];
    const handle taken = handle_register(filler, k_handle_type_unknown);
    ASSERT_NE(taken, 0u);
    handle h = 4;
    EXPECT_EQ(module_load(&h, k_fixture, 3, &log_), 0u);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(log_.starts, 1);
    EXPECT_EQ(log_.stops, 1);
    ASSERT_EQ(handle_table_init(16), k_ok);  // what the fixture checks at the end
}

TEST_F(Module, InvalidHandlesAreIgnored) {
    module_unload(0, 0, &log_);
    EXPECT_EQ(module_symbol(0, "module_start"), nullptr);
    // A live handle of another type is not unloaded through.
    alignas(16) static char other[16];
    const handle h = handle_register(other, k_handle_type_event);
    module_unload(h, 0, &log_);
    EXPECT_EQ(handle_get(h, k_handle_type_event), other);
    EXPECT_EQ(handle_unregister(h), k_ok);
}

// A module built into the program.
s32 builtin_start(u32 value, void* context) {
    static_cast<module_fixture::log*>(context)->starts += 1;
    return value == module_fixture::k_refuse ? -1 : 0;
}
s32 builtin_stop(u32, void* context) {
    static_cast<module_fixture::log*>(context)->stops += 1;
    return 0;
}

TEST_F(Module, BuiltInModulesNeedNoSharedLibrary) {
    platform::modules::allow_shared_libraries(false);
    static const platform::modules::builtin_export exports[] = {
        {"module_start", reinterpret_cast<void*>(&builtin_start)},
        {"module_stop", reinterpret_cast<void*>(&builtin_stop)},
    };
    ASSERT_TRUE(platform::modules::register_builtin("minigame", exports, 2));
    EXPECT_FALSE(platform::modules::register_builtin("minigame", exports, 2));
    const handle h = module_load(nullptr, "minigame", 0, &log_);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(module_symbol(h, "module_stop"), reinterpret_cast<void*>(&builtin_stop));
    module_unload(h, 0, &log_);
    EXPECT_EQ(module_load(nullptr, "minigame", module_fixture::k_refuse, &log_), 0u);
    EXPECT_EQ(log_.starts, 2);
    EXPECT_EQ(log_.stops, 1);
    platform::modules::unregister_builtin("minigame");
    EXPECT_EQ(module_load(nullptr, "minigame", 0, &log_), 0u);
}

}  // namespace
}  // namespace vmk
