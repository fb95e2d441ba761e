// Shared pieces of the sound data tests: a story layer and situation inputs
// the test controls, and the run's sound definition table made from a
// fixture (installed as the run's table while the object lives).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "src/sequence/sequence_service.h"
#include "src/sound/situation_inputs.h"
#include "src/sound/sound_def.h"
#include "tests/src/file/column_table_support.h"
#include "tools/fixtures/sound_def_writer.h"

namespace sndtest {

using csvtest::block;

class fake_story final : public seq::service {
public:
    bool sequence_manager_exists() override { return true; }
    vmk::s32 sequence_type() override { return type; }
    vmk::s32 sequence_type_attr(vmk::s32 t, vmk::s32 attr) override {
        const auto it = attrs.find({t, attr});
        return it == attrs.end() ? 0 : it->second;
    }
    bool is_adventure() override { return category == 0; }
    bool is_battle() override { return category == 1; }
    bool is_event() override { return category == 2; }
    bool is_minigame() override { return category == 4; }
    vmk::s32 stage_id() override { return stage; }
    vmk::s32 get_chara() override { return chara; }
    const char* get_player_model(vmk::s32) override {
        return model.empty() ? nullptr : model.c_str();
    }
    const char* GetStageName(vmk::u32 id) override {
        const auto it = stage_names.find(id);
        return it == stage_names.end() ? nullptr : it->second.c_str();
    }
    vmk::u32 IsFlag(vmk::u32 group, vmk::u32 bit, vmk::u32 wanted) override {
        const auto it = flags.find({group, bit});
        const bool set = it != flags.end() && it->second;
        return set == ((wanted & 1u) != 0) ? 1u : 0u;
    }

    vmk::s32 type = 300;
    vmk::s32 category = 0;
    vmk::s32 stage = 3;
    vmk::s32 chara = 0;
    std::string model;
    std::map<std::pair<vmk::s32, vmk::s32>, vmk::s32> attrs;
    std::map<vmk::u32, std::string> stage_names;
    std::map<std::pair<vmk::u32, vmk::u32>, bool> flags;
};

class fake_inputs final : public snd::situation_inputs {
public:
    vmk::s32 time_word() override { return word; }
    vmk::s32 time_of_day() override { return time; }
    vmk::s32 area_kind_counter() override { return area; }
    vmk::s32 stage_counter() override { return counter; }
    vmk::s32 situation_level() override { return level; }
    bool bgm_overridden() override { return overridden; }
    vmk::s32 drive_camera_flag() override { return drive; }
    vmk::s32 place_action_flag() override { return place; }
    vmk::s32 arena_state() override { return arena; }
    vmk::s32 player_outside_area() override { return outside; }
    vmk::s32 tournament_state() override { return tournament; }
    vmk::s32 road_flags() override { return road; }
    vmk::s32 voice_kind_find(const char* name) override {
        const auto it = kinds.find(name);
        return it == kinds.end() ? 0x7fffffff : it->second;
    }

    vmk::s32 word = 0, time = 1, area = 1, counter = 0, level = 6;
    bool overridden = false;
    vmk::s32 drive = snd::k_not_live, place = snd::k_not_live, arena = snd::k_not_live,
             outside = snd::k_not_live, tournament = snd::k_not_live, road = snd::k_not_live;
    std::map<std::string, vmk::s32> kinds;
};

// The run's table, made from `content` and installed while this lives.
class run_table {
public:
    explicit run_table(const fixtures::sound_def::content& content,
                       fixtures::byte_order order = fixtures::byte_order::little)
        : image_(fixtures::sound_def::build(content, order)),
          file_(std::make_unique<snd::CFileSoundDef>("data/sound/sound_def.bin")) {
        parsed_ = file_->Parse(image_.get(), image_.size);
        previous_ = snd::g_sound_def;
        snd::g_sound_def = file_.get();
    }
    ~run_table() { snd::g_sound_def = previous_; }
    run_table(const run_table&) = delete;
    run_table& operator=(const run_table&) = delete;

    bool parsed() const { return parsed_; }
    snd::CFileSoundDef& file() { return *file_; }

private:
    block image_;
    std::unique_ptr<snd::CFileSoundDef> file_;
    snd::CFileSoundDef* previous_ = nullptr;
    bool parsed_ = false;
};

// Installs the fake story layer and situation inputs while it lives.
class installed_fakes {
public:
    installed_fakes() {
        previous_story_ = seq::install_seam(&story);
        previous_inputs_ = snd::install_situation_inputs(&inputs);
    }
    ~installed_fakes() {
        seq::install_seam(previous_story_);
        snd::install_situation_inputs(previous_inputs_);
    }
    installed_fakes(const installed_fakes&) = delete;
    installed_fakes& operator=(const installed_fakes&) = delete;

    fake_story story;
    fake_inputs inputs;

private:
    seq::service* previous_story_ = nullptr;
    snd::situation_inputs* previous_inputs_ = nullptr;
};

}  // namespace sndtest
