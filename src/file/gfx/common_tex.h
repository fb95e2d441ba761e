// The common texture archive of the adventure-mode human parts
// ("data/chara/adv/common.par"): a texture archive (every member becomes a
// texture, held until the archive goes) that also learns, from the member
// names, how many numbered variants each texture name has, and adds the size
// of every texture it loads to the meshes' count of texture bytes.
//
// Variants: a file stem of more than 3 characters ending in '_' and two
// decimal digits is variant NN of the name before the '_'; any other stem is
// variant 0 of itself (so "_01" and "a_1" are names of their own). Each name
// keeps three counts, one per range of numbers (00-19, 20-49, 50-99): one
// more than the highest number seen in the range, counted from the range's
// start (05 gives 6, 23 gives 4, 52 gives 3). At most 256 names are recorded;
// the textures of later names still load. A name not recorded has three
// counts of 0.
//
// Texture bytes: each member adds the device size of the texture it made
// (0 when none was made); destruction takes off exactly what was added.
//
// Threads: construction, the walk, the look-ups and destruction on the main
// thread.
#pragma once

#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "src/file/file_archive_tex.h"
#include "src/memory/alloc.h"

inline constexpr vmk::u32 k_common_tex_variants = 256;
// The texture group of the common textures.
inline constexpr vmk::s32 k_common_tex_group = 4;
inline constexpr const char* k_common_tex_path = "data/chara/adv/common.par";

struct common_tex_variant {
    vmk::HashedName name;
    vmk::u8 low = 0;   // numbers 00-19
    vmk::u8 mid = 0;   // numbers 20-49
    vmk::u8 high = 0;  // numbers 50-99
};

// Splits a texture name (`length` characters) into its variant number and
// the length of the name before the suffix: the number, or 0 with the whole
// length when there is no suffix.
vmk::u32 common_tex_split(const char* name, vmk::u32 length, vmk::u32* name_length);

class CFileCommonTexPar : public CFileArchiveTex {
public:
    // Queues the load of the archive (memory mode, walked) with its blocks
    // under heap selection (`heap`, 0, 0).
    explicit CFileCommonTexPar(const char* file_path = k_common_tex_path, int heap = k_heap_chara,
                               vmk::s32 group = k_common_tex_group);
    ~CFileCommonTexPar() override;

    void OnMember(const char* member) override;
    // Records the variant a member path names: false for null, an empty name
    // or a new name past the 256th.
    bool AddVariant(const char* member);
    // The three counts of a texture name (its variant suffix, if any, is cut
    // first); each non-null out-pointer gets 0 when the name is not recorded.
    void GetVariantCounts(const vmk::HashedName& name, vmk::u8* low, vmk::u8* mid,
                          vmk::u8* high) const;

    // Fields (after those of CFileArchiveTex).
    vmk::u32 variant_count = 0;
    common_tex_variant* variants = nullptr;  // k_common_tex_variants
    vmk::u64 texture_bytes = 0;

private:
    common_tex_variant* Find(const vmk::HashedName& key) const;
};
