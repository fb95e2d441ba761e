// Name tables and registries of the characters that exist before the entry
// point: facial bones, crowd cheer motion sets, the drink props with a liquid
// effect, the model with a special drawing mode, the playable characters'
// numbers by Latin name, the list of live humans, the entity-name table, the
// motion resource lock and the constant vectors of the model and motion units.
#pragma once

#include "engine/core/hashed_name.h"
#include "engine/core/lock.h"
#include "engine/core/types.h"
#include "engine/core/vec.h"
#include "src/core/unit_objects.h"

namespace human {

using vmk::HashedName;

inline constexpr vmk::u32 k_facial_bones = 35;
extern const HashedName kFacialBoneNames[k_facial_bones];

inline constexpr vmk::u32 k_cheer_sets = 36;
inline constexpr vmk::u32 k_seated_cheer_sets = 6;
extern const HashedName kCheerMotionSets[k_cheer_sets];
extern const HashedName kSeatedCheerMotionSets[k_seated_cheer_sets];

struct name_list {
    const HashedName* names;
    vmk::u32 count;
};
// The crowd's motion sets: the seated list in mode 1, the full list otherwise.
name_list crowd_cheer_sets(vmk::s32 mode);

// A physics-prop parameter key: the name (at most 16 bytes) upper-cased in 16
// zero bytes, each 8-byte half read big-endian.
struct prop_param_key {
    vmk::u64 high = 0;
    vmk::u64 low = 0;
    friend constexpr bool operator==(const prop_param_key&, const prop_param_key&) = default;
};

constexpr prop_param_key make_prop_param_key(const char* name) {
    vmk::u8 bytes[16] = {};
    for (vmk::u32 i = 0; i < 16 && name[i] != '\0'; ++i) {
        const char c = name[i];
        bytes[i] = static_cast<vmk::u8>(c >= 'a' && c <= 'z' ? c - 32 : c);
    }
    prop_param_key key;
    for (vmk::u32 i = 0; i < 8; ++i) {
        key.high = key.high << 8 | bytes[i];
        key.low = key.low << 8 | bytes[8 + i];
    }
    return key;
}

inline constexpr prop_param_key kLiquidDrinkProps[3] = {make_prop_param_key("ACYAM7008"),
                                                        make_prop_param_key("ACOKA0206"),
                                                        make_prop_param_key("ACYAM0021")};
bool has_liquid_effect(const prop_param_key& key);

// The model whose draw object the fighter's state switches give a mode word.
inline constexpr HashedName kSpecialDrawModel{"c_cm_fennor_naked"};
inline constexpr vmk::u32 k_special_draw_mode_on = 0x40000000u;
inline constexpr vmk::u32 k_special_draw_mode_off = 0x80000000u;

// Playable-character numbers by Latin name: copies of the built-in names,
// which binding does not change.
struct chara_number_row {
    const char* name;
    vmk::u64 number;
};
extern const chara_number_row kCharaNumbers[5];
// The number of the first row whose name equals `text` exactly; 0 when none.
vmk::u64 chara_number_from_text(const char* text);

// The list of live humans: each human carries a node linked in by its
// constructor and out by its destructor.
struct human_node {
    human_node* prev = nullptr;
    human_node* next = nullptr;
    void* owner = nullptr;
};
// Unlinking every node (teardown) does not destroy the humans.
struct human_list : core::intrusive_list<human_node, vmk::u32> {
    void link(human_node& node) { push_back(node); }
};
extern constinit human_list g_human_list;

// Interned entity names.
using entity_name_table = core::inline_array<HashedName, 256>;
extern constinit entity_name_table g_entity_names;

// Three lists of the character units (nodes linked by their owners).
extern constinit core::list_head_a g_character_lists[3];

// Taken by the motion resource manager's requests.
extern constinit vmk::critical_section g_motion_resource_lock;

// The default record the character model code hands out.
inline constexpr vmk::vec4 kModelDefaultRecord[9] = {{0, 0.1f, 0, 0}, {}, {}, {},          {},
                                                     {0, 1, 0, 0},    {}, {}, {1, 0, 0, 0}};
inline constexpr vmk::vec4 kModelAxis{0, 0, 1, 0};
inline constexpr vmk::vec4 kModelOffset{0, 0.42f, 0, 0};
// A mirrored pose takes each bone's two vectors from its mirror bone times these.
inline constexpr vmk::vec4 kMirrorSigns[2] = {{-1, 1, 1, 1}, {1, -1, -1, 1}};

}  // namespace human
