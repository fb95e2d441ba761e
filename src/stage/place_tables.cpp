#include "src/stage/place_tables.h"

#include "src/string_tbl/bound_strings.h"

namespace stage {

namespace {
constexpr const char* const* binder(vmk::u32 place) {
    return &string_tbl::g_bound_text.at[string_tbl::k_text_place_0 + place];
}
}  // namespace

// Binders: 0 "ワークスヴェロ" (rows 0, 1, 7, 20), then one per other row in order.
constinit const PlaceNameRow kPlaceNameTable[k_place_names] = {
    {vmk::HashedName{"st_pellid_cusbuki"}, binder(0)},
    {vmk::HashedName{"st_fukuoka_bukiya"}, binder(0)},
    {vmk::HashedName{"st_fukuoka_annai"}, binder(1)},
    {vmk::HashedName{"st_fukuoka_omiyage"}, binder(2)},
    {vmk::HashedName{"st_sapporo_annai"}, binder(3)},
    {vmk::HashedName{"st_sapporo_omiyage"}, binder(4)},
    {vmk::HashedName{"st_nagoya_annaijo"}, binder(5)},
    {vmk::HashedName{"st_nagoya_bukiya"}, binder(0)},
    {vmk::HashedName{"st_nagoya_omiyage"}, binder(6)},
    {vmk::HashedName{"st_nagoya_banya"}, binder(7)},
    {vmk::HashedName{"st_pellid_annai"}, binder(8)},
    {vmk::HashedName{"st_pellid_zakkyo"}, binder(9)},
    {vmk::HashedName{"st_fukuoka_e_n_yatai"}, binder(10)},
    {vmk::HashedName{"st_pellid_no3park"}, binder(11)},
    {vmk::HashedName{"st_pellid_boutique"}, binder(12)},
    {vmk::HashedName{"st_pellid_orbina"}, binder(13)},
    {vmk::HashedName{"st_osaka_tako"}, binder(14)},
    {vmk::HashedName{"st_osaka_miyage"}, binder(15)},
    {vmk::HashedName{"st_osaka_fuzoku"}, binder(16)},
    {vmk::HashedName{"st_pellid_hills"}, binder(17)},
    {vmk::HashedName{"st_sapporo_bukiya"}, binder(0)},
};

constinit const PlaceEntranceRow kPlaceEntranceTable[k_place_entrances] = {
    {vmk::HashedName{"st_pellid_bar"}, 3.0f},       {vmk::HashedName{"st_pellid_sushi"}, 1.0f},
    {vmk::HashedName{"st_pellid_brand"}, 1.0f},     {vmk::HashedName{"st_pellid_shichiya"}, 1.0f},
    {vmk::HashedName{"st_pellid_snack"}, 3.0f},     {vmk::HashedName{"st_pellid_massage"}, 1.0f},
    {vmk::HashedName{"st_pellid_cusbuki"}, 3.0f},   {vmk::HashedName{"st_pellid_boutique"}, 2.0f},
    {vmk::HashedName{"st_pellid_billiards"}, 2.0f},
};

const char* place_name(const vmk::HashedName& key) {
    for (const PlaceNameRow& row : kPlaceNameTable) {
        if (row.key == key) {
            return *row.name;
        }
    }
    return nullptr;
}

bool place_entrance_scale(const vmk::HashedName& key, float* scale) {
    for (const PlaceEntranceRow& row : kPlaceEntranceTable) {
        if (row.key == key) {
            if (scale != nullptr) {
                *scale = row.scale;
            }
            return true;
        }
    }
    return false;
}

}  // namespace stage
