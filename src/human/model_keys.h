// Model keys of the characters: the playable characters' models, the hostess
// body, costume and hair models, and the hostess profiles with their choices.
// The key tables are constant; the profiles live in static storage from load
// to exit and change at run time (hostess code, main thread).
#pragma once

#include "engine/core/hashed_name.h"
#include "engine/core/types.h"

namespace human {

using vmk::HashedName;

inline constexpr vmk::u32 k_player_models = 5;
inline constexpr vmk::u32 k_hostess_bodies = 7;
// Numbers 0-23: the listed names run to 24 (bare 4, hold 8, mini 6, then six more).
inline constexpr vmk::u32 k_hostess_costumes = 24;
inline constexpr vmk::u32 k_hostess_hairs = 16;
inline constexpr vmk::u32 k_hostess_profiles = 8;
inline constexpr vmk::u8 k_no_costume = 0xff;

extern const HashedName kPlayerModelKeys[k_player_models];
extern const HashedName kHostessBodyModels[k_hostess_bodies];
extern const HashedName kHostessCostumeModels[k_hostess_costumes];
extern const HashedName kHostessHairModels[k_hostess_hairs];  // 0: the empty key

// The model of playable character `n`, re-keyed from the table key's name
// bytes; the empty key for a number outside 0-4.
HashedName player_model_key(vmk::u32 n);

}  // namespace human

// A hostess's profile: her own model key, part keys the hostess code fills,
// and her hair and costume choices (hair 0: none; costume 0xFF: her own body).
class HostessProfile {
public:
    static constexpr vmk::u32 k_parts = 10;

    constexpr HostessProfile(vmk::u32 number_, const vmk::HashedName& model_,
                             const vmk::HashedName (&parts_)[k_parts])
        : number(number_), model(model_) {
        for (vmk::u32 i = 0; i < k_parts; ++i) {
            parts[i] = parts_[i];
        }
    }
    virtual ~HostessProfile() = default;

    // The hair model: the hair table's row for profiles 0-6 with a hair
    // chosen; null otherwise (also for a hair number past the table).
    const vmk::HashedName* HairModel() const;
    // The body model: none for profile 7; the own body without a costume,
    // else the costume's model (null for a costume number past the table).
    const vmk::HashedName* BodyModel() const;

    vmk::u32 number = 0;
    vmk::HashedName model;
    vmk::HashedName parts[k_parts];
    vmk::HashedName further;
    vmk::u8 hair = 0;
    vmk::u8 value_a = 0;
    vmk::u8 costume = human::k_no_costume;
    vmk::u8 value_b = 0;
    vmk::u64 word_a = 0;
    vmk::u16 half_a = 0;
    vmk::u16 half_b = 0;
    vmk::u32 word_b = 0;
    vmk::u64 word_c = 0;
};

extern constinit HostessProfile g_hostess_profiles[human::k_hostess_profiles];
