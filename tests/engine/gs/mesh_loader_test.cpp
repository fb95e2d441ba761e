#include "engine/gs/mesh_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/gs/gs_model.h"
#include "tests/engine/gs/gs_async_fixture.h"

namespace vmk {
namespace {

using namespace async_test;

constexpr u32 k_default_handle = 4;  // texture number 3
constexpr u32 k_builtin_textures = 13;

// A model record followed by its user block, as the registry lays them out.
struct fake_model {
    cgs_model_instance instance;
    u8 user_block[128] = {};
    std::vector<HashedName> names;
    std::vector<u32> slots;
};

// Scripted model store: found by key, created from an image whose byte 8
// holds the texture count; references counted in the records.
struct fake_registry {
    std::vector<std::unique_ptr<fake_model>> models;
    u32 creates = 0;
    bool refuse = false;

    fake_model* add(const char* name, u32 textures) {
        auto m = std::make_unique<fake_model>();
        m->instance.name = HashedName(name);
        m->instance.handle = static_cast<u32>(models.size()) + 20;
        m->names.clear();
        for (u32 i = 0; i < textures; ++i) {
            m->names.emplace_back((std::string(name) + "_t" + std::to_string(i)).c_str());
            gs_texture_handle_add_ref(k_default_handle);
        }
        m->slots.assign(textures, k_default_handle);
        m->instance.texture_count = static_cast<u16>(textures);
        m->instance.texture_names = m->names.data();
        m->instance.texture_handles = m->slots.data();
        models.push_back(std::move(m));
        return models.back().get();
    }
};
fake_registry* g_registry = nullptr;

mesh_loader_models scripted_models() {
    mesh_loader_models m;
    m.find = [](const HashedName& key, u32) -> cgs_model_instance* {
        for (auto& f : g_registry->models) {
            if (f->instance.name == key && f->instance.references.load() != 0) {
                f->instance.references.fetch_add(1);
                return &f->instance;
            }
        }
        return nullptr;
    };
    m.create = [](void* image, const char*, u32 flags) -> cgs_model_instance* {
        ++g_registry->creates;
        if (g_registry->refuse) {
            return nullptr;
        }
        const u8* bytes = static_cast<const u8*>(image);
        char name[31] = {};
        std::memcpy(name, bytes + 18, 30);
        u32 count = 0;
        std::memcpy(&count, bytes + 8, 4);
        fake_model* f = g_registry->add(name, count);
        f->instance.flags = flags;
        return &f->instance;
    };
    m.add_reference = [](cgs_model_instance* i) { return i->references.fetch_add(1) + 1; };
    m.release_deferred = [](cgs_model_instance* i) { i->references.fetch_sub(1); };
    return m;
}

// A model image: magic, the texture count at byte 8, the name key at 16.
std::vector<u8> model_image(const char* name, u32 textures) {
    std::vector<u8> image(64, 0);
    std::memcpy(image.data(), "GSGM", 4);
    std::memcpy(image.data() + 8, &textures, 4);
    const HashedName key(name);
    std::memcpy(image.data() + 16, &key, sizeof key);
    return image;
}

class MeshLoader : public AsyncTextures {
protected:
    void SetUp() override {
        AsyncTextures::SetUp();
        for (u32 i = 0; i < k_builtin_textures; ++i) {
            gs_texture_create_cached(k_texkind_2d, 4, 4, 1, 1, 0x8110CD9C, k_usage_shader_resource,
                                     HashedName{}, 0, nullptr, false, nullptr);
        }
        g_registry = &registry;
        loader = mesh_loader::create_with_models(nullptr, 2000, scripted_models());
        ASSERT_NE(loader, nullptr);
        folder = root + "/main/";
        fallback = root + "/extra/";
        std::filesystem::create_directories(folder);
        std::filesystem::create_directories(fallback);
    }
    void TearDown() override {
        mesh_loader::destroy(loader);
        for (auto& m : registry.models) {
            for (u32 s : m->slots) {
                if (s != k_builtin_textures) {  // texture 12 is handed out without a reference
                    gs_texture_release_handle(s);
                }
            }
        }
        for (u32 h = 1; h <= k_builtin_textures; ++h) {
            gs_texture_release_handle(h);
        }
        g_registry = nullptr;
        AsyncTextures::TearDown();
    }
    // Polls (bounded) until the request has ended.
    s32 run() {
        s32 r = loader->poll();
        for (int i = 0; i < 5000 && (r & 0xFFFF) == 0x1000; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            r = loader->poll();
        }
        return r;
    }
    void texture_file(const std::string& in, const std::string& name) {
        const fixtures::bytes dds = dds_8x8();
        std::ofstream out(in + name + ".dds", std::ios::binary);
        out.write(reinterpret_cast<const char*>(dds.data()),
                  static_cast<std::streamsize>(dds.size()));
    }
    static u32 category_zero_lookup(const HashedName& name) { return gs_texture_lookup(name, 0); }

    fake_registry registry;
    mesh_loader* loader = nullptr;
    std::string folder;
    std::string fallback;
};

TEST_F(MeshLoader, CreationStartsBothThreadsAndRefusesBadRequests) {
    EXPECT_EQ(loader->worker_state.load(), 0);
    EXPECT_EQ(loader->process_control.load(), 0);
    EXPECT_EQ(loader->setting, 2000u);
    std::vector<u8> not_model = model_image("x", 0);
    not_model[0] = 'X';
    EXPECT_EQ(loader->load_model(not_model.data(), nullptr, 0, 0, 0, nullptr), k_fail);
    EXPECT_EQ(loader->load_model(nullptr, nullptr, 0, 0, 0, nullptr), k_fail);
    char path[260];
    EXPECT_EQ(loader->slot_path(path, 0), 0u);
    EXPECT_EQ(path[0], '\0');
}

// The request edges: each row ends with its model number (or -1) and the
// status flags it names.
TEST_F(MeshLoader, RequestsEndAsTheirModelsAllow) {
    struct row {
        const char* what;
        u32 textures;
        u32 flags;
        bool exists;
        bool refuse;
        u32 status_flags;
        bool ends_with_model;
    };
    const row rows[] = {
        {"an existing instance", 2, 0, true, false, 0x30000000, true},
        {"flag 0x8: no textures listed", 2, 0x8, false, false, 0x20000000, true},
        {"no textures", 0, 0, false, false, 0x20000000, true},
        {"creation refused", 1, 0, false, true, 0, false},
        {"more textures than the order table holds", 2053, 0, false, false, 0x20000000, false},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string name = "model" + std::to_string(n++);
        fake_model* existing = r.exists ? registry.add(name.c_str(), r.textures) : nullptr;
        registry.refuse = r.refuse;
        const u32 creates = registry.creates;
        std::vector<u8> image = model_image(name.c_str(), r.textures);
        ASSERT_EQ(loader->load_model(image.data(), folder.c_str(), r.flags, 7, 0, nullptr), k_ok);
        const s32 result = run();
        EXPECT_EQ(loader->status_flags, r.status_flags);
        if (r.ends_with_model) {
            const fake_model* m = existing != nullptr ? existing : registry.models.back().get();
            EXPECT_EQ(result, static_cast<s32>(m->instance.handle) - 1);
            EXPECT_EQ(loader->poll(), result);  // a second poll answers the same
            EXPECT_EQ(loader->result_instance, nullptr);
            EXPECT_EQ(m->instance.references.load(), 1u);  // the loader keeps none
            for (u32 s : m->slots) {
                EXPECT_EQ(s, k_default_handle);  // nothing was read
            }
        } else {
            EXPECT_EQ(result, -1);
        }
        EXPECT_EQ(registry.creates, creates + (r.exists ? 0u : 1u));
        registry.refuse = false;
    }
}

// Texture edges, each slot's end: a texture already loaded keeps the found
// one, files are read from the folder or the fallback folder, a file in
// neither gets 12 with flag 0x10 (no read) and 3 without it.
TEST_F(MeshLoader, TexturesEndInTheirSlots) {
    enum slot_end { found, read, missing_12, default_3 };
    struct row {
        const char* what;
        u32 flags;
        std::vector<slot_end> ends;
        std::vector<int> where;  // 0 none, 1 folder, 2 fallback, 3 cached
    };
    const row rows[] = {
        {"two cached, three read", 0, {found, read, read, found, read}, {3, 1, 1, 3, 1}},
        {"fallback folder without 0x10", 0, {read, read}, {2, 1}},
        {"fallback folder with 0x10", 0x10, {read, read}, {2, 1}},
        {"in neither folder with 0x10", 0x10, {missing_12, read}, {0, 1}},
        {"in neither folder without 0x10", 0, {default_3, read}, {0, 1}},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string name = "tex" + std::to_string(n++);
        const u32 count = static_cast<u32>(r.ends.size());
        std::vector<u32> cached(count, 0);
        for (u32 i = 0; i < count; ++i) {
            const std::string t = name + "_t" + std::to_string(i);
            if (r.where[i] == 1) {
                texture_file(folder, t);
            } else if (r.where[i] == 2) {
                texture_file(fallback, t);
            } else if (r.where[i] == 3) {
                cached[i] = gs_texture_create_cached(k_texkind_2d, 4, 4, 1, 1, 0x8110CD9C,
                                                     k_usage_shader_resource, HashedName(t.c_str()),
                                                     0, nullptr, false, nullptr);
            }
        }
        std::vector<u8> image = model_image(name.c_str(), count);
        ASSERT_EQ(loader->load_model(image.data(), folder.c_str(), r.flags, 0, 0, fallback.c_str()),
                  k_ok);
        const fake_model* m = nullptr;
        const s32 result = run();
        m = registry.models.back().get();
        ASSERT_EQ(result, static_cast<s32>(m->instance.handle) - 1);
        EXPECT_EQ(loader->status_flags, 0x30000000u);  // created and every texture done
        for (u32 i = 0; i < count; ++i) {
            SCOPED_TRACE(i);
            const u32 s = m->slots[i];
            switch (r.ends[i]) {
                case found:
                    EXPECT_EQ(s, cached[i]);
                    break;
                case read:
                    ASSERT_NE(gs_texture_object(s), nullptr);
                    EXPECT_EQ(gs_texture_object(s)->width(), 8u);
                    break;
                case missing_12:
                    EXPECT_EQ(s, 13u);
                    break;
                case default_3:
                    EXPECT_EQ(s, k_default_handle);
                    break;
            }
        }
        for (u32 c : cached) {
            if (c != 0) {
                gs_texture_release_handle(c);
            }
        }
    }
}

// Cancel while both slots read: the reads are cancelled and closed, what
// they held is released, and the next request is taken.
TEST_F(MeshLoader, CancelDuringReads) {
    for (u32 i = 0; i < 3; ++i) {
        texture_file(folder, "held_t" + std::to_string(i));
    }
    std::vector<u8> image = model_image("held", 3);
    block_file_callbacks();
    ASSERT_EQ(loader->load_model(image.data(), folder.c_str(), 0, 0, 0, nullptr), k_ok);
    for (int i = 0;
         i < 5000 && (loader->slots[0].state.load() == 0 || loader->slots[1].state.load() == 0);
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(loader->load_model(image.data(), folder.c_str(), 0, 0, 0, nullptr), k_fail);
    EXPECT_EQ(loader->poll() & 0xFFFF, 0x1000);
    char path[260];
    EXPECT_EQ(loader->slot_path(path, 1), 1u);
    EXPECT_NE(std::string(path).find("held_t"), std::string::npos);
    std::thread gate([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        open_gate();
    });
    loader->cancel();
    gate.join();
    EXPECT_EQ(loader->poll(), -1);  // stopped part way: no model
    EXPECT_EQ(loader->state.load(), 0u);
    EXPECT_EQ(loader->slots[0].state.load(), 0u);
    EXPECT_EQ(loader->slots[1].state.load(), 0u);
    EXPECT_EQ(loader->slots[0].file, 0u);
    EXPECT_EQ(loader->slots[0].buffer, nullptr);
    EXPECT_EQ(loader->slot_path(path, 0), 0u);
    const fake_model* m = registry.models.back().get();
    EXPECT_EQ(m->instance.references.load(), 1u);  // the loader holds none

    std::vector<u8> next = model_image("after", 0);
    ASSERT_EQ(loader->load_model(next.data(), folder.c_str(), 0, 0, 0, nullptr), k_ok);
    const s32 after = run();
    EXPECT_EQ(after, static_cast<s32>(registry.models.back()->instance.handle) - 1);
}

}  // namespace
}  // namespace vmk
