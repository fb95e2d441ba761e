#include "src/sound/voice_ids.h"

#include "src/sequence/sequence_service.h"
#include "src/sound/sound_def.h"

namespace snd {

namespace {

constexpr const char* k_names[k_voice_sheets] = {
    "step_walk",
    "step_run",
    "step_down",
    "step_bullet",
    "step_dancer",
    "step_common",
    "haichi",
    "battle_se",
    "btl_voice",
    "btl_help",
    "btl_loser",
    "btl_enc",
    "adv_common_voice",
    "stage",
    "gaya",
    "stalker",
    "snowmobile_voice",
    "talk",
    "enc01_revile",
    "enc02_dec",
    "fighter",
    "chaser",
    "navi",
    "reaction",
    "enc10_loser",
    "sidest_taxi_race_p_engine",
    "sidest_taxi_race_e_engine",
    "sidest_yukiyama_yuki",
    "btlgaya",
    "adv_player",
    "vehicle_car",
    "enc00_call",
    "bullet_hit",
    "weakpoint_hit",
    "btllong_enc",
    "enc03_lost",
    "tsukkomi_voice",
    "hockey_voice",
    "snapbooth_voice",
    "taiko_voice",
    "arena",
    "eat",
    "ramen_voice",
    "dancer",
    "taxi_city",
    "taxi_racer",
    "baseball",
    "minig_golf_training_voice",
    "taxi_talker",
    "taxi_walker",
    "signal",
    "gohoubi_billiard",
    "gohoubi_darts",
    "roulette_voice",
    "scene",
    "step_sp",
    "slip",
    "champagne",
    "vehicle_train",
    "vehicle_bus",
    "vehicle",
    "c3_670",
    "sidest_yukiyama",
    "food",
    "step",
};

}  // namespace

const char* voice_sheet_name(int sheet) {
    return sheet >= 0 && sheet < k_voice_sheets ? k_names[sheet] : nullptr;
}

vmk::s32 voice_sheet_bank(int sheet) {
    const char* name = voice_sheet_name(sheet);
    return name != nullptr ? sound_def().row_find(name) : -1;
}

vmk::s32 voice_city_kind() {
    const vmk::s32 stage = seq::seam().stage_id();
    return stage >= 0 && stage <= 4 ? 157 + stage : k_voice_kind_none;
}

}  // namespace snd
