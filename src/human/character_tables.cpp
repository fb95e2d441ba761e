#include "src/human/character_tables.h"

#include <cstring>

#include "src/core/startup_globals.h"
#include "src/string_tbl/bound_strings.h"

namespace human {

constinit const HashedName kFacialBoneNames[k_facial_bones] = {
    HashedName{"_BROW"},         HashedName{"_EYEBROW_R"},   HashedName{"_EYEBROW_R2"},
    HashedName{"_TEMPLE_R"},     HashedName{"_EYEBROW_L"},   HashedName{"_EYEBROW_L2"},
    HashedName{"_TEMPLE_L"},     HashedName{"_EYELID_R"},    HashedName{"_EYELID_L"},
    HashedName{"_EYE_R"},        HashedName{"_EYE_L"},       HashedName{"_EYELID_UND_R"},
    HashedName{"_EYELID_UND_L"}, HashedName{"_EYE_SIDE_R"},  HashedName{"_EYE_SIDE_L"},
    HashedName{"_NOSE_SIDE_R"},  HashedName{"_NOSE_SIDE_L"}, HashedName{"_NOSTRIL_R"},
    HashedName{"_NOSTRIL_L"},    HashedName{"_CHEEK_R"},     HashedName{"_CHEEK_L"},
    HashedName{"_CHEEK2_R"},     HashedName{"_CHEEK2_L"},    HashedName{"_LIP_TOP_R"},
    HashedName{"_LIP_TOP_C"},    HashedName{"_LIP_TOP_L"},   HashedName{"_LIP_SIDE_R"},
    HashedName{"_LIP_SIDE_L"},   HashedName{"_JAW"},         HashedName{"_CHIN"},
    HashedName{"_LIP_BTM_R"},    HashedName{"_LIP_BTM_C"},   HashedName{"_LIP_BTM_L"},
    HashedName{"_LIP_BTM"},      HashedName{"_LIP_TOP"},
};

constinit const HashedName kCheerMotionSets[k_cheer_sets] = {
    HashedName{"SetF_nml_cheer_sitchr_hakusyu"}, HashedName{"SetF_nml_cheer_sitchr_kobusi"},
    HashedName{"SetF_nml_cheer_sitchr_voice"},   HashedName{"SetF_nml_cheer_stand_hakusyu"},
    HashedName{"SetF_nml_cheer_stand_jump_01"},  HashedName{"SetF_nml_cheer_stand_jump_02"},
    HashedName{"SetF_nml_cheer_stand_jump_03"},  HashedName{"SetF_nml_cheer_stand_jump_04"},
    HashedName{"SetF_nml_cheer_stand_look"},     HashedName{"SetF_nml_cheer_stand_look01"},
    HashedName{"SetF_nml_cheer_stand_look02"},   HashedName{"SetF_nml_cheer_stand_rhythm"},
    HashedName{"SetF_nml_cheer_stand_syame01"},  HashedName{"SetF_nml_cheer_stand_syame02"},
    HashedName{"SetF_nml_cheer_stand_talk_r"},   HashedName{"SetF_nml_cheer_stand_voice"},
    HashedName{"SetF_nml_cheer_stand_yaji"},     HashedName{"SetM_nml_cheer_sitchr_hakusyu"},
    HashedName{"SetM_nml_cheer_sitchr_kobusi"},  HashedName{"SetM_nml_cheer_sitchr_ryote"},
    HashedName{"SetM_nml_cheer_stand_clap"},     HashedName{"SetM_nml_cheer_stand_hakusyu1"},
    HashedName{"SetM_nml_cheer_stand_hakusyu2"}, HashedName{"SetM_nml_cheer_stand_jump"},
    HashedName{"SetM_nml_cheer_stand_kobusi1"},  HashedName{"SetM_nml_cheer_stand_kobusi2"},
    HashedName{"SetM_nml_cheer_stand_kobusi3"},  HashedName{"SetM_nml_cheer_stand_kuchibue"},
    HashedName{"SetM_nml_cheer_stand_look"},     HashedName{"SetM_nml_cheer_stand_look01"},
    HashedName{"SetM_nml_cheer_stand_look02"},   HashedName{"SetM_nml_cheer_stand_ryote"},
    HashedName{"SetM_nml_cheer_stand_syame01"},  HashedName{"SetM_nml_cheer_stand_syame02"},
    HashedName{"SetM_nml_cheer_stand_talk_r"},   HashedName{"SetM_nml_cheer_stand_yaji"},
};

constinit const HashedName kSeatedCheerMotionSets[k_seated_cheer_sets] = {
    HashedName{"SetF_nml_cheer_sitchr_hakusyu"}, HashedName{"SetF_nml_cheer_sitchr_kobusi"},
    HashedName{"SetF_nml_cheer_sitchr_voice"},   HashedName{"SetM_nml_cheer_sitchr_hakusyu"},
    HashedName{"SetM_nml_cheer_sitchr_kobusi"},  HashedName{"SetM_nml_cheer_sitchr_ryote"},
};

name_list crowd_cheer_sets(vmk::s32 mode) {
    return mode == 1 ? name_list{kSeatedCheerMotionSets, k_seated_cheer_sets}
                     : name_list{kCheerMotionSets, k_cheer_sets};
}

bool has_liquid_effect(const prop_param_key& key) {
    for (const prop_param_key& k : kLiquidDrinkProps) {
        if (k == key) {
            return true;
        }
    }
    return false;
}

constinit const chara_number_row kCharaNumbers[5] = {
    {string_tbl::builtin_text(string_tbl::k_text_latin_name_0), 0},
    {string_tbl::builtin_text(
         static_cast<string_tbl::text_id>(string_tbl::k_text_latin_name_0 + 1)),
     1},
    {string_tbl::builtin_text(
         static_cast<string_tbl::text_id>(string_tbl::k_text_latin_name_0 + 2)),
     2},
    {string_tbl::builtin_text(
         static_cast<string_tbl::text_id>(string_tbl::k_text_latin_name_0 + 3)),
     3},
    {string_tbl::builtin_text(string_tbl::k_text_latin_name_4), 4},
};

vmk::u64 chara_number_from_text(const char* text) {
    if (text != nullptr) {
        for (const chara_number_row& row : kCharaNumbers) {
            if (std::strcmp(row.name, text) == 0) {
                return row.number;
            }
        }
    }
    return 0;
}

constinit human_list g_human_list;
constinit entity_name_table g_entity_names;
constinit vmk::critical_section g_motion_resource_lock;
constinit core::list_head_a g_character_lists[3];

namespace {
const bool g_registered = [] {
    bool ok = core::register_teardown(g_human_list);
    ok = core::register_teardown(g_entity_names) && ok;
    ok = core::register_lock(g_motion_resource_lock) && ok;
    ok = core::register_teardown(g_character_lists) && ok;
    return ok;
}();
}  // namespace

}  // namespace human
