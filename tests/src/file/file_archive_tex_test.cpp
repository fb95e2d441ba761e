#include "src/file/file_archive_tex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "character_fake.h"
#include "engine/file/file_request.h"
#include "file_manager_fixture.h"
#include "src/file/file_enemy_dispose.h"
#include "src/file/file_par_ptc.h"
#include "src/file/file_texture_simple.h"
#include "texture_fake.h"
#include "tools/fixtures/enemy_writer.h"
#include "tools/fixtures/parc_writer.h"

namespace {

using file_testing::character_fake;
using file_testing::FileManagerTest;
using file_testing::particle_fake;
using file_testing::renderer_2d_fake;
using file_testing::texture_fake;
using fixtures::bytes;
using vmk::s32;
using vmk::u32;
using vmk::u8;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

class TextureFileTest : public FileManagerTest {
protected:
    void TearDown() override {
        // Every reference taken was given back.
        EXPECT_EQ(textures_.live(), 0);
        EXPECT_EQ(textures_.bad_releases, 0);
        textures_.forget();
        FileManagerTest::TearDown();
    }
    std::string full(const std::string& name) const { return root_ + "/" + name; }

    texture_fake textures_;
};

// ---- single texture files ----

TEST_F(TextureFileTest, TextureFilesMakeOneTextureOnLoad) {
    put("data/t.dds", "image");
    put("data/bad.dds", "bad image");
    const struct {
        const char* what;
        const char* path;
        u8 create_on_load;
        int sync;
        s32 category;
        bool texture;
        bool bytes_kept;
    } cases[] = {
        {"made", "data/t.dds", 1, 0, 3, true, false},
        {"read synchronously", "data/t.dds", 1, 1, 3, true, false},
        {"category passed unchanged", "data/t.dds", 1, 0, 20, true, false},
        {"create on load 0 keeps the bytes", "data/t.dds", 0, 0, 3, false, true},
        {"undecodable", "data/bad.dds", 1, 0, 3, false, false},
        {"missing", "data/none.dds", 1, 0, 3, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        textures_.made.clear();
        CFileTextureSimple* f = CFileTextureSimple::Create(c.path, k_heap_temp, c.category,
                                                           c.create_on_load, c.sync, 0, 7, 0);
        ASSERT_NE(f, nullptr);
        f->Wait();
        EXPECT_EQ(f->texture >= 0, c.texture);
        EXPECT_EQ(f->data != nullptr, c.bytes_kept);
        EXPECT_EQ(f->option, 7);
        if (c.texture) {
            ASSERT_EQ(textures_.made.size(), 1u);
            EXPECT_EQ(textures_.made[0].name, full(c.path));
            EXPECT_EQ(textures_.made[0].group, c.category);
            EXPECT_EQ(textures_.made[0].bytes, "image");
        }
        if (c.bytes_kept) {
            EXPECT_EQ(std::string(static_cast<char*>(f->data), f->size), "image");
        }
        delete f;
    }
}

TEST_F(TextureFileTest, DestroyedBeforeTheLoadReleasesNothing) {
    put("data/t.dds", "image");
    auto* f = new CFileTextureSimple("data/t.dds", k_heap_temp, 3, 1, 0);
    delete f;
    EXPECT_TRUE(textures_.made.empty());
}

TEST_F(TextureFileTest, TwoDTexturesRegisterWhileLoaded) {
    renderer_2d_fake renderer;
    put("data/ui/Pic.dds", "image");
    {
        CFileTextureSimple2D f("data/ui/Pic.dds");
        f.Wait();
        ASSERT_EQ(renderer.registered.size(), 1u);
        EXPECT_EQ(renderer.asked, (std::vector<std::string>{"pic.dds"}));
        EXPECT_EQ(renderer.registered[0].id, 42u);
        EXPECT_EQ(renderer.registered[0].texture, f.texture);
        EXPECT_EQ(textures_.made[0].group, 7);
    }
    EXPECT_EQ(renderer.unregistered.size(), 1u);
    {
        CFileTextureSimple2D missing("data/ui/none.dds");
        missing.Wait();
    }
    EXPECT_EQ(renderer.registered.size(), 1u);
    EXPECT_EQ(renderer.unregistered.size(), 1u);
}

// ---- texture archives ----

bytes texture_archive() {
    return fixtures::parc_write(
        {{"a.dds", text("A")}, {"b.txt", text("bad text")}, {"c.DDS", text("C")}});
}

TEST_F(TextureFileTest, MemoryWalkMakesARecordPerMemberAndFreesTheImage) {
    put("data/tex.par", texture_archive());
    CFileArchiveTex f("data/tex.par", k_heap_temp, 1, nullptr, FILE_MODE_READ, 0, 0, 1);
    f.Wait();
    EXPECT_EQ(f.MemberCount(), 3u);  // the walk does not filter by extension
    EXPECT_EQ(f.member_head->texture, 0);
    EXPECT_EQ(f.member_head->next->texture, -1);  // b.txt is no image
    EXPECT_EQ(f.member_tail->texture, 1);
    EXPECT_EQ(textures_.made[1].name, full("data/tex") + "/c.dds");
    EXPECT_EQ(textures_.made[1].group, 1);
    EXPECT_EQ(f.data, nullptr);
    EXPECT_EQ(f.mount, 0u);
    // The serving pass ends early.
    EXPECT_EQ(manager_->stop_after_step.load(), 1);
    // The image is gone: nothing more to build.
    f.CreateResources(0);
    EXPECT_EQ(f.built_textures.count(), 0u);
}

TEST_F(TextureFileTest, StreamWalkWaitsForEachMembersTextureFile) {
    fixtures::parc_options big;
    big.order = fixtures::byte_order::big;
    put("data/tex.par",
        fixtures::parc_write({{"sub/a.dds", text("A")}, {"c.dds", text("C")}}, big));
    CFileArchiveTex f("data/tex.par", k_heap_temp, 2, nullptr, FILE_MODE_READ, 0, 1, 1);
    f.Wait();
    ASSERT_EQ(f.MemberCount(), 2u);
    ASSERT_NE(f.member_head->file, nullptr);
    EXPECT_TRUE(f.member_head->file->IsLoaded());
    EXPECT_EQ(f.member_head->texture, 0);
    EXPECT_EQ(textures_.made[0].bytes, "A");
    EXPECT_EQ(textures_.made[1].bytes, "C");
    EXPECT_EQ(textures_.made[1].group, 2);
    EXPECT_NE(f.mount, 0u);
    f.CreateResources(0);  // nothing in stream mode
    EXPECT_EQ(f.built_textures.count(), 0u);
}

TEST_F(TextureFileTest, CreateResourcesBuildsTheRootDdsFiles) {
    put("data/tex.par", texture_archive());
    // A texture of stem "a" in the same group is already loaded.
    const s32 existing = textures_.load_texture_memory("X", 1, "a", -1, 1);
    CFileArchiveTex f("data/tex.par", k_heap_temp, 1, nullptr, FILE_MODE_READ, 0, 0, 0);
    f.Wait();
    f.CreateResources(0);
    ASSERT_EQ(f.built_textures.count(), 2u);
    EXPECT_EQ(f.built_textures[0], existing);
    EXPECT_EQ(textures_.made[existing].refs, 2);  // the lookup's reference
    EXPECT_EQ(textures_.made[f.built_textures[1]].name, "c");
    EXPECT_EQ(textures_.made[f.built_textures[1]].bytes, "C");
    EXPECT_EQ(textures_.made.size(), 2u);
    EXPECT_EQ(f.MemberCount(), 0u);
    textures_.release_texture(existing);
}

TEST_F(TextureFileTest, CreateResourcesGrowsAndStopsWhenCancelled) {
    std::vector<fixtures::parc_member> members;
    for (int i = 0; i < 17; ++i) {
        members.push_back({"t" + std::to_string(i) + ".dds", text("T")});
    }
    put("data/many.par", fixtures::parc_write(members));
    {
        CFileArchiveTex f("data/many.par", k_heap_temp, 1, nullptr, FILE_MODE_READ, 0, 0, 0);
        f.Wait();
        f.CreateResources(0);
        EXPECT_EQ(f.built_textures.count(), 17u);
        EXPECT_EQ(f.built_textures.capacity(), 32u);
    }
    // A request cancelled while the second texture is made: the build stops
    // after that member.
    put("data/req.bin", "r");
    vmk::handle request = 0;
    vmk::file_open_sync(&request, full("data/req.bin").c_str());
    ASSERT_NE(request, 0u);
    int loads = 0;
    textures_.on_load = [&] {
        if (++loads == 2) {
            vmk::file_cancel_wait(request);
        }
    };
    {
        CFileArchiveTex f("data/many.par", k_heap_temp, 1, nullptr, FILE_MODE_READ, 0, 0, 0);
        f.Wait();
        f.CreateResources(request);
        EXPECT_EQ(f.built_textures.count(), 2u);
    }
    textures_.on_load = nullptr;
    vmk::file_close_sync(request);
}

// ---- particle archives ----

// Builds its textures inside the end-of-walk call, while the image is there.
// The walk hands over lower-cased names (the archive keeps them so); the
// probe also hands over an upper-case path of a bank, which the suffix test
// ignores even though the path reads the member.
class ptc_probe final : public CFileParPtc {
public:
    using CFileParPtc::CFileParPtc;
    void OnMember(const char* member) override {
        if (member == nullptr) {
            CreateResources(0);
            mount_at_end = mount;
        } else if (!upper_case_tried) {
            upper_case_tried = true;
            const std::string upper = std::string(folder) + "/A.PIB";
            u32 n = 0;
            void* got = CFileManager::Get()->ReadFileSync(upper.c_str(), k_heap_readbuf, 0, false,
                                                          nullptr, FILE_WHOLE_FILE, &n, true);
            upper_case_reads = got != nullptr;
            mem_free(got);
            CFileParPtc::OnMember(upper.c_str());
        }
        CFileParPtc::OnMember(member);
    }
    vmk::handle mount_at_end = 1;
    bool upper_case_tried = false;
    bool upper_case_reads = false;
};

TEST_F(TextureFileTest, ParticleArchivesFeedTheManagerAndMakeTextures) {
    particle_fake particles;
    put("data/effect/ptc_arc/abc.par", fixtures::parc_write({{"a.pib", text("bank")},
                                                             {"b.pcd", text("common")},
                                                             {"c.txt", text("text")},
                                                             {"Smoke.DDS", text("smoke image")}}));
    for (bool live : {true, false}) {
        SCOPED_TRACE(live ? "live manager" : "no manager");
        particles.live = live;
        particles.banks.clear();
        particles.common.clear();
        textures_.made.clear();
        ptc_probe f(9, "data/effect/ptc_arc/abc.par", k_heap_temp, nullptr, FILE_MODE_READ_HIGH);
        EXPECT_STREQ(f.prefix, "data/effect/ptc_arc/abc/");
        f.Wait();
        if (live) {
            ASSERT_EQ(particles.banks.size(), 1u);
            EXPECT_EQ(particles.banks[0], std::make_pair(std::string("bank"), 9));
            EXPECT_EQ(particles.folders, (std::vector<std::string>{"data/effect/ptc_arc/abc/"}));
            EXPECT_EQ(particles.common, (std::vector<std::string>{"common"}));
        } else {
            EXPECT_TRUE(particles.banks.empty());
            EXPECT_TRUE(particles.common.empty());
        }
        EXPECT_TRUE(f.upper_case_reads);
        EXPECT_EQ(f.data, nullptr);
        EXPECT_EQ(f.mount_at_end, 0u);
        ASSERT_EQ(f.TextureCount(), 1u);
        EXPECT_EQ(textures_.made[0].name, "smoke");
        EXPECT_EQ(textures_.made[0].group, 3);
        f.CreateResources(0);  // the image is gone: nothing
        EXPECT_EQ(f.TextureCount(), 1u);
    }
    CFileParPtcNamed named(1, "data/effect/ptc_arc/abc.par", k_heap_temp, nullptr, FILE_MODE_READ);
    named.SetName("a-name-longer-than-sixteen");
    EXPECT_EQ(named.IsName("a-name-longer-t"), 1);
    named.ClearName();
    EXPECT_EQ(named.IsName(""), 1);
    named.Wait();
}

TEST_F(TextureFileTest, CreateResourcesWithoutAnImageDoesNothing) {
    CFileParPtc missing(1, "data/none.par", k_heap_temp, nullptr, FILE_MODE_READ);
    missing.Wait();
    missing.CreateResources(0);
    EXPECT_EQ(missing.TextureCount(), 0u);
    CFileArchiveTex none("data/none.par", k_heap_temp, 1, nullptr, FILE_MODE_READ, 0, 0, 0);
    none.Wait();
    none.CreateResources(0);
    EXPECT_EQ(none.built_textures.count(), 0u);
    EXPECT_EQ(textures_.finds, 0);
}

// ---- enemy placement archives ----

TEST_F(TextureFileTest, EnemyDisposeArchivesMakeAChildPerMember) {
    character_fake characters;
    put("data/stage/enemies.par",
        fixtures::parc_write(
            {{"g/one.bin", fixtures::enemy_placement_write({0, 0, 0, 90.0f, {"a"}, {}})},
             {"two.bin", fixtures::enemy_placement_write({0, 0, 0, 180.0f, {}, {}})}}));
    for (s32 mode_value : {0, 1}) {
        CFileParEnemyDispose f("data/stage/enemies.par", k_heap_temp, 5, mode_value,
                               FILE_MODE_READ);
        EXPECT_EQ(f.child_value, mode_value == 0 ? 5 : 0);
        f.Wait();
        ASSERT_EQ(f.child_count, 2);
        EXPECT_NE(f.mount, 0u);  // kept for the children's own reads
        EXPECT_EQ(f.GetChild(2), nullptr);
        EXPECT_FALSE(f.IsLoaded());
        f.GetChild(0)->Wait();
        f.GetChild(1)->Wait();
        EXPECT_TRUE(f.IsLoaded());
        EXPECT_EQ(f.GetChild(0)->yaw, 16384);
        EXPECT_EQ(f.GetChild(1)->yaw, 32768);
        EXPECT_EQ(f.First(), mode_value == 0 ? f.GetChild(0) : nullptr);
    }
}

}  // namespace
