// The resource sets of human parts and the character archives, over the file
// manager with fakes of the graphics system (counted textures and models),
// the human-mesh registry (counted entries) and the part-object builders:
// the member rules, the early pass of the part archives, the classification
// of archive members, texture lists in both byte orders, the capacities and
// the references given back on destruction.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/gs/gs_model.h"
#include "engine/gs/gs_service.h"
#include "src/file/gfx/chara_arc.h"
#include "src/file/gfx/human_mesh_set.h"
#include "src/file/gfx/mesh_model.h"
#include "src/human/human_service.h"
#include "src/render/render_service.h"
#include "tests/src/file/file_manager_fixture.h"
#include "tests/src/file/gfx/model_fakes.h"
#include "tools/fixtures/image_writer.h"
#include "tools/fixtures/name_list_writer.h"
#include "tools/fixtures/parc_writer.h"

namespace {

using model_testing::model_maker;

using file_testing::FileManagerTest;
using fixtures::bytes;
using vmk::HashedName;
using vmk::s32;
using vmk::u32;
using part_object = human::service::part_object;

bytes text(const std::string& s) { return bytes(s.begin(), s.end()); }

bytes tiny_dds(std::uint8_t fill) {
    fixtures::dds_plan plan;
    plan.pf_flags = 0x41;
    plan.bit_count = 32;
    plan.masks = {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u};
    plan.data.assign(2 * 2 * 4, fill);
    plan.width = 2;
    plan.height = 2;
    return fixtures::dds_file(plan);
}

// Textures by name key and models by handle, each with its references.
// Model bytes are their own name: a model is found again by it.
class parts_graphics final : public vmk::gs_service {
public:
    struct texture {
        std::string name;
        s32 group;
        int refs;
    };
    parts_graphics() { previous_ = vmk::gs_seam_install(this); }
    ~parts_graphics() override { vmk::gs_seam_install(previous_); }
    parts_graphics(const parts_graphics&) = delete;
    parts_graphics& operator=(const parts_graphics&) = delete;

    u32 texture_find_by_key(const HashedName& key, u32 selector) override {
        for (std::size_t i = 0; i < made.size(); ++i) {
            texture& t = made[i];
            if (t.refs > 0 && HashedName(t.name.c_str()) == key &&
                static_cast<u32>(t.group) << 28 == selector) {
                ++t.refs;
                return static_cast<u32>(i) + 1;
            }
        }
        return 0;
    }
    s32 load_texture_memory(const void*, u32, const char* name, s32, s32 group) override {
        made.push_back({name, group, 1});
        return static_cast<s32>(made.size()) - 1;
    }
    void release_texture(s32 id) override {
        if (id >= 0 && static_cast<std::size_t>(id) < made.size() &&
            made[static_cast<std::size_t>(id)].refs > 0) {
            --made[static_cast<std::size_t>(id)].refs;
        } else {
            ++bad_releases;
        }
    }
    s32 load_model_memory(void* data, u32 size, const char*, u32 flags, u32 kind) override {
        const std::string name(static_cast<const char*>(data), size);
        model_loads.push_back(name);
        if (name.rfind("bad", 0) == 0 || flags != k_part_model_flags || kind != k_part_table) {
            return -1;
        }
        const s32 handle = static_cast<s32>(models.size()) + 10;
        auto m = std::make_unique<vmk::cgs_model_instance>();
        m->name = HashedName(name.c_str());
        m->handle = static_cast<u32>(handle) + 1;
        models[handle] = std::move(m);  // the creation's reference
        return handle;
    }
    vmk::cgs_model_instance* model_from_handle(s32 handle) override {
        auto it = models.find(handle);
        if (it == models.end()) {
            return nullptr;
        }
        it->second->references.fetch_add(1);
        return it->second.get();
    }
    vmk::cgs_model_instance* model_find_by_key(const HashedName& key, u32 selector) override {
        for (auto& [handle, m] : models) {
            if (m->references.load() > 0 && m->name == key && selector == k_part_table_selector) {
                m->references.fetch_add(1);
                return m.get();
            }
        }
        return nullptr;
    }
    void model_release(vmk::cgs_model_instance* m) override {
        if (m != nullptr) {
            m->references.fetch_sub(1);
        }
    }

    int live_textures() const {
        int n = 0;
        for (const texture& t : made) {
            n += t.refs;
        }
        return n;
    }
    int live_models() const {
        int n = 0;
        for (const auto& [handle, m] : models) {
            n += static_cast<int>(m->references.load());
        }
        return n;
    }
    s32 texture_named(const std::string& name) const {
        for (std::size_t i = 0; i < made.size(); ++i) {
            if (made[i].name == name) {
                return static_cast<s32>(i);
            }
        }
        return -1;
    }
    void forget() {
        std::vector<texture>().swap(made);
        std::map<s32, std::unique_ptr<vmk::cgs_model_instance>>().swap(models);
        std::vector<std::string>().swap(model_loads);
    }

    std::vector<texture> made;
    std::map<s32, std::unique_ptr<vmk::cgs_model_instance>> models;
    std::vector<std::string> model_loads;
    int bad_releases = 0;

private:
    vmk::gs_service* previous_ = nullptr;
};

// The part-object builders: each object is the bytes it was made from.
class object_builders final : public human::service {
public:
    object_builders() { previous_ = human::install_seam(this); }
    ~object_builders() override { human::install_seam(previous_); }
    object_builders(const object_builders&) = delete;
    object_builders& operator=(const object_builders&) = delete;

    void* create_part_object(part_object kind, const void* image, u32 size) override {
        ++live;
        return new std::string(std::to_string(static_cast<int>(kind)) + ":" +
                               std::string(static_cast<const char*>(image), size));
    }
    void destroy_part_object(part_object, void* object) override {
        if (object != nullptr) {
            --live;
            delete static_cast<std::string*>(object);
        }
    }
    void face_anim_fix(void*, u32) override { ++fixes; }

    int live = 0;
    int fixes = 0;

private:
    human::service* previous_ = nullptr;
};

// A plain set whose loading has not finished.
class unfinished_set final : public CHumanMeshSet {
public:
    bool IsFinished() override { return false; }
};

// The registry: entries by key, counted; sets made plain.
class registry_fake final : public render::service {
public:
    struct part : render::human_part_entry {
        HashedName key;
        u32 kind = 0;
    };
    struct texlist : render::human_texlist_entry {
        HashedName key;
        s32 number = 0;
    };
    registry_fake() { previous_ = render::install_seam(this); }
    ~registry_fake() override { render::install_seam(previous_); }
    registry_fake(const registry_fake&) = delete;
    registry_fake& operator=(const registry_fake&) = delete;

    render::human_part_entry* human_find_part(const HashedName& key) override {
        ++part_finds;
        for (auto& p : parts) {
            if (p->key == key) {
                return p.get();
            }
        }
        return nullptr;
    }
    render::human_part_entry* human_create_part(const HashedName& key, u32 kind) override {
        auto p = std::make_unique<part>();
        p->key = key;
        p->kind = kind;
        parts.push_back(std::move(p));
        return parts.back().get();
    }
    CHumanMeshSet* human_create_part_set(render::human_part_entry* e, u32 set_kind) override {
        EXPECT_EQ(set_kind, k_plain_set);
        e->set = unfinished_sets ? new unfinished_set() : new CHumanMeshSet();
        return e->set;
    }
    void human_destroy_part(render::human_part_entry* e) override {
        for (auto it = parts.begin(); it != parts.end(); ++it) {
            if (it->get() == e) {
                delete e->set;
                parts.erase(it);
                return;
            }
        }
        ADD_FAILURE() << "destroyed an entry the registry does not hold";
    }
    render::human_texlist_entry* human_find_texlist(const HashedName& key, s32 number) override {
        for (auto& t : texlists) {
            if (t->key == key && t->number == number) {
                return t.get();
            }
        }
        return nullptr;
    }
    render::human_texlist_entry* human_create_texlist(const HashedName& key, u32, s32 number,
                                                      u32 entry_kind) override {
        EXPECT_EQ(entry_kind, k_archive_texlist);
        auto t = std::make_unique<texlist>();
        t->key = key;
        t->number = number;
        texlists.push_back(std::move(t));
        return texlists.back().get();
    }
    CHumanTexSet* human_create_texlist_set(render::human_texlist_entry* e, u32) override {
        e->set = new CHumanTexSet(static_cast<texlist*>(e)->number);
        return e->set;
    }
    void human_destroy_texlist(render::human_texlist_entry* e) override {
        for (auto it = texlists.begin(); it != texlists.end(); ++it) {
            if (it->get() == e) {
                delete e->set;
                texlists.erase(it);
                return;
            }
        }
    }
    bool human_part_deferral() override { return deferral; }
    void human_set_part_retry() override { ++part_retries; }
    bool human_texlist_deferral() override { return deferral; }
    void human_set_texlist_retry() override { ++texlist_retries; }
    void human_purge_unused() override { ++purges; }

    part* find(const std::string& name) {
        for (auto& p : parts) {
            if (p->key == HashedName(name.c_str())) {
                return p.get();
            }
        }
        return nullptr;
    }
    // Deletes what is left (the entries and sets a deferral kept).
    void clear() {
        for (auto& p : parts) {
            delete p->set;
        }
        for (auto& t : texlists) {
            delete t->set;
        }
        std::vector<std::unique_ptr<part>>().swap(parts);
        std::vector<std::unique_ptr<texlist>>().swap(texlists);
    }

    std::vector<std::unique_ptr<part>> parts;
    std::vector<std::unique_ptr<texlist>> texlists;
    int part_finds = 0;
    bool deferral = false;
    bool unfinished_sets = false;
    int part_retries = 0;
    int texlist_retries = 0;
    int purges = 0;

private:
    render::service* previous_ = nullptr;
};

class HumanPartsTest : public FileManagerTest {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        file_set_services(&maker_);
        // The sets take their blocks from the caller's selection.
        mem_push_heap(k_heap_temp, 0, 0);
    }
    void TearDown() override {
        mem_pop_heap();
        registry_.clear();
        EXPECT_EQ(graphics_.live_textures(), 0);
        EXPECT_EQ(graphics_.live_models(), 0);
        EXPECT_EQ(graphics_.bad_releases, 0);
        EXPECT_EQ(objects_.live, 0);
        graphics_.forget();
        FileManagerTest::TearDown();
    }
    // A part member laid out as a loose file: its full path.
    std::string loose(const std::string& name, const bytes& data) {
        put(name, data);
        return at(name);
    }

    model_maker maker_;
    parts_graphics graphics_;
    object_builders objects_;
    registry_fake registry_;
};

// ---- mesh sets ----

TEST_F(HumanPartsTest, MeshSetMemberRulesKeepTheFirstOfEachAndIgnoreTheRest) {
    const std::string d = "data/chara/face/f01/";
    auto set = std::make_unique<CHumanMeshSet>();
    const char* members[] = {"f01.gmd", "other.gmd", "V8_x.cth", "v2_a.cth", "v2_b.cth", "x2_a.cth",
                             "99.ifa",  "45.ifa",    "10.ifa",   "a.wpt",    "b.wpt",    "c.hcb",
                             "d.bpb",   "skin.dds",  "UP.DDS",   "e.txt"};
    for (const char* m : members) {
        set->AddMember(loose(d + m, text(m)).c_str());
    }
    set->AddMember(at(d + "missing.hcb").c_str());  // made nothing, the next one counts
    set->AddMember(nullptr);

    // First .gmd wins: one model made from the first file's bytes.
    ASSERT_NE(set->GetModel(), nullptr);
    EXPECT_EQ(graphics_.model_loads, std::vector<std::string>{"f01.gmd"});
    // V8_ made the table only; variant 2 keeps its first image.
    ASSERT_NE(set->cloth, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(set->GetClothData(2)), set->cloth_sizes[2]),
              "v2_a.cth");
    for (u32 v : {0u, 1u, 3u, 7u, 8u}) {
        EXPECT_EQ(set->GetClothData(v), nullptr) << v;
    }
    // Face 99 is the last slot, 10 the sixth; 45 has none.
    EXPECT_NE(set->GetFaceAnim(k_face_anim_slots - 1), nullptr);
    EXPECT_NE(set->GetFaceAnim(5), nullptr);
    EXPECT_EQ(human_face_slot("45"), -1);
    EXPECT_EQ(objects_.fixes, 2);
    // One object per kind, from the first member.
    ASSERT_NE(set->GetWaypointTable(), nullptr);
    EXPECT_EQ(*static_cast<std::string*>(set->waypoints), "0:a.wpt");
    EXPECT_EQ(*static_cast<std::string*>(set->hit_collision), "1:c.hcb");
    EXPECT_EQ(*static_cast<std::string*>(set->cloth_params), "2:d.bpb");
    // The lower-case texture only: extensions are compared as they are.
    ASSERT_EQ(set->texture_count, 1u);
    EXPECT_EQ(graphics_.made[static_cast<std::size_t>(set->textures[0])].name, "skin");
    EXPECT_EQ(graphics_.made[0].group, static_cast<s32>(k_part_table));
    EXPECT_GT(registry_.purges, 0);

    set.reset();
    EXPECT_EQ(objects_.live, 0);
}

TEST_F(HumanPartsTest, MeshSetSharesLoadedModelsAndTexturesAndHoldsSixtyFour) {
    const s32 model = graphics_.load_model_memory(const_cast<char*>("f02"), 3, nullptr,
                                                  k_part_model_flags, k_part_table);
    std::vector<std::string> paths;
    for (int i = 0; i < 65; ++i) {
        const std::string name = "t" + std::to_string(i);
        graphics_.load_texture_memory("x", 1, name.c_str(), -1, k_part_table);
        paths.push_back(at("data/none/" + name + ".dds"));  // no file: found loaded
    }
    {
        CHumanMeshSet set;
        set.AddMember(at("data/none/f02.gmd").c_str());
        ASSERT_NE(set.GetModel(), nullptr);
        EXPECT_EQ(maker_.creates, 0);
        EXPECT_EQ(graphics_.models[model]->references.load(), 2u);  // ours and the set's model
        for (const std::string& p : paths) {
            set.AddMember(p.c_str());
        }
        EXPECT_EQ(set.texture_count, k_mesh_set_textures);
        EXPECT_EQ(graphics_.made[64].refs, 1);  // the 65th was given back
        EXPECT_EQ(graphics_.made[0].refs, 2);
    }
    EXPECT_EQ(graphics_.made[0].refs, 1);
    graphics_.model_release(graphics_.models[model].get());
    for (s32 i = 0; i < 65; ++i) {
        graphics_.release_texture(i);
    }
}

TEST_F(HumanPartsTest, FileMeshSetMakesItsArchiveEarlyAndTheWalkFindsIt) {
    put("data/chara/face/f03/mesh.par", fixtures::parc_write({{"f03.gmd", text("f03")},
                                                              {"skin.dds", tiny_dds(1)},
                                                              {"EYE.DDS", tiny_dds(2)},
                                                              {"00.ifa", text("face")},
                                                              {"v0_a.cth", text("cloth")}}));
    {
        CFileHumanMeshSet set("data/chara/face/f03/mesh.par", k_heap_temp);
        EXPECT_FALSE(set.IsFinished());
        set.Wait();
        EXPECT_TRUE(set.IsFinished());
        EXPECT_TRUE(set.IsLoaded());
        // The early pass made the model and both textures (the upper-case one
        // lowered); the walk found them instead of making them again.
        EXPECT_EQ(graphics_.model_loads, std::vector<std::string>{"f03"});
        EXPECT_EQ(maker_.creates, 0);
        EXPECT_EQ(graphics_.made.size(), 2u);
        EXPECT_NE(graphics_.texture_named("eye"), -1);
        EXPECT_EQ(set.archive.preloaded_textures.count(), 2u);
        EXPECT_NE(set.archive.preloaded_model, nullptr);
        ASSERT_NE(set.GetModel(), nullptr);
        EXPECT_EQ(set.texture_count, 2u);
        EXPECT_NE(set.GetFaceAnim(0), nullptr);
        EXPECT_NE(set.GetClothData(0), nullptr);
        EXPECT_EQ(set.archive.data, nullptr);  // the walk's end frees the image
    }

    // A missing archive: finished, not loaded, empty.
    CFileHumanMeshSet missing("data/chara/face/none/mesh.par", k_heap_temp);
    missing.Wait();
    EXPECT_TRUE(missing.IsFinished());
    EXPECT_FALSE(missing.IsLoaded());
    EXPECT_EQ(missing.GetModel(), nullptr);
    EXPECT_EQ(missing.texture_count, 0u);
}

TEST_F(HumanPartsTest, DestroyingWhileTheArchiveLoadsCancelsFirst) {
    put("data/chara/hair/held/mesh.par", fixtures::parc_write({{"skin.dds", tiny_dds(1)}}));
    put("data/chara/hair/held/tex01.par", fixtures::parc_write({{"skin.dds", tiny_dds(1)}}));
    std::thread releaser;
    {
        CFileHumanTexSet tex("data/chara/hair/held/tex01.par", 1, k_heap_temp);
        CFileHumanMeshSet mesh("data/chara/hair/held/mesh.par", k_heap_temp);
        manager_->Serve();  // the first open waits in the file layer
        access_->wait_held();
        EXPECT_FALSE(mesh.IsFinished());
        EXPECT_FALSE(tex.IsFinished());
        // The open goes on once the destruction has begun to wait for it.
        releaser = std::thread([this] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            access_->release();
        });
    }
    releaser.join();
    // Whatever the early passes made went back with the sets.
    EXPECT_EQ(graphics_.live_textures(), 0);
}

// ---- texture sets ----

TEST_F(HumanPartsTest, TextureSetsShareLoadedTexturesAndHoldSixteen) {
    const s32 loaded = graphics_.load_texture_memory("x", 1, "t0", -1, k_part_table);
    {
        CHumanTexSet set(5);
        set.AddTexture(at("data/none/t0.dds").c_str());  // loaded: no read
        for (int i = 1; i < 18; ++i) {
            const std::string name = "data/tex/t" + std::to_string(i) + ".dds";
            set.AddTexture(loose(name, tiny_dds(static_cast<std::uint8_t>(i))).c_str());
        }
        set.AddTexture(nullptr);
        EXPECT_EQ(set.number, 5);
        EXPECT_EQ(set.texture_count, k_tex_set_textures);
        EXPECT_EQ(set.textures[0], loaded);
        EXPECT_EQ(graphics_.made[static_cast<std::size_t>(loaded)].refs, 2);
        EXPECT_EQ(graphics_.texture_named("t16"), -1);  // past the sixteenth: not even read
    }
    EXPECT_EQ(graphics_.made[static_cast<std::size_t>(loaded)].refs, 1);
    graphics_.release_texture(loaded);
}

TEST_F(HumanPartsTest, FileTextureSetTakesEveryTextureOfItsArchive) {
    put("data/chara/tops/t01/tex05.par",
        fixtures::parc_write({{"a.dds", tiny_dds(1)}, {"b.dds", tiny_dds(2)}}));
    put("data/fold.par", fixtures::parc_write({{"sub/c.dds", tiny_dds(3)}}));
    mount("data/fold.par");
    {
        CFileHumanTexSet set("data/chara/tops/t01/tex05.par", 5, k_heap_temp);
        set.Wait();
        EXPECT_TRUE(set.IsFinished());
        EXPECT_EQ(set.texture_count, 2u);
        EXPECT_EQ(graphics_.made.size(), 2u);  // made early, found by the walk
        set.AddFolder(mounted_.back(), at("data/fold/sub").c_str());
        set.AddFolder(0, "ignored");
        EXPECT_EQ(set.texture_count, 3u);
        EXPECT_NE(graphics_.texture_named("c"), -1);
    }
}

// ---- character archives ----

TEST(CharaMembers, ClassificationByPath) {
    const struct {
        const char* path;
        chara_member result;
        u32 kind;
        const char* part;
    } cases[] = {
        {"r/set/chara/face/f01/f01.gmd", chara_member::part, 5, "f01"},
        {"r/set/adv/a1/x.gmd", chara_member::part, 0, "a1"},
        {"r/set/accessory/ring/r.dds", chara_member::part, 8, "ring"},
        {"r/set/tops/face/t/x.gmd", chara_member::part, 5, "t"},  // "/face/" is tested first
        {"r/set/face/dds/skin.dds", chara_member::shared_texture, 0, ""},
        {"r/set/dds/eye.dds", chara_member::shared_texture, 0, ""},
        {"r/set/old/o1/o.gmd", chara_member::ignored, 0, ""},
        {"r/set/face/f01.gmd", chara_member::ignored, 0, ""},  // no part folder
        {"r/set/face//x.gmd", chara_member::ignored, 0, ""},
        {"r/set/face/f01/", chara_member::ignored, 0, ""},
        {"r/set/misc/x.gmd", chara_member::ignored, 0, ""},
        {nullptr, chara_member::ignored, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
        u32 kind = 99;
        char part[8] = {};
        EXPECT_EQ(chara_classify_member(c.path, &kind, part, sizeof part), c.result);
        if (c.result == chara_member::part) {
            EXPECT_EQ(kind, c.kind);
            EXPECT_STREQ(part, c.part);
        }
    }
    // A part name that does not fit the caller's buffer is no part.
    u32 kind = 0;
    char small[4];
    EXPECT_EQ(chara_classify_member("r/hair/long/x.gmd", &kind, small, sizeof small),
              chara_member::ignored);
    EXPECT_STREQ(human_part_folder_root(3), "data/chara/old/");
    EXPECT_EQ(human_part_folder_root(9), nullptr);
    EXPECT_EQ(texture_list_number("05_x"), 5);
    EXPECT_EQ(texture_list_number("99"), 99);
    EXPECT_EQ(texture_list_number("5"), -1);
    EXPECT_EQ(texture_list_number("a5"), -1);
}

TEST(NameLists, AreCheckedAndSwappedOnce) {
    bytes big = fixtures::name_list_write({"c_skin", "c_eye"}, fixtures::byte_order::big);
    ASSERT_EQ(name_list_fix(big.data(), static_cast<u32>(big.size())), 2);
    EXPECT_EQ(big[5], 0);
    EXPECT_EQ(name_list_record(big.data(), 1), HashedName("c_eye"));
    const bytes fixed = big;
    ASSERT_EQ(name_list_fix(big.data(), static_cast<u32>(big.size())), 2);
    EXPECT_EQ(big, fixed);  // a second fix changes nothing

    bytes little = fixtures::name_list_write({"c_skin"});
    EXPECT_EQ(name_list_fix(little.data(), static_cast<u32>(little.size())), 1);
    EXPECT_EQ(name_list_record(little.data(), 0), HashedName("c_skin"));

    // Refused: short headers, records past the end, a count that overflows.
    bytes cut = fixtures::name_list_write({"a", "b"});
    EXPECT_EQ(name_list_fix(cut.data(), 31), -1);
    EXPECT_EQ(name_list_fix(cut.data(), static_cast<u32>(cut.size()) - 1), -1);
    cut[16] = 0xFF;
    cut[17] = 0xFF;
    cut[18] = 0xFF;
    cut[19] = 0x07;
    EXPECT_EQ(name_list_fix(cut.data(), static_cast<u32>(cut.size())), -1);
    EXPECT_EQ(name_list_fix(nullptr, 64), -1);
}

class CharaArcTest : public HumanPartsTest {
protected:
    // An archive that failed to load: members are handed in by the test.
    std::unique_ptr<CFileCharaArc> empty_archive() {
        auto arc = std::make_unique<CFileCharaArc>("data/chara_arc/none.par", k_heap_temp);
        arc->Wait();
        return arc;
    }
    void add(CFileCharaArc& arc, const std::string& part, const std::string& file) {
        const std::string path = at("data/p/face/" + part + "/" + file);
        put("data/p/face/" + part + "/" + file, text(part + file));
        arc.OnMember(path.c_str());
    }
};

TEST_F(CharaArcTest, PartsAreReferencedOnceAndTheCurrentPartSkipsTheSearch) {
    {
        auto arc = empty_archive();
        add(*arc, "f01", "f01.gmd");
        add(*arc, "f01", "v1_a.cth");
        add(*arc, "f02", "f02.gmd");
        add(*arc, "f01", "00.ifa");  // found in the table, not referenced again
        ASSERT_EQ(arc->part_count, 2u);
        EXPECT_EQ(arc->current_part, 1u);  // a part found in the table stays behind
        registry_fake::part* f01 = registry_.find("f01");
        ASSERT_NE(f01, nullptr);
        EXPECT_EQ(f01->references, 1u);
        EXPECT_EQ(f01->kind, 5u);
        EXPECT_NE(f01->set->GetModel(), nullptr);
        EXPECT_NE(f01->set->GetClothData(1), nullptr);
        EXPECT_NE(f01->set->GetFaceAnim(0), nullptr);
        EXPECT_EQ(registry_.part_finds, 4);

        // The 129th part and all its members are ignored.
        for (int i = 3; i <= 129; ++i) {
            add(*arc, "p" + std::to_string(i), "x.wpt");
        }
        EXPECT_EQ(arc->part_count, k_chara_arc_parts);
        EXPECT_EQ(registry_.find("p129"), nullptr);
        add(*arc, "p129", "y.wpt");
        EXPECT_EQ(registry_.parts.size(), k_chara_arc_parts);
    }
    // Every entry went with the archive, and with it every set and object.
    EXPECT_TRUE(registry_.parts.empty());
    EXPECT_EQ(objects_.live, 0);
}

TEST_F(CharaArcTest, FullTablesIgnoreTheExcess) {
    auto arc = empty_archive();
    put("data/s/dds/a.dds", tiny_dds(1));
    put("data/s/dds/b.dds", tiny_dds(2));
    arc->texture_count = k_chara_arc_textures - 1;
    arc->OnMember(at("data/s/dds/a.dds").c_str());
    arc->OnMember(at("data/s/dds/b.dds").c_str());
    EXPECT_EQ(arc->texture_count, k_chara_arc_textures);
    EXPECT_EQ(graphics_.made.size(), 1u);  // the second is not even made
    // The stand-ins before it hold nothing: only the last one is given back.
    graphics_.release_texture(arc->textures[k_chara_arc_textures - 1]);
    arc->texture_count = 0;

    add(*arc, "f01", "a.wpt");
    put("data/p/face/f01/05.thl", fixtures::name_list_write({}));
    put("data/p/face/f01/06.thl", fixtures::name_list_write({}));
    arc->texlist_count = k_chara_arc_texlists - 1;
    arc->OnMember(at("data/p/face/f01/05.thl").c_str());
    arc->OnMember(at("data/p/face/f01/06.thl").c_str());
    EXPECT_EQ(arc->texlist_count, k_chara_arc_texlists);
    EXPECT_EQ(registry_.texlists.size(), 1u);
}

TEST_F(CharaArcTest, ADeferredPurgeKeepsFinishedParts) {
    auto arc = empty_archive();
    add(*arc, "f01", "a.wpt");
    registry_.unfinished_sets = true;
    add(*arc, "f02", "a.wpt");
    registry_.find("f02")->references = 2;  // held elsewhere too
    add(*arc, "f03", "a.wpt");
    registry_.deferral = true;
    arc.reset();
    // f01 (finished) stays for the next purge; f03 (still loading) goes; f02
    // is still held.
    ASSERT_EQ(registry_.parts.size(), 2u);
    EXPECT_NE(registry_.find("f01"), nullptr);
    EXPECT_EQ(registry_.find("f01")->references, 0u);
    EXPECT_EQ(registry_.find("f02")->references, 1u);
    EXPECT_EQ(registry_.part_retries, 1);
}

TEST_F(CharaArcTest, ArchivesFillPartsSharedTexturesAndTextureLists) {
    const fixtures::byte_order big = fixtures::byte_order::big;
    bytes short_list = fixtures::name_list_write({"c_skin"});
    short_list.resize(20);
    bytes long_list = fixtures::name_list_write({"c_skin"});
    long_list[16] = 9;  // nine records claimed, one present
    fixtures::parc_options options;
    options.order = big;
    put("data/chara_arc/set.par",
        fixtures::parc_write(
            {{"dds/c_skin.dds", tiny_dds(1)},
             {"dds/c_eye.dds", tiny_dds(2)},
             {"face/dds/c_lip.dds", tiny_dds(3)},  // a shared texture despite "/face/"
             {"face/f01/f01.gmd", text("f01")},
             {"face/f01/99.thl", fixtures::name_list_write({"c_skin", "c_eye", "c_none"}, big)},
             {"face/f01/05.thl", fixtures::name_list_write({"c_lip"})},
             {"face/f01/07.thl", short_list},
             {"face/f01/08.thl", long_list},
             {"face/f01/x5.thl", fixtures::name_list_write({"c_lip"})},
             {"tops/t01/05.thl", fixtures::name_list_write({"c_eye", "c_lip"}, big)},
             {"tops/t01/t01.gmd", text("bad model")},
             {"old/o01/o01.gmd", text("o01")},
             {"face/f02.gmd", text("f02")}},
            options));
    {
        CFileCharaArc arc("data/chara_arc/set.par", k_heap_temp);
        arc.Wait();
        EXPECT_EQ(arc.data, nullptr);
        ASSERT_EQ(arc.texture_count, 3u);
        EXPECT_NE(graphics_.texture_named("c_lip"), -1);
        // Parts: f01 and t01 only ("/old/" and the part-less member are not).
        ASSERT_EQ(arc.part_count, 2u);
        registry_fake::part* f01 = registry_.find("f01");
        registry_fake::part* t01 = registry_.find("t01");
        ASSERT_NE(f01, nullptr);
        ASSERT_NE(t01, nullptr);
        EXPECT_EQ(registry_.find("o01"), nullptr);
        EXPECT_NE(f01->set->GetModel(), nullptr);
        EXPECT_EQ(t01->set->GetModel(), nullptr);  // the model was refused
        // List 99 added the two loaded textures to the part's own.
        ASSERT_EQ(f01->set->texture_count, 2u);
        EXPECT_EQ(f01->set->textures[0], graphics_.texture_named("c_skin"));
        EXPECT_EQ(f01->set->textures[1], graphics_.texture_named("c_eye"));
        // Lists 05 of f01 and t01; the short, overlong and misnamed ones add nothing.
        ASSERT_EQ(arc.texlist_count, 2u);
        ASSERT_EQ(registry_.texlists.size(), 2u);
        for (const auto& list : registry_.texlists) {
            EXPECT_EQ(list->number, 5);
            EXPECT_EQ(list->references, 1u);
        }
        EXPECT_EQ(registry_.texlists[1]->set->texture_count, 2u);
        EXPECT_EQ(graphics_.made[static_cast<std::size_t>(graphics_.texture_named("c_lip"))].refs,
                  3);  // the archive and two lists

        // A second archive of the same part references its list 05 again.
        put("data/chara_arc/more.par",
            fixtures::parc_write({{"face/f01/05.thl", fixtures::name_list_write({"c_lip"})}}));
        CFileCharaArc more("data/chara_arc/more.par", k_heap_temp);
        more.Wait();
        EXPECT_EQ(f01->references, 2u);
        EXPECT_EQ(registry_.texlists[0]->references, 2u);
        EXPECT_EQ(registry_.texlists.size(), 2u);
    }
    EXPECT_TRUE(registry_.parts.empty());
    EXPECT_TRUE(registry_.texlists.empty());
}

}  // namespace
