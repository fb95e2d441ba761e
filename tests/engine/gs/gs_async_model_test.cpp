// Background model loads through the registry: the model file is read,
// built, and its textures loaded before the completion hears 1.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "engine/file/completion_event.h"
#include "engine/file/file_object.h"
#include "engine/file/fs_helpers.h"
#include "engine/gs/gs_async.h"
#include "engine/gs/gs_model_draw.h"
#include "tests/engine/gs/gs_buffer_draw_fixture.h"
#include "tests/engine/gs/gs_model_fixture.h"
#include "tools/fixtures/gsgm_writer.h"
#include "tools/fixtures/image_writer.h"

namespace vmk {
namespace {

using namespace gs_test;

struct heard {
    std::atomic<u32> fired{0};
    std::atomic<s64> status{0};
    std::atomic<u64> value{0};
};

void on_complete(handle, u64 a, u64 b, void* user) {
    auto* h = static_cast<heard*>(user);
    h->status.store(static_cast<s64>(a));
    h->value.store(b);
    h->fired.fetch_add(1);
}

class AsyncModels : public model_fixture {
protected:
    void SetUp() override {
        model_fixture::SetUp();
        ASSERT_EQ(file_initialize(32, nullptr), k_ok);
        char folder[] = "/tmp/vmk_async_model_XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root = folder;
        ASSERT_TRUE(fs_set_data_root(folder));
        previous = gs_model_config();
        gs_model_async_install();
    }
    void TearDown() override {
        if (root.empty()) {
            return;  // skipped before set-up
        }
        gs_model_config() = previous;
        for (handle h : events) {
            completion_event_destroy_handle(h);
        }
        file_terminate();
        fs_set_data_root(nullptr);
        std::filesystem::remove_all(root);
        model_fixture::TearDown();
    }
    void write(const std::string& name, const std::vector<u8>& data) {
        std::ofstream out(root + "/" + name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
    }
    handle completion(heard* h) {
        events.push_back(completion_event_create(on_complete, h));
        return events.back();
    }
    static bool wait_fired(const heard& h) {
        for (int i = 0; i < 5000 && h.fired.load() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return h.fired.load() != 0;
    }

    std::string root;
    std::vector<handle> events;
    gs_model_settings previous;
};

// A model file as stored: one node, object, mesh and material (effect
// fx_a) over three plain vertices, with two textures: those given, else
// <name>_tex and <name>_more.
std::vector<u8> stored_model(const std::string& name,
                             const std::vector<std::string>& textures = {}) {
    fixtures::gsgm_plan plan;
    plan.name = name;
    plan.nodes = {fixtures::gsgm_node{}};
    plan.node_names = {"root"};
    fixtures::gsgm_object object;
    object.meshes = {0};
    plan.objects = {object};
    fixtures::gsgm_mesh mesh;
    mesh.vertex_count = 3;
    mesh.list = {0, 1, 2};
    mesh.strip = {0, 1, 2, 2};
    plan.meshes = {mesh};
    fixtures::gsgm_material material;
    material.mesh_count = 1;
    material.texture_count = 2;
    material.textures[0] = 0;
    material.textures[1] = 1;
    plan.materials = {material};
    plan.colours = {fixtures::gsgm_colour{}};
    plan.vertex_buffers = {fixtures::gsgm_plain_buffer(3, 1)};
    plan.texture_names = textures;
    if (textures.empty()) {
        plan.texture_names = {name + "_tex", name + "_more"};
    }
    plan.effect_names = {"fx_a"};
    return fixtures::gsgm_file(plan);
}

std::vector<u8> dds_4x4() {
    fixtures::dds_plan d;
    d.dx10 = true;
    d.dxgi = 28;
    d.data.assign(4 * 4 * 4, 0x33);
    const fixtures::bytes b = fixtures::dds_file(d);
    return std::vector<u8>(b.begin(), b.end());
}

// A model with two textures, "ta" and "tb", of which only "ta" has a file
// beside it, loaded in the background through the registry: the completion
// hears 1 once the textures are in, "ta" is bound by its name, "tb" keeps the
// stand-in, and the model draws on the recording backend with them. (Texture
// keys are the first 30 bytes of their paths: names of two letters keep the
// two keys apart in the temporary folder.)
TEST_F(AsyncModels, LoadsWithTexturesBoundByNameAndDraws) {
    write("walker.gsgm", stored_model("walker", {"ta", "tb"}));
    write("ta.dds", dds_4x4());
    heard h;
    const std::string path = root + "/walker.gsgm";
    cgs_model_instance* m =
        gs_model_load(path.c_str(), nullptr, k_model_async | k_model_public_flags, completion(&h));
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(wait_fired(h));
    EXPECT_EQ(h.status.load(), 1);
    EXPECT_EQ(h.value.load(), reinterpret_cast<u64>(m));
    EXPECT_EQ(m->load_state, 0);
    EXPECT_EQ(m->async_resource, nullptr);
    ASSERT_EQ(m->texture_count, 2);
    const std::string ta = root + "/ta.dds";
    const u32 loaded = gs_texture_lookup(HashedName(ta.c_str()), 0);
    ASSERT_NE(loaded, 0u);
    EXPECT_EQ(m->texture_handles[0], loaded);
    EXPECT_FALSE(gs_texture_load_failed(loaded));
    EXPECT_EQ(gs_texture_object(loaded)->width(), 4u);
    EXPECT_EQ(m->texture_handles[1], k_model_default_texture);
    gs_texture_release_handle(loaded);  // the look-up's reference

    // A second load by the same name shares the instance and hears 1 at once.
    heard again;
    EXPECT_EQ(gs_model_load(path.c_str(), nullptr, k_model_async | k_model_public_flags,
                            completion(&again)),
              m);
    ASSERT_TRUE(wait_fired(again));
    EXPECT_EQ(again.status.load(), 1);
    gs_model_release(m);

    gpu::recording::clear_trace(immediate);
    gs_model_draw_parts_material(*m, 0, 1);
    cgs_render_context& c = main();
    EXPECT_EQ(c.pixel_textures[0][0], loaded - 1);
    EXPECT_EQ(c.pixel_textures[1][0], k_model_default_texture - 1);
    gs_core_frame();
    gs_core_wait_render(false);
    EXPECT_EQ(gs_test::draws(immediate), (std::vector<std::string>{"DrawIndexed 3 0 0"}));
    EXPECT_EQ(gpu::recording::warning_count(immediate), 0u);
    EXPECT_EQ(gs_model_release(m), 0u);
}

// Model files that cannot become a model: the load ends with -1, the model
// is marked failed and its request is gone.
TEST_F(AsyncModels, RefusedModelFilesEndFailed) {
    const std::vector<u8> good = stored_model("whole");
    std::vector<u8> not_model(256, 0xEE);
    std::vector<u8> cut(good.begin(), good.begin() + 200);
    std::vector<u8> bad_offset = good;
    bad_offset[0x70] = 0xFF;  // the texture name table far past the end
    bad_offset[0x71] = 0xFF;
    struct row {
        const char* what;
        const std::vector<u8>* file;
    };
    const row rows[] = {
        {"no model file", nullptr},
        {"not a model", &not_model},
        {"cut in the header", &cut},
        {"a table past the end", &bad_offset},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const std::string name = "refused" + std::to_string(n++);
        if (r.file != nullptr) {
            write(name + ".gsgm", *r.file);
        }
        heard h;
        const std::string path = root + "/" + name + ".gsgm";
        cgs_model_instance* m = gs_model_load(path.c_str(), nullptr,
                                              k_model_async | k_model_public_flags, completion(&h));
        ASSERT_TRUE(wait_fired(h));
        EXPECT_EQ(h.status.load(), -1);
        if (m != nullptr) {  // started: it ends failed and stays registered
            EXPECT_EQ(m->load_state, 2);
            EXPECT_EQ(m->async_resource, nullptr);
            gs_model_release(m);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(h.fired.load(), 1u);
    }
}

// Released while its file is read or its model built: nothing is left
// behind and no completion fires twice.
TEST_F(AsyncModels, ReleaseWhileLoading) {
    write("released.gsgm", stored_model("released"));
    write("released_tex.dds", dds_4x4());
    for (int round = 0; round < 20; ++round) {
        heard h;
        const std::string path = root + "/released.gsgm";
        cgs_model_instance* m = gs_model_load(path.c_str(), nullptr,
                                              k_model_async | k_model_public_flags, completion(&h));
        if (m == nullptr) {
            // The read ended before the registry took the instance in.
            EXPECT_TRUE(wait_fired(h));
            continue;
        }
        gs_model_release(m);
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace vmk
