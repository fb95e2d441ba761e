// Texture archives: a `.par` whose members are texture images, loaded as a
// CFileParEx, whose members become textures of the graphics system, held until
// the object is destroyed.
//
// Two roads. The member walk (walk flag) makes one record per member: in
// stream mode from a CFileTextureSimple of the member (the parse hook waits for
// each); in memory mode from the member read whole inside the hook, or from a
// loaded texture of the same file stem in the same group (its reference is
// taken instead). After a memory-mode walk the archive image is freed (every
// texture has its own copy) and the file manager's serving pass ends early
// once. CreateResources instead opens the loaded image as an archive, without
// mounting it, and makes a texture of every ".dds" file of its root folder
// (the extension compared lower-cased); it does nothing in stream mode or when
// the walk has freed the image, and stops after the member in hand once the
// given request is cancelled.
//
// Texture lookups answer id + 1 or 0; records and lists keep the id.
#pragma once

#include "engine/core/grow_array.h"
#include "engine/core/types.h"
#include "src/file/file_par.h"

class CFileTextureSimple;

inline constexpr const char* FILE_ARCHIVE_TEX_TAG = "src\\file\\file_archive_tex";

namespace vmk {
class csl_archive;
}  // namespace vmk

// Called for each root file of the archive whose extension is not "dds",
// with the open archive, the file's entry index and its name.
using archive_entry_hook = void (*)(void* user, vmk::csl_archive& archive, vmk::u32 index,
                                    const char* member);

// Opens `size` bytes of archive image at `image` as an archive named
// `archive_name`, without mounting it, and appends to `out` a texture for each
// ".dds" file of its root folder, in the archive's order: a loaded texture of
// the file stem in `group` (reference taken), else one made from the member.
// Other files go to `other` when given. Stops after the member in hand once
// `request_handle` is cancelled. Failed members add nothing; a texture past
// what `out` holds is released.
void archive_textures_build(void* image, vmk::u32 size, const char* archive_name, vmk::s32 group,
                            vmk::u32 request_handle, vmk::grow_array<vmk::s32>& out,
                            archive_entry_hook other = nullptr, void* user = nullptr);

// File `index` of an open archive read whole into a new block of the graphics
// allocator (alignment 16): the block and its size in *bytes, or null (an
// empty file, one of 4 GiB or more, no memory, a short read). Free it with
// archive_entry_free.
void* archive_entry_read(vmk::csl_archive& archive, vmk::u32 index, vmk::u32* bytes);
void archive_entry_free(void* block);

// A member texture: the memory mode's lookup of a loaded texture by the
// member's file stem (reference taken), else the member read whole and made
// into a texture under `name`; -1 when neither gives one.
vmk::s32 archive_texture_of_member(const char* member, vmk::s32 group);
// A texture made from `bytes` of image file at `image` under `name` in
// `group`, under heap selection (2, 0, 0) with its blocks aligned to 16: its
// id, or -1 (also for no bytes).
vmk::s32 archive_texture_from_image(const void* image, vmk::u32 bytes, const char* name,
                                    vmk::s32 group);

class CFileArchiveTex : public CFileParEx {
public:
    // A member's texture: its own reference, or the texture of `file`, which
    // holds that reference.
    struct MemberTexture {
        vmk::s32 texture = -1;
        CFileTextureSimple* file = nullptr;
        MemberTexture* next = nullptr;
    };

    CFileArchiveTex(const char* path, int heap, vmk::s32 texture_group, const char* folder,
                    int mode, int sync, vmk::u8 stream, vmk::u8 walk, void* buffer = nullptr,
                    vmk::u32 buffer_size = 0);
    ~CFileArchiveTex() override;

    static CFileArchiveTex* Create(const char* path, int heap, vmk::s32 texture_group,
                                   const char* folder, int mode, int sync, vmk::u8 stream,
                                   vmk::u8 walk, void* buffer, vmk::u32 buffer_size);

    void OnMember(const char* member) override;
    void CreateResources(vmk::u32 request_handle) override;

    vmk::u32 MemberCount() const;

    vmk::s32 texture_group = 0;
    MemberTexture* member_head = nullptr;
    MemberTexture* member_tail = nullptr;
    vmk::grow_array<vmk::s32> built_textures;
};
