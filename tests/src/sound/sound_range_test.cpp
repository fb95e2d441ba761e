#include "src/sound/sound_range.h"

#include <gtest/gtest.h>

#include <strings.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/rand15.h"
#include "platform/debug_output/debug_output.h"
#include "src/entity/entity_registry.h"
#include "src/fighter/fighter_service.h"
#include "src/msg/msg_service.h"
#include "src/sound/sound_actions.h"
#include "src/sound/sound_emitters.h"
#include "src/sound/sound_link.h"
#include "src/stage/stage_service.h"
#include "tests/src/action/manager_fixture.h"
#include "tests/src/sound/se_port_support.h"

namespace {

using vmk::s32;
using vmk::u32;
using vmk::u8;
using vmk::vec4;

// Sheet 12 lies in row 2, whose bank has an empty entry; cue n of it is n x
// 10 ms long in the fake holder.
constexpr int k_sheet = 12;
constexpr u32 cue(int index) { return static_cast<u32>(k_sheet) << 16 | static_cast<u32>(index); }

class fake_fighters final : public fighter::service {
public:
    CEntity* player() override { return present ? &body : nullptr; }
    void put(const vec4& p) {
        present = true;
        body.SetPosition(p);
    }
    CEntity body;
    bool present = false;
};

class fake_stage final : public stage::service {
public:
    s32 current_stage_index() override { return index; }
    s32 index = -1;
};

// The placement registry and the parameter blocks of its records.
class fake_messages final : public msg::service {
public:
    CPlacementRegistry* placement_registry() override { return &registry; }
    const void* get_spawn_entry_bytes(const CSpawnRecord* record, u32* bytes) override {
        const auto it = blocks.find(record);
        *bytes = it == blocks.end() ? 0 : static_cast<u32>(it->second.size());
        return it == blocks.end() ? nullptr : it->second.data();
    }
    CPlacementRegistry registry;
    std::map<const CSpawnRecord*, std::vector<u8>> blocks;
};

class camera_link final : public snd::sound_link {
public:
    s32 camera_kind() override { return kind; }
    s32 kind = -1;
};

template <class T>
void put(std::vector<u8>& b, std::size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}
void put_point(std::vector<u8>& b, std::size_t at, const vec4& p) {
    put(b, at, p.x);
    put(b, at + 4, p.y);
    put(b, at + 8, p.z);
}

std::vector<u8> capsule_block(const vec4& base, vmk::s16 yaw, float radius, u32 cue_word,
                              const vec4& a, const vec4& b) {
    std::vector<u8> out(snd::k_capsule_block_bytes, 0);
    put_point(out, 0x00, base);
    put(out, 0x0C, yaw);
    put(out, 0x10, radius);
    put(out, 0x14, cue_word);
    put_point(out, 0x20, a);
    put_point(out, 0x30, b);
    return out;
}

std::vector<u8> sphere_block(const vec4& centre, float radius, u32 word_a, u32 cue_word,
                             u32 word_b) {
    std::vector<u8> out(snd::k_sphere_block_bytes, 0);
    put_point(out, 0x00, centre);
    put(out, 0x10, radius);
    put(out, 0x14, word_a);
    put(out, 0x18, cue_word);
    put(out, 0x1C, word_b);
    return out;
}

void expect_near3(const vec4& got, const vec4& want, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, 1e-5f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-5f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-5f) << what;
}

class RangeTest : public acttest::ActionTest {
protected:
    RangeTest() : table(sndtest::port_table()) {}

    void SetUp() override {
        ActionTest::SetUp();
        sndtest::g_world = &world;
        registry = std::make_unique<CEntityRegistry>();
        ports = std::make_unique<snd::audio_port_manager>(std::make_unique<sndtest::fake_impl>(),
                                                          &sndtest::open_fake);
        ports->load_cue_sheet_group(0);
        world.file("data/sound/000c.acb", 16, true);
        previous_fighters_ = fighter::install_seam(&fighters);
        previous_stage_ = stage::install_seam(&stage);
        previous_messages_ = msg::install_seam(&messages);
        previous_link_ = snd::install_sound_link(&link);
        snd::install_sound_actions();
        snd::install_sound_emitters();
        m().CreateActionById(snd::k_type_sound_source_manager, nullptr);
        sources = snd::sound_source_manager();
        ASSERT_NE(sources, nullptr);
        sources->EnableAll();
        fakes.story.category = 0;  // an adventure sequence
    }
    void TearDown() override {
        m().DeleteAll();  // the emitters, before the port and registry go
        ports.reset();
        snd::sheet_files_shutdown();
        registry.reset();
        snd::install_sound_link(previous_link_);
        msg::install_seam(previous_messages_);
        stage::install_seam(previous_stage_);
        fighter::install_seam(previous_fighters_);
        sndtest::g_world = nullptr;
        ActionTest::TearDown();
    }

    CEntitySoundEmitter* emitter(s32 type) {
        return dynamic_cast<CEntitySoundEmitter*>(m().CreateActionById(type, nullptr));
    }
    // A live record of `kind` with its parameter block.
    CPlacementRecord* place(u32 kind, u32 number, std::vector<u8> block) {
        auto r = std::make_unique<CPlacementRecord>();
        r->id = kind << 24 | number;
        messages.blocks[&r->spawn] = std::move(block);
        messages.registry.AddRecord(r.get());
        messages.registry.live.push_back(r.get());
        messages.registry.Index();
        records.push_back(std::move(r));
        return records.back().get();
    }
    // One frame: the spawn passes, the ranges, then the cue sheets and port.
    void frame(CEntitySoundEmitter* e) {
        if (e != nullptr) {
            e->ExecAfterCamera();
        }
        sources->ExecAfterCamera();
        ports->update();
    }
    snd::audio_port& port() { return *ports->port(); }
    sndtest::fake_player* player_of(u32 h) {
        snd::se_instance* r = port().find(h);
        return r != nullptr ? static_cast<sndtest::fake_player*>(r->player) : nullptr;
    }

    sndtest::fake_world world;
    sndtest::run_table table;
    sndtest::installed_fakes fakes;
    std::unique_ptr<CEntityRegistry> registry;
    std::unique_ptr<snd::audio_port_manager> ports;
    fake_fighters fighters;
    fake_stage stage;
    fake_messages messages;
    camera_link link;
    std::vector<std::unique_ptr<CPlacementRecord>> records;
    CActionSoundSourceManager* sources = nullptr;

private:
    fighter::service* previous_fighters_ = nullptr;
    stage::service* previous_stage_ = nullptr;
    msg::service* previous_messages_ = nullptr;
    snd::sound_link* previous_link_ = nullptr;
};

// Placed capsules and spheres become entities and ranges; the range loads
// its sheet and plays when the player walks in, its capsule point and its
// sound follow the player, and walking out stops the sound and releases the
// sheet. Walking in again plays it again.
TEST_F(RangeTest, EmittersStartFollowAndStopAsThePlayerMoves) {
    struct shape {
        const char* name;
        s32 type;
        u32 kind;
        std::vector<u8> block;
        vec4 first_point;   // the play point with the player at (2, 0, 1)
        vec4 second_point;  // and at (7, 0, 1)
    };
    const shape shapes[] = {
        {"capsule",
         snd::k_type_sound_capsule,
         51,
         capsule_block({0, 0, 0, 0}, 0, 2.0f, cue(5), {0, 0, 0, 0}, {10, 0, 0, 0}),
         {2, 0, 0, 0},
         {7, 0, 0, 0}},
        {"sphere",
         snd::k_type_sound_sphere,
         24,
         sphere_block({4, 0, 0, 0}, 4.0f, 0, cue(5), 0),
         {4, 0, 0, 0},
         {4, 0, 0, 0}},
    };
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.name);
        CEntitySoundEmitter* e = emitter(s.type);
        ASSERT_NE(e, nullptr);
        CPlacementRecord* rec = place(s.kind, 1, s.block);
        fighters.put({2, 0, 20, 0});
        frame(e);
        ASSERT_EQ(e->range_count(), 1u);
        SoundRange* r = e->range_at(0);
        CObjectBase* made = registry->FindById(rec->id);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(strcasecmp(static_cast<CEntity*>(made)->name(), e->EntityName()), 0);
        EXPECT_EQ(r->entity_id, static_cast<s32>(rec->id));
        EXPECT_EQ(rec->state(0), 2u);  // marked active
        frame(e);
        EXPECT_EQ(r->state, 0);  // outside: nothing loads
        EXPECT_EQ(r->load_handle, -1);

        fighters.put({2, 0, 1, 0});
        for (int i = 0; i < 4 && r->state != 2; ++i) {
            frame(e);
        }
        ASSERT_EQ(r->state, 2);
        EXPECT_EQ(r->start_count, 1);
        expect_near3(r->play_point, s.first_point, "entering");
        ASSERT_EQ(port().count(), 1);
        EXPECT_EQ(port().get_cue(r->se_handle), static_cast<s32>(cue(5)));
        expect_near3(port().get_position(r->se_handle), s.first_point, "sound placed");

        fighters.put({7, 0, 1, 0});
        frame(e);
        EXPECT_EQ(r->state, 2);
        expect_near3(r->play_point, s.second_point, "following");

        fighters.put({7, 0, 9, 0});
        frame(e);
        EXPECT_EQ(r->state, 3);  // stopping with its fade
        for (int i = 0; i < 4 && r->state != 0; ++i) {
            frame(e);
        }
        EXPECT_EQ(r->state, 0);
        EXPECT_EQ(r->se_handle, 0u);
        EXPECT_EQ(r->load_handle, -1);
        frame(e);
        EXPECT_EQ(r->start_count, 0);
        EXPECT_EQ(port().count(), 0);

        fighters.put({2, 0, 1, 0});
        for (int i = 0; i < 4 && r->state != 2; ++i) {
            frame(e);
        }
        EXPECT_EQ(r->state, 2);
        EXPECT_EQ(r->start_count, 1);

        // The record leaves the live list: the pair is retired, its sound
        // stopped and its sheet released.
        messages.registry.live.clear();
        frame(e);
        EXPECT_EQ(e->range_count(), 0u);
        EXPECT_EQ(registry->FindById(rec->id), nullptr);
        EXPECT_EQ(sources->range_count(), 0u);
        frame(nullptr);
        EXPECT_EQ(port().count(), 0);
    }
}

// The first play after entering starts at a random place in the first three
// quarters of a cue whose length is known, within 30 seconds when it is not;
// a cue that ends while the player stays inside plays again from 0.
TEST_F(RangeTest, StartOffsets) {
    struct row {
        int index;      // cue n is n x 10 ms long
        float span_ms;  // where the first play may start
    };
    for (const row c : {row{1200, 9000.0f}, row{400, 3000.0f}}) {
        SCOPED_TRACE(c.index);
        vmk::rand15_set_state(0x1234);
        const float r15 = static_cast<float>(vmk::rand15_step(0x1234)) / 32767.0f;
        snd::sphere_block b;
        b.centre = {0, 0, 0, 0};
        b.radius = 5.0f;
        b.cue = cue(c.index);
        SoundRangeSphere range(-1, b);
        fighters.put({1, 0, 0, 0});
        for (int i = 0; i < 4 && range.state != 2; ++i) {
            frame(nullptr);
        }
        ASSERT_EQ(range.state, 2);
        EXPECT_EQ(player_of(range.se_handle)->offset, static_cast<u32>(r15 * c.span_ms));

        player_of(range.se_handle)->playing = false;  // the cue ends
        port().update();
        for (int i = 0; i < 4 && !(range.state == 2 && range.start_count == 2); ++i) {
            frame(nullptr);
        }
        ASSERT_EQ(range.start_count, 2);
        EXPECT_EQ(player_of(range.se_handle)->offset, 0u);
        fighters.put({9, 0, 0, 0});
        for (int i = 0; i < 4 && range.state != 0; ++i) {
            frame(nullptr);
        }
    }
}

// A cue sheet whose holder cannot tell the length: the first 30 seconds.
TEST_F(RangeTest, UnknownLengthStartsWithinThirtySeconds) {
    snd::sphere_block b;
    b.radius = 5.0f;
    b.cue = cue(3);
    SoundRangeSphere range(-1, b);
    fighters.put({1, 0, 0, 0});
    frame(nullptr);  // asks for the sheet
    ASSERT_EQ(range.state, 1);
    const s32 held = range.load_handle;
    for (int i = 0; i < 4 && !cuesheet_is_loaded_handle(held); ++i) {
        ports->update();
    }
    // Playing with a handle that names no live entry: the length is unknown.
    range.load_handle = held ^ 0x7F000000;
    vmk::rand15_set_state(77);
    const float r15 = static_cast<float>(vmk::rand15_step(77)) / 32767.0f;
    frame(nullptr);
    ASSERT_EQ(range.state, 2);
    EXPECT_EQ(player_of(range.se_handle)->offset, static_cast<u32>(r15 * 30000.0f));
    range.load_handle = held;
}

// When ranges may sound: the sequence, the stage, a player, the enabled
// word, and the sphere's own test of the time of day and sequence.
TEST_F(RangeTest, WhenRangesSound) {
    struct row {
        const char* name;
        s32 category;  // 0 adventure, 1 battle, 3 other
        s32 stage;
        bool attr25;
        bool player;
        bool enabled;
        u32 word_a;
        u32 word_b;
        s32 time;
        bool sounds;
    };
    const row rows[] = {
        {"adventure", 0, -1, false, true, true, 0, 0, 1, true},
        {"no player", 0, -1, false, false, true, 0, 0, 1, false},
        {"not enabled", 0, -1, false, true, false, 0, 0, 1, false},
        {"other sequence", 3, -1, false, true, true, 0, 0, 1, false},
        {"stage 124 but the sphere wants adventure", 3, 124, false, true, true, 0, 0, 1, false},
        {"battle sphere on stage 38", 1, 38, false, true, true, 0xF, 0x8, 1, true},
        {"battle sphere, attribute 25", 1, -1, true, true, true, 0xF, 0x8, 2, true},
        {"battle sphere out of context", 1, 5, false, true, true, 0xF, 0x8, 1, false},
        {"no time of day", 0, -1, false, true, true, 0x8, 0, 1, false},
        {"night only at day", 0, -1, false, true, true, 0x1, 0, 1, false},
        {"night only at night", 0, -1, false, true, true, 0x1, 0, 0, true},
        {"time 3", 0, -1, false, true, true, 0, 0, 3, false},
        {"mode 0 refused", 0, -1, false, true, true, 0, 0x2, 1, false},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        fakes.story.category = c.category;
        fakes.story.attrs.clear();
        if (c.attr25) {
            fakes.story.attrs[{fakes.story.type, 25}] = 1;
        }
        stage.index = c.stage;
        fakes.inputs.time = c.time;
        fighters.present = false;
        if (c.player) {
            fighters.put({0, 0, 1, 0});
        }
        snd::sphere_block b;
        b.radius = 3.0f;
        b.cue = cue(2);
        b.word_a = c.word_a;
        b.word_b = c.word_b;
        SoundRangeSphere range(-1, b);
        range.enabled = c.enabled ? 1 : 0;
        for (int i = 0; i < 4; ++i) {
            frame(nullptr);
        }
        EXPECT_EQ(range.state == 2, c.sounds);
    }
}

// The SE port refuses while it is full: the range keeps its sheet and
// retries every frame, and plays once a slot frees.
TEST_F(RangeTest, RefusedPlayRetries) {
    snd::sphere_block b;
    b.radius = 3.0f;
    b.cue = cue(1);
    SoundRangeSphere range(-1, b);
    fighters.put({0, 0, 0, 0});
    frame(nullptr);
    ports->update();
    std::vector<u32> others;
    for (int i = 0; i < snd::k_se_slots; ++i) {
        others.push_back(port().play(static_cast<s32>(cue(100 + i)), -1, snd::k_se_no_kind, 0));
        ASSERT_NE(others.back(), 0u);
    }
    for (int i = 0; i < 3; ++i) {
        frame(nullptr);
        EXPECT_EQ(range.state, 1);
        EXPECT_NE(range.load_handle, -1);
    }
    port().stop(others.front(), 1);
    frame(nullptr);
    EXPECT_EQ(range.state, 2);
}

// Listener and volume: the sound is heard from the player (or from the
// listener under camera kind 26), and quietened when the player is below
// ground and the sound is not.
TEST_F(RangeTest, HeightFactorAndListener) {
    struct row {
        float player_y;
        float source_y;
        float factor;
    };
    for (const row c : {row{0.0f, 0.0f, 1.0f}, row{-4.0f, 0.0f, 0.5f}, row{-4.0f, -2.0f, 1.0f},
                        row{-12.0f, 3.0f, 0.0f}, row{2.0f, 0.0f, 1.0f}}) {
        fighters.put({0, c.player_y, 0, 0});
        EXPECT_FLOAT_EQ(snd::height_factor({0, c.source_y, 0, 0}), c.factor)
            << c.player_y << " " << c.source_y;
    }
    fighters.present = false;
    EXPECT_EQ(snd::height_factor({0, 0, 0, 0}), 1.0f);

    snd::sphere_block b;
    b.centre = {0, 0, 0, 0};
    b.radius = 7.0f;
    b.cue = cue(1);
    SoundRangeSphere range(-1, b);
    fighters.put({0, -4.0f, 5.0f, 0});
    for (int i = 0; i < 4 && range.state != 2; ++i) {
        frame(nullptr);
    }
    ASSERT_EQ(range.state, 2);
    sndtest::fake_player* p = player_of(range.se_handle);
    const snd::se_instance* rec = port().find(range.se_handle);
    // The pan volume of a listener at distance d, the range's radius being
    // the far distance.
    auto pan = [&](float d) {
        return std::min(std::max(1.0f - std::min(d / 7.0f, 1.0f), rec->far_vol), rec->near_vol);
    };
    // Measured from the player, in all three axes for a range without an
    // entity.
    EXPECT_NEAR(p->pan3d_volume, pan(std::sqrt(41.0f)), 1e-5f);
    EXPECT_NEAR(rec->volume_factor, 0.5f, 1e-6f);
    link.kind = snd::k_range_listener_camera;  // the listener speaks for the player
    frame(nullptr);
    const vec4 l = snd::se_current_listener().position;
    EXPECT_NEAR(p->pan3d_volume, pan(std::sqrt(l.x * l.x + l.y * l.y + l.z * l.z)), 1e-5f);
}

// Capsule geometry from its record: the end points turn with the yaw about
// the base; coinciding ends give no direction and length 0.
TEST(SoundRangeShapes, CapsuleFromItsBlock) {
    snd::capsule_block c;
    c.base = {10, 0, 0, 0};
    c.yaw = 0x4000;
    c.radius = 2.0f;
    c.a = {1, 0, 0, 0};
    c.b = {3, 0, 0, 0};
    SoundRangeCapsule r(-1, c);
    expect_near3(r.a, {10, 0, -1, 0}, "a");
    expect_near3(r.b, {10, 0, -3, 0}, "b");
    expect_near3(r.direction, {0, 0, -1, 0}, "direction");
    EXPECT_FLOAT_EQ(r.b.w, 2.0f);
    EXPECT_FLOAT_EQ(r.a.w, 2.0f);
    EXPECT_FLOAT_EQ(r.radius_sq, 4.0f);

    c.b = c.a;
    SoundRangeCapsule point(-1, c);
    expect_near3(point.direction, {0, 0, 0, 0}, "no direction");
    EXPECT_EQ(point.b.w, 0.0f);

    struct row {
        vec4 q;
        vec4 nearest;
    };
    const vec4 a{0, 0, 0, 0};
    const vec4 b{4, 0, 0, 0};
    for (const row n : {row{{2, 5, 1, 0}, {2, 0, 0, 0}}, row{{-3, 1, 0, 0}, {0, 0, 0, 0}},
                        row{{9, 0, 2, 0}, {4, 0, 0, 0}}}) {
        expect_near3(snd::capsule_nearest(a, b, {1, 0, 0, 0}, 4.0f, n.q), n.nearest, "nearest");
    }
    expect_near3(snd::capsule_nearest(a, a, {}, 0.0f, {3, 3, 3, 0}), a, "degenerate");
}

TEST(SoundRangeShapes, SphereOptions) {
    struct row {
        u32 a;
        u32 b;
        u32 bits;
    };
    for (const row c : {row{0, 0, 0x3F}, row{0xF, 0x8, 0x5F}, row{0x8, 0, 0x18},
                        row{0x5, 0x1, 0x2D}, row{0x8, 0x6, 0x30}}) {
        EXPECT_EQ(snd::sphere_options(c.a, c.b), c.bits) << c.a << " " << c.b;
    }
}

// Plain cue words keep their low 30 bits; a voice cue that no kind resolves
// (here: no definition table) plays nothing.
TEST(SoundRangeShapes, CueWords) {
    struct row {
        u32 word;
        s32 cue;
    };
    for (const row c :
         {row{0x000C0005u, 0x000C0005}, row{0x400C0005u, 0x000C0005}, row{0x800C0005u, -1}}) {
        EXPECT_EQ(snd::range_resolve_cue(c.word), c.cue) << c.word;
    }
}

void capture(const char* text, void* user) { static_cast<std::string*>(user)->append(text); }

// Placement blocks are checked before anything is made: a refused record
// gets one log line, no entity and no range, and is not read again.
TEST_F(RangeTest, BadPlacementBlocksAreRefused) {
    const float nan = std::nanf("");
    const float inf = INFINITY;
    const vec4 o{0, 0, 0, 0};
    struct row {
        const char* name;
        s32 type;
        u32 kind;
        std::vector<u8> block;
        const char* check;
    };
    const std::vector<u8> capsule = capsule_block(o, 0, 2.0f, cue(1), o, {1, 0, 0, 0});
    const std::vector<u8> sphere = sphere_block(o, 2.0f, 0, cue(1), 0);
    const row rows[] = {
        {"capsule without a block", snd::k_type_sound_capsule, 51, {}, "no block"},
        {"short capsule", snd::k_type_sound_capsule, 51,
         std::vector<u8>(capsule.begin(), capsule.end() - 1), "shorter"},
        {"capsule radius NaN", snd::k_type_sound_capsule, 51,
         capsule_block(o, 0, nan, cue(1), o, o), "radius"},
        {"capsule radius negative", snd::k_type_sound_capsule, 51,
         capsule_block(o, 0, -1.0f, cue(1), o, o), "radius"},
        {"capsule base infinite", snd::k_type_sound_capsule, 51,
         capsule_block({inf, 0, 0, 0}, 0, 1.0f, cue(1), o, o), "base"},
        {"capsule end NaN", snd::k_type_sound_capsule, 51,
         capsule_block(o, 0, 1.0f, cue(1), o, {0, nan, 0, 0}), "end point B"},
        {"short sphere", snd::k_type_sound_sphere, 24,
         std::vector<u8>(sphere.begin(), sphere.begin() + 0x1C), "shorter"},
        {"sphere centre NaN", snd::k_type_sound_sphere, 24,
         sphere_block({0, 0, nan, 0}, 1.0f, 0, cue(1), 0), "centre"},
        {"sphere radius infinite", snd::k_type_sound_sphere, 24, sphere_block(o, inf, 0, cue(1), 0),
         "radius"},
    };
    CEntitySoundEmitter* capsules = emitter(snd::k_type_sound_capsule);
    CEntitySoundEmitter* spheres = emitter(snd::k_type_sound_sphere);
    ASSERT_NE(capsules, nullptr);
    ASSERT_NE(spheres, nullptr);
    u32 number = 0;
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        CEntitySoundEmitter* e = c.type == snd::k_type_sound_capsule ? capsules : spheres;
        CPlacementRecord* rec = place(c.kind, ++number, c.block);
        if (c.block.empty()) {
            messages.blocks.erase(&rec->spawn);
        }
        std::string log;
        auto* previous = platform::debug_output::set_sink(&capture, &log);
        frame(e);
        frame(e);
        platform::debug_output::set_sink(previous, nullptr);
        EXPECT_EQ(e->range_count(), 0u);
        EXPECT_EQ(registry->FindById(rec->id), nullptr);
        EXPECT_NE(log.find(c.check), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;  // not read again
        EXPECT_NE(log.find("refused"), std::string::npos);
    }
    // Good blocks next to them are made.
    place(24, ++number, sphere);
    frame(spheres);
    EXPECT_EQ(spheres->range_count(), 1u);
}

// Destroying an emitter action removes every entity it made from the
// registry and stops every sound its ranges started.
TEST_F(RangeTest, DestroyingTheActionRemovesItsObjects) {
    CEntitySoundEmitter* e = emitter(snd::k_type_sound_sphere);
    ASSERT_NE(e, nullptr);
    std::vector<u32> ids;
    for (u32 n = 0; n < 3; ++n) {
        ids.push_back(place(24, n,
                            sphere_block({static_cast<float>(n) * 100.0f, 0, 0, 0}, 3.0f, 0,
                                         cue(static_cast<int>(n)), 0))
                          ->id);
    }
    fighters.put({0, 0, 0, 0});
    for (int i = 0; i < 5; ++i) {
        frame(e);
    }
    ASSERT_EQ(e->range_count(), 3u);
    EXPECT_EQ(e->range_at(0)->state, 2);
    EXPECT_EQ(port().count(), 1);
    // An entity destroyed from outside its action is not this action's to take.
    CEntity stranger;
    EXPECT_EQ(e->DestroyObject(&stranger), 0);

    e->DeleteNow();
    for (const u32 id : ids) {
        EXPECT_EQ(registry->FindById(id), nullptr);
    }
    EXPECT_EQ(sources->range_count(), 0u);
    ports->update();
    EXPECT_EQ(port().count(), 0);
}

}  // namespace
