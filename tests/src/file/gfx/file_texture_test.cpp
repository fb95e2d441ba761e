// The texture file over the file manager: the two references it takes and
// gives back (also after a cancel or a failed read), the name key of the
// early texture, the fallback to the default texture file and the sprite.
#include "src/file/gfx/file_texture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/gs/gs_state_words.h"
#include "tests/src/file/file_manager_fixture.h"
#include "tests/src/file/texture_fake.h"
#include "tools/fixtures/image_writer.h"

namespace {

using namespace file_testing;
using vmk::s32;
using vmk::u32;

std::string tiny_dds() {
    fixtures::dds_plan plan;
    plan.pf_flags = 0x41;  // RGB with alpha
    plan.bit_count = 32;
    plan.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    plan.data.assign(4 * 4 * 4, 0x7F);
    const fixtures::bytes b = fixtures::dds_file(plan);
    return std::string(b.begin(), b.end());
}

// Records textured sprites.
class sprite_recorder final : public ui::service {
public:
    struct drawn {
        ui::sprite_2d sprite;
        s32 texture;
        u32 depth;
    };
    sprite_recorder() { previous_ = ui::install_seam(this); }
    ~sprite_recorder() override { ui::install_seam(previous_); }
    sprite_recorder(const sprite_recorder&) = delete;
    sprite_recorder& operator=(const sprite_recorder&) = delete;
    void draw_textured_sprite(const ui::sprite_2d& s, s32 texture, u32 depth) override {
        sprites.push_back({s, texture, depth});
    }
    std::vector<drawn> sprites;

private:
    ui::service* previous_ = nullptr;
};

class FileTextureTest : public FileManagerTest {
protected:
    void TearDown() override {
        file_set_default_texture(nullptr);
        textures_.forget();
        FileManagerTest::TearDown();
    }
    texture_fake textures_;
};

TEST_F(FileTextureTest, ALoadedImageTakesTwoReferencesAndGivesBothBack) {
    const std::string image = tiny_dds();
    put("data/ui/Pic.dds", image);
    {
        CFileTexture f("data/ui/Pic.dds", k_heap_temp, 7);
        f.Wait();
        ASSERT_EQ(textures_.made.size(), 2u);
        EXPECT_EQ(textures_.live(), 2);
        // The early texture is named by the file name's key, the main one by the path.
        EXPECT_EQ(textures_.made[0].name, "pic.dds");
        EXPECT_EQ(textures_.made[1].name, at("data/ui/pic.dds"));
        for (const texture_fake::texture& t : textures_.made) {
            EXPECT_EQ(t.bytes, image);
            EXPECT_EQ(t.group, 7);
        }
        EXPECT_EQ(f.EarlyTexture(), 0);
        EXPECT_EQ(f.texture, 1);
        EXPECT_EQ(f.data, nullptr);
        // Linear filter, wrap in u, v and w.
        const u32 wrap = vmk::k_sampler_addresses[0];
        EXPECT_EQ(vmk::gs_texture_sampler_word(f.texture) & 0xFFFu,
                  vmk::k_sampler_filters[1] | wrap << 3 | wrap << 6 | wrap << 9);
        EXPECT_TRUE(f.HasPath("data/ui/Pic.dds"));
        EXPECT_FALSE(f.HasPath("data/ui/pic.dds"));
    }
    EXPECT_EQ(textures_.live(), 0);
    EXPECT_EQ(textures_.bad_releases, 0);
}

TEST_F(FileTextureTest, ACancelAfterTheReadStillReleasesTheEarlyTexture) {
    put("data/t.dds", tiny_dds());
    {
        CFileTexture f("data/t.dds", k_heap_temp, 3);
        textures_.on_load = [&f] { f.Cancel(); };  // runs inside the early creation
        f.Wait();
        textures_.on_load = nullptr;
        EXPECT_EQ(textures_.made.size(), 1u);
        EXPECT_EQ(f.texture, -1);
        EXPECT_EQ(f.EarlyTexture(), 0);
    }
    EXPECT_EQ(textures_.live(), 0);
}

TEST_F(FileTextureTest, AFailedLoadReleasesNothing) {
    struct failure {
        const char* name;
        const char* path;
        bool fail_reads;
    };
    put("data/present.dds", tiny_dds());
    put("data/empty.dds", "");
    const failure cases[] = {{"missing file", "data/none.dds", false},
                             {"failed read", "data/present.dds", true},
                             {"empty file", "data/empty.dds", false}};
    for (const failure& c : cases) {
        SCOPED_TRACE(c.name);
        access_->fail_reads = c.fail_reads;
        {
            CFileTexture f(c.path, k_heap_temp, 3);
            f.Wait();
            EXPECT_EQ(f.texture, -1);
            EXPECT_EQ(f.EarlyTexture(), -1);
            EXPECT_EQ(f.data, nullptr);
        }
        access_->fail_reads = false;
        EXPECT_TRUE(textures_.made.empty());
        EXPECT_EQ(textures_.bad_releases, 0);
    }
}

TEST_F(FileTextureTest, LongNamesAreCutToThirtyLowerCaseCharacters) {
    const std::string stem = "Abcdefghij_abcdefghij_abcdefghij_abcdefghij";
    put("data/" + stem + ".dds", tiny_dds());
    CFileTexture f(("data/" + stem + ".dds").c_str(), k_heap_temp, 3);
    f.Wait();
    ASSERT_FALSE(textures_.made.empty());
    EXPECT_EQ(textures_.made[0].name, "abcdefghij_abcdefghij_abcdefgh");
}

TEST_F(FileTextureTest, AMainHandleOfZeroFallsBackToTheDefaultFile) {
    sprite_recorder sprites;
    CFileTexture file("data/none_a.dds", k_heap_temp, 7);
    CFileTexture fallback("data/none_b.dds", k_heap_temp, 7);
    file.Wait();
    fallback.Wait();
    struct fallback_case {
        const char* name;
        s32 file_texture;
        s32 default_texture;
        bool default_set;
        bool draw_default;  // draw the default file itself
        s32 expected;       // with fallback; -1 draws nothing
    };
    const fallback_case cases[] = {
        {"own texture", 9, 5, true, false, 9},
        {"handle 0 takes the default's", 0, 5, true, false, 5},
        {"handle -1 is kept", -1, 5, true, false, -1},
        {"no default set", 0, 5, false, false, -1},
        {"the default's own 0", 0, 0, true, false, -1},
        {"the default file itself", 0, 0, true, true, -1},
    };
    for (const fallback_case& c : cases) {
        SCOPED_TRACE(c.name);
        sprites.sprites.clear();
        file.texture = c.file_texture;
        fallback.texture = c.default_texture;
        file_set_default_texture(c.default_set ? &fallback : nullptr);
        CFileTexture& drawn = c.draw_default ? fallback : file;
        EXPECT_EQ(drawn.GetTexture(true), c.expected);
        EXPECT_EQ(drawn.GetTexture(false), drawn.texture);
        drawn.DrawSprite(10.0f, 20.0f, 3, 100.0f, 50.0f, true, 4);
        if (c.expected == -1) {
            EXPECT_TRUE(sprites.sprites.empty());
            continue;
        }
        ASSERT_EQ(sprites.sprites.size(), 1u);
        const sprite_recorder::drawn& d = sprites.sprites[0];
        EXPECT_EQ(d.texture, c.expected);
        EXPECT_EQ(d.depth, 4u);
        EXPECT_EQ(d.sprite, (ui::sprite_2d{60.0f, 45.0f, 100.0f, 50.0f, 3, 5, 0xFFFFFFFFu}));
    }
    file.texture = -1;
    fallback.texture = -1;
}

}  // namespace
