#include "src/file/file_sbb.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "file_manager_fixture.h"
#include "tests/platform/debug_capture.h"
#include "texture_fake.h"
#include "tools/fixtures/parc_writer.h"

namespace {

using file_testing::FileManagerTest;
using file_testing::texture_fake;
using fixtures::bytes;
using vmk::s32;
using vmk::u32;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// The scene player and the 2D renderer: what they are handed.
class scene_fake final : public ui::service {
public:
    scene_fake() { previous_ = ui::install_seam(this); }
    ~scene_fake() override { ui::install_seam(previous_); }
    scene_fake(const scene_fake&) = delete;
    scene_fake& operator=(const scene_fake&) = delete;

    void scene_set_textures(s32 slot, void* data, const s32* handles, u32 count) override {
        delivered.push_back({slot, data, std::vector<s32>(handles, handles + count)});
    }
    void scene_free_data(void* data) override { freed.push_back(data); }
    u32 find_texture_id_by_name(const char* name) override {
        const auto it = ids.find(name);
        return it == ids.end() ? 0xFFFFFFFFu : it->second;
    }
    void register_texture(const ui::texture_2d_record& r) override { registered.push_back(r); }
    void unregister_texture(const ui::texture_2d_record& r) override { unregistered.push_back(r); }

    struct delivery {
        s32 slot;
        void* data;
        std::vector<s32> handles;
    };
    std::vector<delivery> delivered;
    std::vector<void*> freed;
    std::map<std::string, u32> ids;
    std::vector<ui::texture_2d_record> registered;
    std::vector<ui::texture_2d_record> unregistered;

private:
    ui::service* previous_ = nullptr;
};

class Package : public FileManagerTest {
protected:
    void TearDown() override {
        // Every texture made was released again.
        EXPECT_EQ(textures_.live(), 0);
        EXPECT_EQ(textures_.bad_releases, 0);
        textures_.forget();
        FileManagerTest::TearDown();
    }
    // The id of the texture made from `bytes`, or -2.
    s32 made(const std::string& image) const {
        for (std::size_t i = 0; i < textures_.made.size(); ++i) {
            if (textures_.made[i].bytes == image) {
                return static_cast<s32>(i);
            }
        }
        return -2;
    }

    texture_fake textures_;
    scene_fake scene_;
    int block_ = 0;
};

TEST_F(Package, ListsNameTexturesByLine) {
    struct {
        const char* what;
        std::vector<fixtures::parc_member> members;
        std::vector<std::string> by_line;  // image bytes per line, "" for none
        std::vector<std::string> released_at_once;
    } cases[] = {
        {"3 of 5 names, an empty line, the list after the images",
         {{"a.dds", text("A")},
          {"b.dds", text("B")},
          {"c.dds", text("C")},
          {"list.txt", text("3\r\nlist.txt\r\nb.dds\r\n\r\na.dds\r\nc.dds\r\nd.dds\r\n")}},
         {"B", "", "A"},
         {"C"}},
        {"LF lines, a last line without an end, the list first",
         {{"l.txt", text("2\nl.txt\nA.DDS\nb.dds")},
          {"a.dds", text("A")},
          {"b.dds", text("B")},
          {"z.dds", text("Z")}},
         {"A", "B"},
         {"Z"}},
        {"a line naming the tail of a longer member's name",
         {{"l.txt", text("1\r\nl.txt\r\nb.dds\r\n")}, {"ab.dds", text("AB")}},
         {"AB"},
         {}},
        {"count 0", {{"l.txt", text("0\r\nl.txt\r\n")}, {"a.dds", text("A")}}, {}, {"A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        textures_.made.clear();
        scene_.delivered.clear();
        put("data/2d/scene.par", fixtures::parc_write(c.members));
        {
            CFileSbb f("data/2d/scene.par", k_heap_temp, SBB_TEXTURE_GROUP, 3, &block_);
            f.Wait();
            ASSERT_EQ(scene_.delivered.size(), 1u);
            const auto& d = scene_.delivered[0];
            EXPECT_EQ(d.slot, 3);
            EXPECT_EQ(d.data, &block_);
            ASSERT_EQ(d.handles.size(), c.by_line.size());
            for (std::size_t i = 0; i < c.by_line.size(); ++i) {
                EXPECT_EQ(d.handles[i], c.by_line[i].empty() ? -1 : made(c.by_line[i])) << i;
            }
            for (const std::string& image : c.released_at_once) {
                ASSERT_GE(made(image), 0);
                EXPECT_EQ(textures_.made[static_cast<std::size_t>(made(image))].refs, 0) << image;
            }
            for (const auto& t : textures_.made) {
                EXPECT_EQ(t.group, SBB_TEXTURE_GROUP);
            }
            EXPECT_EQ(f.data, nullptr);
            f.Deliver();
            EXPECT_EQ(scene_.delivered.size(), 2u);
        }
        EXPECT_EQ(scene_.freed.back(), &block_);
    }
}

TEST_F(Package, FindsListNames) {
    put("data/2d/s.par", fixtures::parc_write({{"l.txt", text("3\r\nl.txt\r\nTex_A.dds\r\n"
                                                              "\r\nui/b.dds\r\n")},
                                               {"tex_a.dds", text("A")}}));
    CFileSbb f("data/2d/s.par", k_heap_temp, SBB_TEXTURE_GROUP, 0, nullptr);
    EXPECT_EQ(f.FindListName("tex_a"), CFileSbb::k_not_found) << "before the list";
    f.Wait();
    EXPECT_EQ(f.list_count, 3);
    EXPECT_EQ(f.FindListName("tex_a"), 0u);
    EXPECT_EQ(f.FindListName("b"), 2u);
    EXPECT_EQ(f.FindListName("Tex_A"), CFileSbb::k_not_found);
    EXPECT_EQ(f.FindListName(nullptr), CFileSbb::k_not_found);
    EXPECT_EQ(scene_.delivered.at(0).handles, (std::vector<s32>{made("A"), -1, -1}));
    f.Release();
    EXPECT_EQ(scene_.freed.size(), 1u);  // null scene data is handed on as it is
}

TEST_F(Package, RefusedListsDeliverNothing) {
    struct {
        const char* list;
        const char* check;
    } cases[] = {
        {"4\r\nl.txt\r\na.dds\r\n", "more names counted than lines"},
        {"-1\r\nl.txt\r\n", "bad count"},
        {"three\r\nl.txt\r\na.dds\r\n", "bad count"},
        {"", "bad count"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.list);
        scene_.delivered.clear();
        put("data/2d/bad.par",
            fixtures::parc_write({{"l.txt", text(c.list)}, {"a.dds", text("A")}}));
        testing_support::debug_capture output;
        CFileSbb f("data/2d/bad.par", k_heap_temp, SBB_TEXTURE_GROUP, 1, nullptr);
        f.Wait();
        ASSERT_EQ(scene_.delivered.size(), 1u);
        EXPECT_TRUE(scene_.delivered[0].handles.empty());
        const std::vector<std::string> lines = output.texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(std::string("2d: texture list refused: ") + c.check),
                  std::string::npos)
            << lines[0];
        EXPECT_NE(lines[0].find("l.txt"), std::string::npos) << lines[0];
    }
    // A package that never loaded delivers nothing and makes nothing.
    scene_.delivered.clear();
    CFileSbb missing("data/2d/none.par", k_heap_temp, SBB_TEXTURE_GROUP, 1, &block_);
    missing.Release();
    EXPECT_TRUE(scene_.delivered.empty());
    EXPECT_EQ(scene_.freed.back(), &block_);
    EXPECT_EQ(missing.scene_data, nullptr);
}

TEST_F(Package, SpriteArchiveRegistersBuiltInTextures) {
    scene_.ids = {{"pic.dds", 5}, {"last.dds", 162}, {"over.dds", 163}, {"again.dds", 5}};
    put("data/2dpar/sprite.par", fixtures::parc_write({{"pic.dds", text("P")},
                                                       {"other.dds", text("O")},
                                                       {"last.dds", text("L")},
                                                       {"over.dds", text("V")}}));
    {
        CFileSpriteArchive f("data/2dpar/sprite.par", k_heap_temp, 7, "data/sprite");
        f.Wait();
        // Members come in the archive's (sorted) order.
        ASSERT_EQ(scene_.registered.size(), 2u);
        EXPECT_EQ(scene_.registered[0].id, 162u);
        EXPECT_EQ(scene_.registered[0].texture, made("L"));
        EXPECT_EQ(scene_.registered[1].id, 5u);
        EXPECT_EQ(f.registrations[5].texture, made("P"));
        EXPECT_EQ(f.registrations[0].texture, -1);
        EXPECT_EQ(f.MemberCount(), 4u) << "every member is made into a texture";
    }
    ASSERT_EQ(scene_.unregistered.size(), 2u);
    EXPECT_EQ(scene_.unregistered[0].id, 5u);
    EXPECT_EQ(scene_.unregistered[1].id, 162u);
    // A second member of the same built-in name replaces the first's
    // registration.
    scene_.registered.clear();
    scene_.unregistered.clear();
    scene_.ids = {{"a.dds", 9}, {"b.dds", 9}};
    put("data/2dpar/twice.par", fixtures::parc_write({{"a.dds", text("A")}, {"b.dds", text("B")}}));
    {
        CFileSpriteArchive f("data/2dpar/twice.par", k_heap_temp, 7, "data/sprite2");
        f.Wait();
        EXPECT_EQ(scene_.registered.size(), 2u);
        ASSERT_EQ(scene_.unregistered.size(), 1u);
        EXPECT_EQ(scene_.unregistered[0].texture, made("A"));
        EXPECT_EQ(f.registrations[9].texture, made("B"));
    }
    EXPECT_EQ(scene_.unregistered.size(), 2u);
}

}  // namespace
