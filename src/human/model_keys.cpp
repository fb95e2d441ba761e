#include "src/human/model_keys.h"

namespace human {

constinit const HashedName kPlayerModelKeys[k_player_models] = {
    HashedName{"c_cm_torva"}, HashedName{"c_cm_dellmor"}, HashedName{"c_cm_borquen"},
    HashedName{"c_cm_vaskot"}, HashedName{"c_cw_melisu"}};

constinit const HashedName kHostessBodyModels[k_hostess_bodies] = {
    HashedName{"c_bt_rellan"}, HashedName{"c_bt_toskie"}, HashedName{"c_bt_vimmet"},
    HashedName{"c_bt_korune"}, HashedName{"c_bt_seflar"}, HashedName{"c_bt_dorvik"},
    HashedName{"c_bt_kaelit"}};

constinit const HashedName kHostessCostumeModels[k_hostess_costumes] = {
    HashedName{"c_bt_cd_bare_01"}, HashedName{"c_bt_cd_bare_02"}, HashedName{"c_bt_cd_bare_03"},
    HashedName{"c_bt_cd_bare_04"}, HashedName{"c_bt_cd_hold_01"}, HashedName{"c_bt_cd_hold_02"},
    HashedName{"c_bt_cd_hold_03"}, HashedName{"c_bt_cd_hold_04"}, HashedName{"c_bt_cd_hold_05"},
    HashedName{"c_bt_cd_hold_06"}, HashedName{"c_bt_cd_hold_07"}, HashedName{"c_bt_cd_hold_08"},
    HashedName{"c_bt_cd_mini_01"}, HashedName{"c_bt_cd_mini_02"}, HashedName{"c_bt_cd_mini_03"},
    HashedName{"c_bt_cd_mini_04"}, HashedName{"c_bt_cd_mini_05"}, HashedName{"c_bt_cd_mini_06"},
    HashedName{"c_bt_cd_suit_01"}, HashedName{"c_bt_cd_suit_02"}, HashedName{"c_bt_cd_china"},
    HashedName{"c_bt_cd_maid"},    HashedName{"c_bt_cd_blazer"},  HashedName{"c_bt_cd_china_mini"}};

constinit const HashedName kHostessHairModels[k_hostess_hairs] = {HashedName{""},
                                                                  HashedName{"c_ft_ch_halfup_01"},
                                                                  HashedName{"c_ft_ch_pony_01"},
                                                                  HashedName{"c_ft_ch_2tail_01"},
                                                                  HashedName{"c_ft_ch_up_01"},
                                                                  HashedName{"c_ft_ch_up_02"},
                                                                  HashedName{"c_ft_ch_short_01"},
                                                                  HashedName{"c_ft_ch_long_01"},
                                                                  HashedName{"c_ft_ch_long_02"},
                                                                  HashedName{"c_ft_ch_long_03"},
                                                                  HashedName{"c_ft_ch_long_04"},
                                                                  HashedName{"c_ft_ch_long_05"},
                                                                  HashedName{"c_ft_ch_long_06"},
                                                                  HashedName{"c_ft_ch_long_07"},
                                                                  HashedName{"c_ft_ch_midium_01"},
                                                                  HashedName{"c_ft_ch_midium_02"}};

HashedName player_model_key(vmk::u32 n) {
    if (n >= k_player_models) {
        return HashedName{};
    }
    // The stored name, terminated even when it fills all 30 bytes.
    char name[HashedName::k_name_bytes + 1] = {};
    for (vmk::u32 i = 0; i < HashedName::k_name_bytes; ++i) {
        name[i] = static_cast<char>(kPlayerModelKeys[n].name[i]);
    }
    return HashedName{name};
}

}  // namespace human

namespace {
constexpr vmk::HashedName k_empty_parts[HostessProfile::k_parts] = {};
}  // namespace

// Profiles 0-6 have their own models; profile 7 has the empty key.
constinit HostessProfile g_hostess_profiles[human::k_hostess_profiles] = {
    {0, vmk::HashedName{"c_ft_rellan"}, k_empty_parts},
    {1, vmk::HashedName{"c_ft_toskie"}, k_empty_parts},
    {2, vmk::HashedName{"c_ft_vimmet"}, k_empty_parts},
    {3, vmk::HashedName{"c_ft_korune"}, k_empty_parts},
    {4, vmk::HashedName{"c_ft_seflar"}, k_empty_parts},
    {5, vmk::HashedName{"c_ft_dorvik"}, k_empty_parts},
    {6, vmk::HashedName{"c_ft_kaelit"}, k_empty_parts},
    {7, vmk::HashedName{}, k_empty_parts},
};

const vmk::HashedName* HostessProfile::HairModel() const {
    if (number >= human::k_hostess_bodies || hair == 0 || hair >= human::k_hostess_hairs) {
        return nullptr;
    }
    return &human::kHostessHairModels[hair];
}

const vmk::HashedName* HostessProfile::BodyModel() const {
    if (number >= human::k_hostess_bodies) {
        return nullptr;
    }
    if (costume == human::k_no_costume) {
        return &human::kHostessBodyModels[number];
    }
    return costume < human::k_hostess_costumes ? &human::kHostessCostumeModels[costume] : nullptr;
}
