// Character archives: one ".par" holding the files of many human parts, laid
// out under the part-kind folders of the character data tree, plus shared
// textures under "/dds/" folders. When the archive has arrived every member
// is classified by its path and handed to the human-mesh registry's part
// entries (made when missing): the part's mesh set takes its files, ".thl"
// texture lists make or reference numbered texture lists, and the shared
// textures stay with the archive.
//
// Classification of a member path:
// - containing "/dds/": a shared texture (even under a kind folder);
// - else the first kind marker found, tested in the order "/adv/", "/auth/",
//   "/wdr/", "/face/", "/tops/", "/btms/", "/hair/", "/accessory/"; the part
//   name is the folder right after the marker, and the member must lie in it
//   (kind folder, part folder, file); anything else (the "old" kind among
//   it) is ignored.
//
// Texture lists (".thl", the name-list format): a 32-byte header (byte 5
// non-zero: big-endian; the record count at +16), then 32-byte records, each
// a name key. A list whose records do not fit its file is refused. The list
// number is the two decimal digits that begin the file name (else the list
// is ignored); list 99 adds its textures to the part's mesh set, others make
// or reference texture list n of the part (16 textures at most).
//
// The archive holds one reference to every part entry (once) and
// texture-list entry (once per list member) it touched; destroying it gives
// them back, deleting entries nobody holds unless the registry defers that.
// Capacities: 128 parts (the members of a 129th part are ignored), 160
// texture-list references, 480 shared textures; the excess is ignored.
//
// Threads: the member walk runs on the thread that serves file requests,
// inside the archive's completion; construction and destruction on that
// thread too.
#pragma once

#include <cstddef>

#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "src/file/file_par.h"

namespace render {
struct human_part_entry;
struct human_texlist_entry;
}  // namespace render

class CHumanMeshSet;

inline constexpr vmk::u32 k_part_kinds = 9;
inline constexpr vmk::u32 k_chara_arc_parts = 128;
inline constexpr vmk::u32 k_chara_arc_texlists = 160;
inline constexpr vmk::u32 k_chara_arc_textures = 480;
inline constexpr vmk::u32 k_name_list_header = 32;
inline constexpr vmk::u32 k_name_list_record = 32;
// Set kind of the plain sets a character archive fills; the texture-list
// entries it makes.
inline constexpr vmk::u32 k_plain_set = 2;
inline constexpr vmk::u32 k_archive_texlist = 2;
// The texture list that adds to the part's own textures.
inline constexpr vmk::s32 k_part_texture_list = 99;

// The folder root of part kind 0-8 ("data/chara/adv/" ...); null past 8.
const char* human_part_folder_root(vmk::u32 kind);

enum class chara_member : vmk::u8 { ignored, shared_texture, part };
// Classifies `path` (null: ignored). For a part member, the kind goes to
// *kind and the part name (cut to `part_size` - 1 characters) to `part_name`.
chara_member chara_classify_member(const char* path, vmk::u32* kind, char* part_name,
                                   std::size_t part_size);
// The number of a texture list's file name (its first two characters as
// decimal digits), -1 when they are not.
vmk::s32 texture_list_number(const char* stem);

// Checks a name list of `size` bytes and swaps a big-endian one in place
// (once: the byte-order flag is cleared). The record count, or -1 when the
// header or the records do not fit the image.
vmk::s32 name_list_fix(void* image, vmk::u32 size);
// Record `i` of a fixed list.
const vmk::HashedName& name_list_record(const void* image, vmk::u32 i);

class CFileCharaArc : public CFileParEx {
public:
    // The blocks are taken under heap selection (`heap`, 0, 0).
    CFileCharaArc(const char* path, int heap);
    // Cancels and waits for a request still running, then gives back every
    // reference.
    ~CFileCharaArc() override;

    void OnMember(const char* member) override;
    void AddPartMember(const char* member, vmk::u32 kind, const vmk::HashedName& key);
    void ApplyMember(const char* member, const vmk::HashedName& key, vmk::u32 kind,
                     CHumanMeshSet* set);

    // Fields, in order (after those of CFileParEx).
    vmk::u32 part_count = 0;
    render::human_part_entry** parts = nullptr;  // 128
    vmk::u32 texlist_count = 0;
    render::human_texlist_entry** texlists = nullptr;  // 160
    vmk::u32 texture_count = 0;
    vmk::s32* textures = nullptr;  // 480
    vmk::u32 current_part = 0;

private:
    void AddSharedTexture(const char* member);
    void ApplyTextureList(const char* member, vmk::s32 number, const vmk::HashedName& key,
                          vmk::u32 kind, CHumanMeshSet* set);
};
