// A story state for the menu-table tests: scenario flags, data words, named
// and pending flags, the running character, pair ids, save-record values and
// unlocked achievements, all held in maps the test fills; plus a sound and a
// text-database fake that record their calls.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "src/sequence/sequence_service.h"
#include "src/sound/sound_service.h"
#include "src/string_tbl/text_db_service.h"
#include "tests/src/file/column_table_support.h"

namespace csvtest {

class fake_story final : public seq::service {
public:
    vmk::u32 IsFlag(vmk::u32 group, vmk::u32 bit, vmk::u32 wanted) override {
        return Get(group, bit) == ((wanted & 1u) != 0) ? 1u : 0u;
    }
    void SetFlag(vmk::u32 group, vmk::u32 bit, vmk::u32 state) override {
        sets.push_back({group, bit, state});
        flags[{group, bit}] = state != 0;
    }
    const char* GetStageName(vmk::u32 id) override {
        const auto it = stage_names.find(id);
        return it == stage_names.end() ? nullptr : it->second.c_str();
    }
    bool has_scenario_state() override { return loaded; }
    vmk::u16 scenario_u16(vmk::u32 offset) override {
        const auto it = words.find(offset);
        return it == words.end() ? 0 : it->second;
    }
    vmk::u32 scenario_record_word(vmk::u32 record, vmk::u32 field) override {
        const auto it = records.find({record, field});
        return it == records.end() ? 0 : it->second;
    }
    vmk::u32 IsNamedFlag(vmk::u32 id, vmk::u32 value) override {
        const auto it = named.find(id);
        return it != named.end() && it->second == value ? 1u : 0u;
    }
    bool HasListedFlag(vmk::s32 group, vmk::s32 bit) override {
        for (const auto& [g, b] : listed) {
            if (static_cast<vmk::s32>(g) == group && static_cast<vmk::s32>(b) == bit) {
                return true;
            }
        }
        return false;
    }
    void ApplyListedFlags() override {
        for (const auto& [g, b] : listed) {
            flags[{g, b}] = true;
        }
        listed.clear();
    }
    vmk::s32 get_chara() override { return static_cast<vmk::s32>(chara); }
    vmk::s32 lookup_pair_id(const char* first, const char* second) override {
        const auto it = pairs.find({first, second});
        return it == pairs.end() ? -1 : it->second;
    }
    vmk::u32 get_chara_level_value(vmk::u32 c, vmk::u32 level) override {
        const auto it = levels.find({c, level});
        return it == levels.end() ? 0xFFFFFFFFu : it->second;
    }
    void set_chara_level_value(vmk::u32 c, vmk::u32 level, vmk::u32 value) override {
        levels[{c, level}] = value;
        level_sets.push_back({c, level});
    }
    void unlock_achievement(vmk::u32 id) override { achievements.push_back(id); }
    vmk::u32 chara_level(vmk::u32 c, vmk::u32 track) override { return track_levels[{c, track}]; }
    void raise_chara_level(vmk::u32 c, vmk::u32 track) override { ++track_levels[{c, track}]; }
    vmk::s32 chara_points(vmk::u32 c) override { return points[c]; }
    void add_chara_points(vmk::u32 c, vmk::s32 delta) override { points[c] += delta; }

    bool Get(vmk::u32 group, vmk::u32 bit) const {
        const auto it = flags.find({group, bit});
        return it != flags.end() && it->second;
    }
    void Set(vmk::u32 group, vmk::u32 bit, bool state = true) { flags[{group, bit}] = state; }

    struct set_call {
        vmk::u32 group, bit, state;
        bool operator==(const set_call&) const = default;
    };
    bool loaded = true;
    vmk::u32 chara = 0;
    std::map<std::pair<vmk::u32, vmk::u32>, bool> flags;
    std::map<vmk::u32, vmk::u16> words;
    std::map<std::pair<vmk::u32, vmk::u32>, vmk::u32> records;
    std::map<vmk::u32, vmk::u32> named;
    std::vector<std::pair<vmk::u32, vmk::u32>> listed;
    std::map<std::pair<std::string, std::string>, vmk::s32> pairs;
    std::map<std::pair<vmk::u32, vmk::u32>, vmk::u32> levels;
    std::vector<std::pair<vmk::u32, vmk::u32>> level_sets;
    std::vector<set_call> sets;
    std::vector<vmk::u32> achievements;
    std::map<vmk::u32, std::string> stage_names;
    std::map<std::pair<vmk::u32, vmk::u32>, vmk::u32> track_levels;
    std::map<vmk::u32, vmk::s32> points;
};

class fake_sound final : public snd::service {
public:
    void se_play(vmk::u32 cue) override { cues.push_back(cue); }
    std::vector<vmk::u32> cues;
};

class fake_text_db final : public db::service {
public:
    const char* lookup_text(vmk::u32 selector, const char* key, const char* fallback) override {
        calls.push_back({selector, key != nullptr ? key : "(null)"});
        return fallback;
    }
    std::vector<std::pair<vmk::u32, std::string>> calls;
};

// TableTest with the story, sound and text-database fakes installed.
class StoryTableTest : public TableTest {
protected:
    void SetUp() override {
        TableTest::SetUp();
        previous_story_ = seq::install_seam(&story);
        previous_sound_ = snd::install_seam(&sound);
        previous_db_ = db::install_seam(&text_db);
    }
    void TearDown() override {
        db::install_seam(previous_db_);
        snd::install_seam(previous_sound_);
        seq::install_seam(previous_story_);
        TableTest::TearDown();
    }

    fake_story story;
    fake_sound sound;
    fake_text_db text_db;

private:
    seq::service* previous_story_ = nullptr;
    snd::service* previous_sound_ = nullptr;
    db::service* previous_db_ = nullptr;
};

}  // namespace csvtest
