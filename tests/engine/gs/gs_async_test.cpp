#include "engine/gs/gs_async.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/lock.h"
#include "engine/file/completion_event.h"
#include "engine/file/file_object.h"
#include "engine/file/file_request.h"
#include "engine/file/fs_helpers.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "tests/engine/gs/gs_async_fixture.h"
#include "tests/engine/gs/gs_fixture.h"
#include "tools/fixtures/image_writer.h"

namespace vmk {
namespace {
using namespace async_test;

TEST_F(AsyncTextures, ReadFlagsCarryTheReadClass) {
    EXPECT_EQ(gs_async_read_flags(0), 0x80010000u | 2u << 17);
    EXPECT_EQ(gs_async_read_flags(0x0C000000u | 0x1234u), 0x80010000u | 5u << 17);
    cgs_async_resource base(k_async_kind_model, 0xFFFFFFFFu);
    EXPECT_EQ(base.flags, 0x0C000000u);
}

// A load shows the placeholder at once and becomes the file's texture;
// files that cannot become one keep the placeholder, end with -1 and leave
// the name cache so that a later load tries again.
TEST_F(AsyncTextures, LoadsEndWithTheirFilesResult) {
    const fixtures::bytes good = dds_8x8();
    struct row {
        const char* name;
        fixtures::bytes data;
        bool exists;
        s64 status;
    };
    const std::vector<row> rows = {
        {"loaded.dds", good, true, 1},
        {"missing.dds", {}, false, -1},
        {"empty.dds", {}, true, -1},
        {"cut.dds", fixtures::bytes(good.begin(), good.begin() + 100), true, -1},
        {"not_dds.dds", fixtures::bytes(256, 0xEE), true, -1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = r.exists ? write(r.name, r.data) : root + "/" + r.name;
        heard h;
        const u32 handle = gs_load_texture_by_name(path.c_str(), k_async, completion(&h));
        ASSERT_NE(handle, 0u);
        ASSERT_TRUE(wait_fired(h));
        EXPECT_EQ(h.status.load(), r.status);
        EXPECT_EQ(h.handle.load(), handle);
        const u32 found = gs_texture_lookup(HashedName(path.c_str()), 0);
        if (r.status == 1) {
            EXPECT_EQ(kind(handle), k_texkind_2d);
            EXPECT_EQ(gs_texture_object(handle)->width(), 8u);
            EXPECT_EQ(found, handle);
            gs_texture_release_handle(found);
        } else {
            EXPECT_EQ(kind(handle), 0u);  // still the placeholder
            EXPECT_EQ(found, 0u);
        }
        EXPECT_EQ(gs_texture_object(handle)->attached, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(h.fired.load(), 1u);
        gs_texture_release_handle(handle);
    }
}

TEST_F(AsyncTextures, SecondLoadWhilePendingWaitsWithTheFirst) {
    const std::string path = write("shared.dds", dds_8x8());
    heard first;
    heard second;
    block_file_callbacks();
    const u32 a = gs_load_texture_by_name(path.c_str(), k_async, completion(&first));
    const u32 b = gs_load_texture_by_name(path.c_str(), k_async, completion(&second));
    EXPECT_EQ(a, b);
    EXPECT_EQ(refs(a), 2u);
    EXPECT_EQ(kind(a), 0u);
    open_gate();
    ASSERT_TRUE(wait_fired(first));
    ASSERT_TRUE(wait_fired(second));
    EXPECT_EQ(first.status.load(), 1);
    EXPECT_EQ(second.status.load(), 1);
    // Once complete, a completion fires at once.
    heard third;
    EXPECT_EQ(gs_load_texture_by_name(path.c_str(), k_async, completion(&third)), a);
    EXPECT_EQ(third.fired.load(), 1u);
    EXPECT_EQ(third.status.load(), 1);
    // Without a completion an asynchronous load of a cached name is a look-up.
    EXPECT_EQ(gs_load_texture_by_name(path.c_str(), k_async), a);
    EXPECT_EQ(refs(a), 4u);
    for (int i = 0; i < 4; ++i) {
        gs_texture_release_handle(a);
    }
    EXPECT_EQ(gs_texture_object(a), nullptr);
}

// Released while its read is pending: the completion hears -1 once, the read
// callback that comes later gives up, and the handle is free again.
TEST_F(AsyncTextures, ReleaseWhilePendingSignalsOnce) {
    struct row {
        const char* what;
        bool through_id;  // the game's id release: the render side destroys it
    };
    for (const row r : {row{"handle release", false}, row{"id release", true}}) {
        SCOPED_TRACE(r.what);
        const std::string path = write("released.dds", dds_8x8());
        heard h;
        block_file_callbacks();
        const u32 handle = gs_load_texture_by_name(path.c_str(), k_async, completion(&h));
        ASSERT_NE(handle, 0u);
        if (r.through_id) {
            EXPECT_EQ(gs_texture_release_id(static_cast<s32>(handle) - 1), 0u);
            open_gate();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the read gives up
            EXPECT_EQ(h.fired.load(), 0u);
            gs_release_list_swap();
            gs_process_release_queue();
        } else {
            EXPECT_EQ(gs_texture_release_handle(handle), 0u);
            EXPECT_EQ(h.fired.load(), 1u);  // at the release
            open_gate();
        }
        ASSERT_TRUE(wait_fired(h));
        EXPECT_EQ(h.status.load(), -1);
        EXPECT_EQ(gs_texture_object(handle), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(h.fired.load(), 1u);
        EXPECT_EQ(gs_texture_lookup(HashedName(path.c_str()), 0), 0u);
    }
}

TEST_F(AsyncTextures, ThirtyCharacterNamesAndLongPaths) {
    // The key keeps the path's first 30 characters: a longer path shares the
    // texture of its first 30.
    const std::string path = write("thirty_character_texture_name_.dds", dds_8x8());
    heard h;
    const u32 handle = gs_load_texture_by_name(path.c_str(), k_async, completion(&h));
    ASSERT_TRUE(wait_fired(h));
    EXPECT_EQ(h.status.load(), 1);
    const std::string other = path.substr(0, 30) + "/elsewhere.dds";
    EXPECT_EQ(gs_load_texture_by_name(other.c_str(), k_async), handle);
    gs_texture_release_handle(handle);
    gs_texture_release_handle(handle);
    heard never;
    EXPECT_EQ(gs_load_texture_by_name(std::string(300, 'a').c_str(), k_async, completion(&never)),
              0u);
    EXPECT_EQ(never.fired.load(), 0u);
}

// Threads loading, re-loading and releasing a few paths at once: every
// completion fires exactly once and everything is released in the end.
TEST_F(AsyncTextures, RacingLoadsAndReleases) {
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(write("race" + std::to_string(i) + ".dds", dds_8x8()));
    }
    paths.push_back(root + "/race_missing.dds");
    constexpr u32 k_threads = 3;
    constexpr u32 k_rounds = 40;
    std::vector<heard> hs(k_threads * k_rounds);
    std::vector<handle> es;
    for (heard& h : hs) {
        es.push_back(completion(&h));
    }
    std::vector<std::thread> threads;
    for (u32 t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (u32 i = 0; i < k_rounds; ++i) {
                const u32 at = t * k_rounds + i;
                const u32 handle =
                    gs_load_texture_by_name(paths[(t + i) % paths.size()].c_str(), k_async, es[at]);
                if (handle != 0 && i % 2 == 0) {
                    gs_texture_release_handle(handle);
                } else if (handle != 0) {
                    wait_fired(hs[at]);
                    gs_texture_release_handle(handle);
                }
            }
        });
    }
    for (std::thread& th : threads) {
        th.join();
    }
    for (const heard& h : hs) {
        EXPECT_TRUE(wait_fired(h));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    u32 twice = 0;
    for (const heard& h : hs) {
        twice += h.fired.load() > 1 ? 1 : 0;
    }
    EXPECT_EQ(twice, 0u);
    for (const std::string& p : paths) {
        EXPECT_EQ(gs_texture_lookup(HashedName(p.c_str()), 0), 0u);
    }
    EXPECT_EQ(gs_context()->registry_lock(k_lock_textures).load(), 0u);
}

// A model whose file has been built: its texture names and slots (every slot
// holding the default texture, as a build without textures leaves them), and
// its pending request with the waiter.
class ModelTextures : public AsyncTextures {
protected:
    static constexpr u32 k_category = 1;
    static constexpr u32 k_flags = k_model_async | k_category << k_model_category_shift;

    void SetUp() override {
        AsyncTextures::SetUp();
        // Handles 1-4: the built-in textures; 4 is the default.
        for (u32 i = 0; i < 4; ++i) {
            builtin[i] = gs_texture_create_cached(k_texkind_2d, 4, 4, 1, 1, 0x8110CD9C,
                                                  k_usage_shader_resource, HashedName{}, 0, nullptr,
                                                  false, nullptr);
        }
        ASSERT_EQ(builtin[3], k_model_default_texture);
    }
    void TearDown() override {
        if (model != nullptr) {
            for (u32 i = 0; i < model->texture_count; ++i) {
                gs_texture_release_handle(slots[i]);
            }
        }
        for (u32 h : builtin) {
            gs_texture_release_handle(h);
        }
        AsyncTextures::TearDown();
    }

    void make_model(const std::vector<const char*>& names, heard* h) {
        model = std::make_unique<cgs_model_instance>();
        keys.clear();
        for (const char* n : names) {
            keys.emplace_back(n);
        }
        slots.assign(names.size(), k_model_default_texture);
        for (size_t i = 0; i < names.size(); ++i) {
            gs_texture_handle_add_ref(k_model_default_texture);
        }
        model->flags = k_flags;
        model->texture_count = static_cast<u16>(names.size());
        model->texture_names = keys.data();
        model->texture_handles = slots.data();
        model->load_state = 1;
        request = new cgs_async_resource_mesh(model.get(), k_flags);
        request->own = handle_register(request, gs_async_handle_type());
        const std::string folder = root + "/";
        request->folder = static_cast<char*>(gs_context()->gs_allocator->allocate(260, 1));
        std::snprintf(request->folder, 260, "%s", folder.c_str());
        completion_list_add_handle(&request->waiters, completion(h));
        model->async_resource = request;
    }
    // What the model read does once the model is built, under its locks.
    void begin() {
        lock_word& lock = gs_context()->registry_lock(k_lock_models);
        owner_lock_exclusive(lock);
        ASSERT_TRUE(gs_model_textures_prepare(request));
        cgs_texture_group* group = request->textures;
        owner_unlock_exclusive(lock);
        EXPECT_EQ(gs_model_textures_begin(group), 0);
    }
    u32 cached(const char* name) {
        return gs_texture_create_cached(
            k_texkind_2d, 4, 4, 1, 1, 0x8110CD9C, k_usage_shader_resource, HashedName(name),
            k_category << k_texreq_group_shift, nullptr, false, nullptr);
    }

    u32 builtin[4] = {};
    std::unique_ptr<cgs_model_instance> model;
    std::vector<HashedName> keys;
    std::vector<u32> slots;
    cgs_async_resource_mesh* request = nullptr;
};

// The model completes with 1 in every case; each slot ends as the row says.
TEST_F(ModelTextures, EveryModelCompletesAndItsSlotsSayHow) {
    enum slot_end { taken_from_cache, loaded, kept_default };
    const fixtures::bytes good = dds_8x8();
    const fixtures::bytes bad = fixtures::bytes(good.begin(), good.begin() + 100);
    struct row {
        const char* what;
        // per texture: cached, file contents (empty = no file)
        std::vector<std::pair<bool, fixtures::bytes>> textures;
        std::vector<slot_end> ends;
        bool at_once;  // completes inside the walk: no texture request
    };
    const std::vector<row> rows = {
        {"three cached textures need no request",
         {{true, {}}, {true, {}}, {true, {}}},
         {taken_from_cache, taken_from_cache, taken_from_cache},
         true},
        {"a missing second file is skipped",
         {{false, good}, {false, {}}, {false, good}},
         {loaded, kept_default, loaded},
         false},
        {"a failing texture gets the default",
         {{false, good}, {false, bad}, {true, {}}},
         {loaded, kept_default, taken_from_cache},
         false},
        {"no files at all", {{false, {}}, {false, {}}}, {kept_default, kept_default}, true},
    };
    int round = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        std::vector<std::string> names;
        std::vector<u32> held;
        for (size_t i = 0; i < r.textures.size(); ++i) {
            names.push_back("m" + std::to_string(round) + "_tex" + std::to_string(i));
            if (r.textures[i].first) {
                held.push_back(cached(names.back().c_str()));
            } else if (!r.textures[i].second.empty()) {
                write(names.back() + ".dds", r.textures[i].second);
            }
        }
        ++round;
        std::vector<const char*> raw;
        for (const std::string& n : names) {
            raw.push_back(n.c_str());
        }
        heard h;
        make_model(raw, &h);
        begin();
        if (r.at_once) {
            EXPECT_EQ(h.fired.load(), 1u);
        }
        ASSERT_TRUE(wait_fired(h));
        EXPECT_EQ(h.status.load(), 1);
        EXPECT_EQ(h.handle.load(), reinterpret_cast<std::uintptr_t>(model.get()));
        EXPECT_EQ(model->load_state, 0);
        EXPECT_EQ(model->async_resource, nullptr);
        u32 next_held = 0;
        for (size_t i = 0; i < r.ends.size(); ++i) {
            SCOPED_TRACE(i);
            switch (r.ends[i]) {
                case taken_from_cache:
                    EXPECT_EQ(slots[i], held[next_held++]);
                    break;
                case loaded:
                    EXPECT_NE(slots[i], k_model_default_texture);
                    EXPECT_EQ(gs_texture_object(slots[i])->kind(), k_texkind_2d);
                    break;
                case kept_default:
                    EXPECT_EQ(slots[i], k_model_default_texture);
                    break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(h.fired.load(), 1u);
        for (u32 i = 0; i < model->texture_count; ++i) {
            gs_texture_release_handle(slots[i]);
        }
        model.reset();
        for (u32 c : held) {
            gs_texture_release_handle(c);
        }
    }
    EXPECT_EQ(gs_texture_object(k_model_default_texture)->refs.load(), 1u);
}

// The model ends while a texture is loading: its waiters hear nothing, the
// texture's completion finds no owner and the group goes by itself.
TEST_F(ModelTextures, ModelEndedWhileATextureLoads) {
    write("ended_a.dds", dds_8x8());
    write("ended_b.dds", dds_8x8());
    heard h;
    make_model({"ended_a", "ended_b"}, &h);
    block_file_callbacks();  // the first texture's read stays pending
    begin();
    EXPECT_EQ(model->async_resource, request);
    gs_model_request_end(model.get());
    EXPECT_EQ(model->async_resource, nullptr);
    open_gate();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(h.fired.load(), 0u);
    EXPECT_NE(slots[0], k_model_default_texture);  // started before the end
    EXPECT_EQ(slots[1], k_model_default_texture);  // never started
    EXPECT_FALSE(gs_model_request_attach(model.get(), 0));
}

// The clear takes the first slot that holds the texture only.
TEST_F(ModelTextures, ClearTextureTakesTheFirstMatchingSlot) {
    heard h;
    make_model({"a", "b", "c"}, &h);
    const u32 t = cached("clear_me");
    gs_texture_handle_add_ref(t);
    gs_texture_release_handle(slots[0]);
    gs_texture_release_handle(slots[2]);
    slots[0] = t;
    slots[2] = t;
    gs_model_clear_texture(model.get(), t);
    EXPECT_EQ(slots[0], k_model_default_texture);
    EXPECT_EQ(slots[2], t);
    EXPECT_EQ(gs_texture_object(t)->refs.load(), 1u);
    gs_model_request_end(model.get());
}

}  // namespace
}  // namespace vmk
