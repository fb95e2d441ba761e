// The resident character archives over the file manager, with fakes of the
// graphics system (textures with sizes, counted model resources), the scene
// renderer (bone build, texture bytes) and the characters' services: colour
// sets, the character-resource list, the skeleton models, the common textures
// and their variants, the face motions (archive and on demand) and face hits.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/gs/gs_gmt.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_motion.h"
#include "engine/gs/gs_service.h"
#include "engine/gs/gs_system.h"
#include "src/file/dedit_color.h"
#include "src/file/gfx/chara_arc.h"
#include "src/file/gfx/chara_common.h"
#include "src/file/gfx/common_tex.h"
#include "src/file/gfx/face_gmt.h"
#include "src/file/gfx/face_hit.h"
#include "src/file/gfx/mesh_model.h"
#include "src/file/gfx/resident_chara.h"
#include "src/file/human_info.h"
#include "src/render/render_service.h"
#include "tests/platform/debug_capture.h"
#include "tests/src/file/file_manager_fixture.h"
#include "tests/src/file/gfx/model_fakes.h"
#include "tests/src/file/resident_character_fake.h"
#include "tools/fixtures/gsgt_writer.h"
#include "tools/fixtures/human_info_writer.h"
#include "tools/fixtures/name_list_writer.h"
#include "tools/fixtures/parc_writer.h"

namespace {

using file_testing::FileManagerTest;
using file_testing::resident_character_fake;
using fixtures::bytes;
using vmk::HashedName;
using vmk::s32;
using vmk::u32;
using vmk::u8;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

// Textures by id with a device size each; model resources by handle. Model
// bytes starting with "bad" are refused.
class resident_graphics final : public vmk::gs_service {
public:
    resident_graphics() { previous_ = vmk::gs_seam_install(this); }
    ~resident_graphics() override { vmk::gs_seam_install(previous_); }
    resident_graphics(const resident_graphics&) = delete;
    resident_graphics& operator=(const resident_graphics&) = delete;

    s32 load_texture_memory(const void*, u32 size, const char* name, s32, s32 group) override {
        textures.push_back({name, group, 1, 1000u + size});
        return static_cast<s32>(textures.size()) - 1;
    }
    void release_texture(s32 id) override { --textures.at(static_cast<std::size_t>(id)).refs; }
    vmk::u64 texture_memory_size(s32 id) override {
        return id >= 0 ? textures.at(static_cast<std::size_t>(id)).bytes : 0;
    }
    s32 load_model_memory(void* data, u32 size, const char*, u32 flags, u32 kind) override {
        const std::string name(static_cast<const char*>(data), size);
        if (name.rfind("bad", 0) == 0 || flags != k_bone_model_flags ||
            kind != k_bone_model_table) {
            return -1;
        }
        const s32 handle = static_cast<s32>(models.size());
        models.push_back(std::make_unique<vmk::cgs_model_instance>());
        models.back()->name = HashedName(name.c_str());
        return handle;
    }
    vmk::cgs_model_instance* model_from_handle(s32 handle) override {
        if (handle < 0 || static_cast<std::size_t>(handle) >= models.size()) {
            return nullptr;
        }
        models[static_cast<std::size_t>(handle)]->references.fetch_add(1);
        return models[static_cast<std::size_t>(handle)].get();
    }
    void model_release(vmk::cgs_model_instance* m) override {
        if (m != nullptr) {
            m->references.fetch_sub(1);
        }
    }
    int live_models() const {
        int n = 0;
        for (const auto& m : models) {
            n += static_cast<int>(m->references.load());
        }
        return n;
    }
    int live_textures() const {
        int n = 0;
        for (const auto& t : textures) {
            n += t.refs;
        }
        return n;
    }

    struct texture {
        std::string name;
        s32 group;
        int refs;
        vmk::u64 bytes;
    };
    std::vector<texture> textures;
    std::vector<std::unique_ptr<vmk::cgs_model_instance>> models;

private:
    vmk::gs_service* previous_ = nullptr;
};

class resident_scene final : public render::service {
public:
    resident_scene() { previous_ = render::install_seam(this); }
    ~resident_scene() override { render::install_seam(previous_); }
    resident_scene(const resident_scene&) = delete;
    resident_scene& operator=(const resident_scene&) = delete;

    void human_bone_build(CMeshModel* const* models, u32 count) override {
        bones.assign(models, models + count);
        ++builds;
    }
    void mesh_texture_bytes_add(vmk::s64 delta) override { texture_bytes += delta; }
    void human_purge_unused() override { ++purges; }

    std::vector<CMeshModel*> bones;
    int builds = 0;
    vmk::s64 texture_bytes = 0;
    int purges = 0;

private:
    render::service* previous_ = nullptr;
};

// Everything the debug output received while `log` lived.
std::string written(testing_support::debug_capture& log) {
    std::string all;
    for (const std::string& t : log.texts()) {
        all += t;
    }
    return all;
}

class ResidentCharaTest : public FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        file_set_services(&services_);
        system_ = std::make_unique<vmk::cgs_system>();
        previous_system_ = vmk::g_cgs_system.exchange(system_.get());
    }
    void TearDown() override {
        EXPECT_EQ(graphics_.live_models(), 0);
        EXPECT_EQ(graphics_.live_textures(), 0);
        std::vector<resident_graphics::texture>().swap(graphics_.textures);
        std::vector<std::unique_ptr<vmk::cgs_model_instance>>().swap(graphics_.models);
        std::vector<CMeshModel*>().swap(scene_.bones);
        vmk::g_cgs_system.store(previous_system_);
        FileManagerTest::TearDown();
    }

    template <class Archive>
    std::unique_ptr<Archive> load(const std::string& file_path,
                                  const std::vector<fixtures::parc_member>& members) {
        put(file_path, fixtures::parc_write(members));
        auto archive = std::make_unique<Archive>(file_path.c_str());
        archive->Wait();
        return archive;
    }

    model_testing::model_maker services_;
    resident_graphics graphics_;
    resident_scene scene_;
    resident_character_fake characters_;
    std::unique_ptr<vmk::cgs_system> system_;
    vmk::cgs_system* previous_system_ = nullptr;
};

// ---- colour sets, the character-resource list, the skeleton models ----

TEST_F(ResidentCharaTest, ColourArchiveKeepsTheFirstColourDataAndTheFirstNameList) {
    const bytes names = fixtures::name_list_write({"red", "blue"}, fixtures::byte_order::big);
    {
        auto colours = load<CFileColorPar>(
            k_color_par_path,
            {{"a.col", text("A")}, {"b.col", text("B")}, {"name_list.bin", names}});
        ASSERT_TRUE(colours->Succeeded());
        EXPECT_EQ(characters_.color_text, "A");  // only the first colour data counts
        EXPECT_EQ(characters_.color_offers, 2);
        EXPECT_EQ(characters_.color_builds, 1);
        const resident_name_list& list = color_name_list();
        ASSERT_NE(list.image, nullptr);
        EXPECT_EQ(list.count, 2u);
        EXPECT_EQ(characters_.built_names, list.image);
        EXPECT_EQ(name_list_record(list.image, 1), HashedName("blue"));  // swapped once
        EXPECT_EQ(colours->data, nullptr);  // the archive image went after the walk
        // A list arriving while the global is set is freed and ignored, and
        // its archive does not clear the global.
        load<CFileColorPar>("data/chara_common/late.par",
                            {{"name_list.bin", fixtures::name_list_write({"late"})}});
        EXPECT_EQ(color_name_list().image, list.image);
        EXPECT_EQ(color_name_list().count, 2u);
    }
    EXPECT_EQ(color_name_list().image, nullptr);
    EXPECT_EQ(characters_.color_data, nullptr);

    // A name list whose records do not fit its member is refused.
    bytes cut = names;
    cut.resize(40);
    testing_support::debug_capture log;
    auto again = load<CFileColorPar>(k_color_par_path, {{"name_list.bin", cut}});
    EXPECT_EQ(color_name_list().image, nullptr);
    EXPECT_NE(written(log).find("name list refused"), std::string::npos) << written(log);
}

TEST_F(ResidentCharaTest, ListArchiveRaisesTheCountOfAKnownEntryInsteadOfAddingIt) {
    auto first = load<CFileCharaListPar>(k_chara_list_par_path,
                                         {{"c001.bin", text("one")},
                                          {"c002.bin", text("two")},
                                          {"name_list.bin", fixtures::name_list_write({"c001"})}});
    ASSERT_EQ(characters_.resources.size(), 2u);
    EXPECT_EQ(characters_.resources["c001"].references, 1u);
    EXPECT_EQ(chara_name_list().count, 1u);
    auto second =
        load<CFileCharaListPar>("data/chara_common/list2.par", {{"C001.bin", text("other bytes")}});
    EXPECT_EQ(characters_.resources.size(), 2u);
    EXPECT_EQ(characters_.resources["c001"].references, 2u);
    EXPECT_EQ(characters_.resources["c001"].bytes, "one");
    second.reset();  // not the owner of the name list
    EXPECT_NE(chara_name_list().image, nullptr);
    const int clears = characters_.resource_clears;
    first.reset();
    EXPECT_EQ(characters_.resource_clears, clears + 1);
    EXPECT_EQ(chara_name_list().image, nullptr);
}

TEST_F(ResidentCharaTest, BoneArchiveHoldsNinetySixModelsAndHandsThemToTheBoneBuild) {
    std::vector<fixtures::parc_member> members = {{"bad.gmd", text("bad")}};
    for (int i = 0; i < 97; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "b%03d.gmd", i);
        members.push_back({name, text(name)});
    }
    {
        auto bones = load<CFileBonePar>(k_bone_par_path, members);
        ASSERT_EQ(bones->model_count, k_bone_models);
        EXPECT_EQ(scene_.builds, 1);
        ASSERT_EQ(scene_.bones.size(), k_bone_models);
        EXPECT_EQ(scene_.bones[0]->Resource()->name, HashedName("b000.gmd"));
        EXPECT_EQ(scene_.bones[95]->Resource()->name, HashedName("b095.gmd"));
        EXPECT_EQ(graphics_.live_models(), 96);  // each model's own reference only
        EXPECT_GT(scene_.purges, 0);
    }
    EXPECT_EQ(scene_.builds, 2);
    EXPECT_TRUE(scene_.bones.empty());  // the renderer's table was emptied first

    // An archive that is missing or not an archive builds nothing.
    put("data/chara_common/junk.par", text("PARC and then nothing an archive holds"));
    for (const char* file_path : {"data/chara_common/none.par", "data/chara_common/junk.par"}) {
        CFileBonePar bad(file_path);
        bad.Wait();
        EXPECT_EQ(bad.model_count, 0u) << file_path;
    }
    EXPECT_EQ(scene_.builds, 2);
}

// ---- common textures ----

TEST_F(ResidentCharaTest, VariantSuffixesCountPerRangeAndShortNamesAreNotCut) {
    CFileCommonTexPar tex("data/chara/adv/none.par");
    tex.Wait();
    for (const char* m : {"a/tex_07.dds", "a/tex_03.dds", "hair_19.dds", "hair_20.dds",
                          "lip_52.dds", "lip_50.dds", "x_1.dds", "_01.dds", "abc.dds"}) {
        EXPECT_TRUE(tex.AddVariant(m)) << m;
    }
    EXPECT_FALSE(tex.AddVariant(nullptr));
    EXPECT_FALSE(tex.AddVariant("dir/.dds"));
    struct expect {
        const char* name;
        u8 low, mid, high;
    };
    const expect cases[] = {{"tex", 8, 0, 0}, {"tex_99", 8, 0, 0}, {"hair", 20, 1, 0},
                            {"lip", 0, 0, 3}, {"x_1", 1, 0, 0},    {"_01", 1, 0, 0},
                            {"abc", 1, 0, 0}, {"x", 0, 0, 0},      {"none", 0, 0, 0}};
    for (const expect& c : cases) {
        u8 low = 9, mid = 9, high = 9;
        tex.GetVariantCounts(HashedName(c.name), &low, &mid, &high);
        EXPECT_EQ(low, c.low) << c.name;
        EXPECT_EQ(mid, c.mid) << c.name;
        EXPECT_EQ(high, c.high) << c.name;
    }
    tex.GetVariantCounts(HashedName("tex"), nullptr, nullptr, nullptr);
    // A 30-character name fills its key without a terminator.
    const std::string full = std::string(27, 'n') + "_05";
    EXPECT_TRUE(tex.AddVariant((full + ".dds").c_str()));
    u8 low = 0;
    tex.GetVariantCounts(HashedName(full.c_str()), &low, nullptr, nullptr);
    EXPECT_EQ(low, 6);

    // 256 names at most; a known name still counts.
    for (u32 i = tex.variant_count; i < k_common_tex_variants; ++i) {
        EXPECT_TRUE(tex.AddVariant(("n" + std::to_string(i) + ".dds").c_str()));
    }
    EXPECT_FALSE(tex.AddVariant("one_more.dds"));
    EXPECT_TRUE(tex.AddVariant("tex_09.dds"));
    tex.GetVariantCounts(HashedName("tex"), &low, nullptr, nullptr);
    EXPECT_EQ(low, 10);
}

TEST_F(ResidentCharaTest, CommonTexturesAddTheirBytesAndTakeThemBackOnDestruction) {
    {
        auto tex = load<CFileCommonTexPar>(
            k_common_tex_path,
            {{"skin_00.dds", text("s0")}, {"skin_02.dds", text("s02")}, {"eye.dds", text("e")}});
        ASSERT_EQ(tex->MemberCount(), 3u);
        EXPECT_EQ(scene_.texture_bytes, 1002 + 1003 + 1001);
        EXPECT_EQ(tex->texture_bytes, 3006u);
        EXPECT_EQ(graphics_.textures[0].group, k_common_tex_group);
        u8 low = 0;
        tex->GetVariantCounts(HashedName("skin"), &low, nullptr, nullptr);
        EXPECT_EQ(low, 3);
    }
    EXPECT_EQ(scene_.texture_bytes, 0);
}

// ---- face motions ----

// A face motion of `frames` frames whose "_JAW" row moves from x = 0 to x =
// frames and whose "_BROW" row holds at y = 2.
bytes face_motion(u32 frames, const std::string& extra_row = "other") {
    using fixtures::gsgt_floats;
    const u32 translation = vmk::gmt_type(1, 0);
    const auto last = static_cast<std::uint16_t>(frames);
    fixtures::gsgt_file file;
    file.motions.push_back(
        {0,
         frames,
         0,
         "face",
         {{extra_row, {}},
          {"_JAW", {gsgt_floats(translation, 6, {0, last}, {0, 0, 0, float(frames), 0, 0})}},
          {"_BROW", {gsgt_floats(translation, 6, {0}, {0, 2, 0})}}}});
    return fixtures::write_gsgt(file);
}

TEST_F(ResidentCharaTest, FaceArchiveFillsNumberedSlotsAndEvaluatesBonesByName) {
    testing_support::debug_capture log;
    auto faces = load<CFileFaceGmtPar>(k_face_gmt_path, {{"0_smile.gmt", face_motion(10)},
                                                         {"3_a.gmt", face_motion(20, "_CHIN")},
                                                         {"3_b.gmt", face_motion(30)},
                                                         {"16_x.gmt", face_motion(5)},
                                                         {"4.gmt", face_motion(5)},
                                                         {"x4_a.gmt", face_motion(5)},
                                                         {"5_bad.gmt", text("not a motion")}});
    ASSERT_TRUE(faces->Acquire(0));
    EXPECT_EQ(faces->GetLength(0), 10.0f);
    EXPECT_EQ(faces->GetLength(3), 20.0f);  // the first of a number counts
    for (u8 slot : {1, 2, 4, 5, 7, 16, 200}) {
        EXPECT_FALSE(faces->Acquire(slot)) << int(slot);
        EXPECT_EQ(faces->GetLength(slot), 0.0f);
    }
    EXPECT_EQ(faces->slots[0].rows[28], 1);  // _JAW
    EXPECT_EQ(faces->slots[0].rows[0], 2);   // _BROW
    EXPECT_EQ(faces->slots[0].rows[29], k_face_row_absent);
    EXPECT_EQ(faces->slots[3].rows[29], 0);  // _CHIN

    alignas(16) vmk::gs_anim_values out{};
    ASSERT_EQ(faces->EvaluateBone(0, &out, 5.0f, HashedName("_jaw")), 1);
    EXPECT_FLOAT_EQ(out.translation.x, 5.0f);
    ASSERT_EQ(faces->EvaluateBone(0, &out, 5.0f, face_bone_name(0)), 1);
    EXPECT_FLOAT_EQ(out.translation.y, 2.0f);
    EXPECT_EQ(faces->EvaluateBone(0, &out, 5.0f, HashedName("_CHIN")), 0);
    EXPECT_EQ(faces->EvaluateBone(0, &out, 5.0f, HashedName("other")), 0);
    EXPECT_EQ(faces->EvaluateBone(1, &out, 5.0f, HashedName("_JAW")), 0);
    EXPECT_NE(written(log).find("5_bad.gmt"), std::string::npos) << written(log);
    EXPECT_EQ(face_gmt_member_slot("a/15_z.gmt"), 15);
    EXPECT_EQ(face_gmt_member_slot("a/_z.gmt"), -1);
}

TEST_F(ResidentCharaTest, OnDemandFaceSlotsLoadAfterAFrameAndGoWhenUnused) {
    put("data/chara_common/face_gmt_auth/00.gmt", face_motion(40));
    put("data/chara_common/face_gmt_auth/01.gmt", face_motion(50));
    put("data/chara_common/face_gmt_auth/03.gmt", text("broken"));
    auto faces = load<CFileFaceGmtPar>(k_face_gmt_path, {{"9_arc.gmt", face_motion(9)}});
    EXPECT_TRUE(faces->Acquire(9));  // filled by the archive
    faces->ReleaseUnused();          // acquired this frame: kept
    ASSERT_NE(faces->slots[9].motion, nullptr);

    EXPECT_FALSE(faces->Acquire(8));  // starts file 00
    ASSERT_NE(faces->files[0], nullptr);
    EXPECT_NE(std::string(faces->files[0]->path).find("face_gmt_auth/00.gmt"), std::string::npos);
    faces->files[0]->Wait();
    faces->Request(10);  // without marking it used
    ASSERT_NE(faces->files[2], nullptr);
    faces->files[2]->Wait();
    EXPECT_FALSE(faces->Acquire(11));  // file 03: refused
    faces->files[3]->Wait();
    faces->ReleaseUnused();  // frame end: 9 and 10 were not acquired
    EXPECT_EQ(faces->slots[9].motion, nullptr);
    EXPECT_EQ(faces->files[2], nullptr);

    EXPECT_TRUE(faces->Acquire(8));  // the load has finished
    EXPECT_EQ(faces->GetLength(8), 40.0f);
    EXPECT_EQ(faces->files[0], nullptr);
    testing_support::debug_capture log;
    EXPECT_FALSE(faces->Acquire(11));  // the broken file leaves its slot empty
    EXPECT_NE(written(log).find("03.gmt"), std::string::npos) << written(log);
    faces->ReleaseUnused();
    EXPECT_TRUE(faces->Acquire(8));  // acquired every frame: kept
    faces->ReleaseUnused();
    faces->ReleaseUnused();  // a frame without it
    EXPECT_EQ(faces->slots[8].motion, nullptr);
    EXPECT_FALSE(faces->Acquire(9));  // an archive slot now loads on demand: 01.gmt
    faces->files[1]->Wait();
    EXPECT_EQ(faces->GetLength(9), 50.0f);
    faces->Release(9);
    EXPECT_EQ(faces->slots[9].motion, nullptr);
    EXPECT_FALSE(faces->Acquire(12));  // left pending: the destructor cancels it
}

// ---- face hits ----

TEST_F(ResidentCharaTest, FaceHitSlotsFollowTheGroupAndAreaInTheName) {
    const std::pair<const char*, u32> cases[] = {
        {"hit02_rightside.bin", 13}, {"x/upper.bin", 4},
        {"hit03.bin", 15},           {"plain.bin", 0},
        {"04_leftunder", 20},        {"01_02_rightunder.bin", 6},
        {"leftside_upper", 2}};
    for (const auto& [name, slot] : cases) {
        EXPECT_EQ(face_hit_slot(name), slot) << name;
    }
}

TEST_F(ResidentCharaTest, FaceHitDataIsAppliedByNameExceptForUnknownModels) {
    int target = 0;
    EXPECT_EQ(face_hit_get("m01", 4, &target), nullptr);  // no archive yet
    put(k_face_hit_path, fixtures::parc_write({{"a_upper.bin", text("first")},
                                               {"b_upper.bin", text("second")},
                                               {"hit02_rightside.bin", text("thirteen")}}));
    face_hit_load();
    CFileFaceHitPar* archive = face_hit_archive();
    ASSERT_NE(archive, nullptr);
    face_hit_load();  // one archive only
    EXPECT_EQ(face_hit_archive(), archive);
    archive->Wait();
    EXPECT_EQ(characters_.face_fixes, 2);

    const void* upper = face_hit_get("m01", 4, &target);
    ASSERT_NE(upper, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(upper), 5), "first");
    ASSERT_EQ(characters_.applied.size(), 1u);
    EXPECT_EQ(characters_.applied[0].target, &target);
    EXPECT_NE(face_hit_get("m01", 13, &target), nullptr);
    EXPECT_EQ(face_hit_get("UNKNOWN", 4, &target), nullptr);
    EXPECT_EQ(face_hit_get("m01", 4, nullptr), nullptr);
    EXPECT_EQ(face_hit_get("m01", 25, &target), nullptr);
    EXPECT_EQ(face_hit_get("m01", 0, &target), nullptr);  // empty slot
    EXPECT_EQ(characters_.applied.size(), 2u);
    face_hit_unload();
    EXPECT_EQ(face_hit_archive(), nullptr);
    face_hit_unload();
}

// ---- the resident set ----

TEST_F(ResidentCharaTest, TheResidentSetIsMadeOnceFillsItselfAndGoesWhole) {
    put(k_color_par_path, fixtures::parc_write({{"a.col", text("colours")}}));
    put(k_chara_list_par_path, fixtures::parc_write({{"c001.bin", text("c")}}));
    put(k_bone_par_path, fixtures::parc_write({{"spine.gmd", text("spine")}}));
    put(k_common_tex_path, fixtures::parc_write({{"skin_01.dds", text("s")}}));
    fixtures::human_info_plan plan;
    plan.entries.resize(2);
    put(k_human_info_path, fixtures::human_info_write(plan));
    const fixtures::dedit_record r = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
    put(k_dedit_color_path, fixtures::dedit_color_write({{r}}));
    put(k_face_gmt_path, fixtures::parc_write({{"0_face.gmt", face_motion(12)}}));

    resident_chara_create();
    const resident_chara_files first = resident_chara();
    manager_->WaitAll();
    resident_chara_create();  // nothing new
    const resident_chara_files& files = resident_chara();
    EXPECT_EQ(files.colors, first.colors);
    EXPECT_EQ(files.face_motions, first.face_motions);
    EXPECT_EQ(characters_.color_text, "colours");
    EXPECT_EQ(characters_.resources.size(), 1u);
    ASSERT_NE(files.bones, nullptr);
    EXPECT_EQ(files.bones->model_count, 1u);
    EXPECT_EQ(scene_.texture_bytes, 1001);
    EXPECT_EQ(characters_.live_entries, 2);
    ASSERT_NE(files.edit_colors, nullptr);
    EXPECT_EQ(files.edit_colors->group_count, 1u);
    EXPECT_EQ(files.face_motions->GetLength(0), 12.0f);

    resident_chara_destroy();
    EXPECT_EQ(resident_chara().colors, nullptr);
    EXPECT_EQ(resident_chara().face_motions, nullptr);
    EXPECT_EQ(scene_.texture_bytes, 0);
    EXPECT_TRUE(scene_.bones.empty());
    EXPECT_EQ(characters_.live_entries, 0);
    EXPECT_EQ(characters_.color_data, nullptr);
    resident_chara_destroy();
}

}  // namespace
