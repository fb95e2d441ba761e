#include "src/file/file_archive_tex.h"

#include <cstring>
#include <new>

#include "engine/core/allocator.h"
#include "engine/core/hashed_name.h"
#include "engine/core/system.h"
#include "engine/file/archive.h"
#include "engine/file/archive_mount.h"
#include "engine/file/file_request.h"
#include "engine/file/path.h"
#include "engine/gs/gs_service.h"
#include "src/file/file_manager.h"
#include "src/file/file_texture_simple.h"
#include "src/memory/alloc.h"

using vmk::s32;
using vmk::u32;
using vmk::u8;

namespace {

constexpr u32 k_line_record = 64;
constexpr u32 k_texture_alignment = 16;
constexpr u32 k_group_shift = 28;

vmk::isl_allocator* graphics_allocator() {
    vmk::isl_allocator* a = vmk::gs_seam().allocator();
    return a != nullptr ? a : vmk::context().default_allocator;
}

// The loaded texture of the path's file stem in `group`, reference taken; -1
// when there is none.
s32 find_by_stem(const char* path, s32 group, vmk::HashedName* key) {
    vmk::HashedName::FromPathStem(key, path);
    const u32 found = vmk::gs_texture_find_by_key(*key, static_cast<u32>(group) << k_group_shift);
    return found != 0 ? static_cast<s32>(found - 1) : -1;
}

}  // namespace

void* archive_entry_read(vmk::csl_archive& a, u32 index, u32* bytes) {
    *bytes = 0;
    const vmk::u64 size = a.file_size(index);
    if (size == 0 || size > 0xFFFFFFFFu) {
        return nullptr;
    }
    void* block =
        graphics_allocator()->allocate(static_cast<std::size_t>(size), k_texture_alignment);
    if (block != nullptr && a.extract(index, block, size) != size) {
        archive_entry_free(block);
        return nullptr;
    }
    if (block != nullptr) {
        *bytes = static_cast<u32>(size);
    }
    return block;
}

void archive_entry_free(void* block) {
    if (block != nullptr) {
        graphics_allocator()->free(block);
    }
}

void archive_textures_build(void* image, u32 size, const char* archive_name, s32 group,
                            u32 request_handle, vmk::grow_array<s32>& out, archive_entry_hook other,
                            void* user) {
    if (image == nullptr || size == 0) {
        return;
    }
    vmk::handle archive = 0;
    vmk::archive_mount_memory(&archive, archive_name, image, size,
                              vmk::k_archive_mount_memory | vmk::k_archive_mount_no_mount);
    if (archive == 0) {
        return;
    }
    vmk::csl_archive* a = vmk::archive_add_ref(archive);
    if (a != nullptr) {
        const u32 count = a->file_count(0);
        for (u32 i = 0; i < count; ++i) {
            char member[vmk::k_path_max];
            char extension[vmk::k_path_max];
            a->file_name(0, i, member, sizeof member);
            vmk::path_part(extension, sizeof extension, member,
                           vmk::k_path_part_extension | vmk::k_path_part_lower);
            if (std::strcmp(extension, "dds") != 0) {
                if (other != nullptr) {
                    other(user, *a, a->file_index(0, i), member);
                }
            } else {
                vmk::HashedName key;
                s32 texture = find_by_stem(member, group, &key);
                if (texture < 0) {
                    u32 bytes = 0;
                    if (void* block = archive_entry_read(*a, a->file_index(0, i), &bytes)) {
                        // The name as the key keeps it: at most 30 bytes.
                        char name[vmk::HashedName::k_name_bytes + 1] = {};
                        std::memcpy(name, key.name, vmk::HashedName::k_name_bytes);
                        texture = vmk::gs_load_texture_memory(block, bytes, name, -1, group);
                        archive_entry_free(block);
                    }
                }
                if (texture >= 0 && out.push_back(texture) == vmk::k_grow_array_full) {
                    vmk::gs_release_texture(texture);
                }
            }
            if (vmk::file_is_cancelled(request_handle) != 0) {
                break;
            }
        }
        a->release();
    }
    vmk::archive_destroy(archive);
}

s32 archive_texture_of_member(const char* member, s32 group) {
    vmk::HashedName key;
    const s32 found = find_by_stem(member, group, &key);
    if (found >= 0) {
        return found;
    }
    CFileManager* manager = CFileManager::Get();
    if (manager == nullptr) {
        return -1;
    }
    u32 bytes = 0;
    void* block = manager->ReadFileSync(member, k_heap_readbuf, 0, false, nullptr, FILE_WHOLE_FILE,
                                        &bytes, true);
    if (block == nullptr) {
        return -1;
    }
    const s32 texture = archive_texture_from_image(block, bytes, member, group);
    mem_free(block);
    return texture;
}

s32 archive_texture_from_image(const void* image, u32 bytes, const char* name, s32 group) {
    if (image == nullptr || bytes == 0) {
        return -1;
    }
    const u32 saved = mem_get_area_align(k_heap_instance, 0);
    mem_set_area_align(k_texture_alignment, k_heap_instance, 0);
    s32 texture = -1;
    {
        mem_heap_scope selection(k_heap_instance);
        texture = vmk::gs_load_texture_memory(image, bytes, name, -1, group);
    }
    mem_set_area_align(saved, k_heap_instance, 0);
    return texture;
}

// ---- CFileArchiveTex ----

CFileArchiveTex::CFileArchiveTex(const char* file_path, int heap_id, s32 group,
                                 const char* given_folder, int file_mode, int sync, u8 stream_flag,
                                 u8 walk_flag, void* buffer, u32 buffer_size)
    : CFileParEx(file_path, heap_id, given_folder, file_mode, sync, stream_flag, walk_flag, buffer,
                 buffer_size),
      texture_group(group),
      built_textures(graphics_allocator()) {}

CFileArchiveTex::~CFileArchiveTex() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    for (MemberTexture* r = member_head; r != nullptr;) {
        MemberTexture* next = r->next;
        // A record with a texture file shares the file's texture: deleting the
        // file drops that one reference.
        if (r->file != nullptr) {
            delete r->file;
        } else {
            vmk::gs_release_texture(r->texture);
        }
        r->~MemberTexture();
        mem_free(r);
        r = next;
    }
    member_head = member_tail = nullptr;
    for (s32 texture : built_textures) {
        vmk::gs_release_texture(texture);
    }
    built_textures.reset();
}

CFileArchiveTex* CFileArchiveTex::Create(const char* file_path, int heap_id, s32 group,
                                         const char* given_folder, int file_mode, int sync,
                                         u8 stream_flag, u8 walk_flag, void* buffer,
                                         u32 buffer_size) {
    return new (std::nothrow) CFileArchiveTex(file_path, heap_id, group, given_folder, file_mode,
                                              sync, stream_flag, walk_flag, buffer, buffer_size);
}

void CFileArchiveTex::OnMember(const char* member) {
    if (member == nullptr) {
        if (stream == 0) {
            // Every texture has its own copy now.
            if (!HasFlag(FILE_FOREIGN_BUFFER)) {
                mem_free(data);
            }
            data = nullptr;
        }
        if (CFileManager* manager = CFileManager::Get()) {
            manager->EndPass();
        }
        return;
    }
    mem_heap_scope selection(k_heap_instance);
    void* memory =
        mem_alloc_aligned(sizeof(MemberTexture), 16, FILE_ARCHIVE_TEX_TAG, k_line_record);
    if (memory == nullptr) {
        return;
    }
    auto* record = new (memory) MemberTexture();
    if (stream != 0) {
        // The member's path below the data root, as the data files take it.
        const std::size_t root = relative_path != nullptr ? relative_path - path : 0;
        if (relative_path != nullptr && std::strlen(member) > root) {
            record->file =
                new (std::nothrow) CFileTextureSimple(member + root, heap, texture_group, 1, 0);
            if (record->file != nullptr) {
                record->file->Wait();
                record->texture = record->file->texture;
            }
        }
    } else {
        record->texture = archive_texture_of_member(member, texture_group);
    }
    if (member_tail != nullptr) {
        member_tail->next = record;
    } else {
        member_head = record;
    }
    member_tail = record;
}

void CFileArchiveTex::CreateResources(u32 request_handle) {
    if (stream != 0 || data == nullptr || GetStatus() != FILE_STATUS_OK) {
        return;
    }
    archive_textures_build(data, size, "tex_arc/", texture_group, request_handle, built_textures);
}

u32 CFileArchiveTex::MemberCount() const {
    u32 n = 0;
    for (const MemberTexture* r = member_head; r != nullptr; r = r->next) {
        ++n;
    }
    return n;
}
