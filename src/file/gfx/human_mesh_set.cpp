#include "src/file/gfx/human_mesh_set.h"

#include <cstring>
#include <new>

#include "engine/core/hashed_name.h"
#include "engine/file/archive.h"
#include "engine/file/archive_mount.h"
#include "engine/file/path.h"
#include "engine/gs/gs_model.h"
#include "engine/gs/gs_service.h"
#include "src/file/file_archive_tex.h"
#include "src/file/file_manager.h"
#include "src/file/file_services.h"
#include "src/file/gfx/mesh_model.h"
#include "src/human/human_service.h"
#include "src/memory/alloc.h"
#include "src/memory/alloc_helpers.h"
#include "src/render/render_service.h"

using vmk::s32;
using vmk::u32;
using part_object = human::service::part_object;

namespace {

constexpr const char* k_face_slot_names[k_face_anim_slots] = {
    "00", "01", "02", "03", "04", "10", "05", "06", "07", "08", "09", "20", "21", "22", "23",
    "24", "30", "31", "32", "33", "34", "35", "36", "37", "38", "39", "40", "41", "42", "43",
    "44", "50", "51", "52", "53", "54", "55", "56", "57", "58", "59", "60", "61", "62", "63",
    "64", "65", "66", "67", "68", "69", "70", "71", "72", "73", "74", "75", "76", "77", "78",
    "79", "80", "81", "82", "83", "84", "85", "86", "87", "88", "89", "99"};

void purge_unused() { render::seam().human_purge_unused(); }

// Appends one held reference to a fixed block of texture ids (-1 is none; id
// 0 is a texture like any other); a full block gives the reference back.
bool append_handle(s32* block, u32& count, u32 capacity, s32 texture) {
    if (texture == -1) {
        return false;
    }
    if (block == nullptr || count >= capacity) {
        vmk::gs_release_texture(texture);
        return false;
    }
    block[count++] = texture;
    return true;
}

void release_handles(s32*& block, u32& count) {
    for (u32 i = 0; block != nullptr && i < count; ++i) {
        vmk::gs_release_texture(block[i]);
    }
    mem_free(block);
    block = nullptr;
    count = 0;
}

void release_preloaded(vmk::grow_array<s32>& textures) {
    for (s32 texture : textures) {
        vmk::gs_release_texture(texture);
    }
    textures.reset();
}

// The early pass's model: a loaded one of the entry's name key, else one made
// from the entry; the first one found is kept.
void preload_model(void* user, vmk::csl_archive& archive, u32 index, const char* member) {
    auto* slot = static_cast<vmk::cgs_model_instance**>(user);
    char extension[vmk::k_path_max];
    vmk::path_part(extension, sizeof extension, member,
                   vmk::k_path_part_extension | vmk::k_path_part_lower);
    if (*slot != nullptr || std::strcmp(extension, "gmd") != 0) {
        return;
    }
    vmk::gs_service& gs = vmk::gs_seam();
    vmk::cgs_model_instance* model =
        gs.model_find_by_key(vmk::HashedName::FromPathStem(member), k_part_table_selector);
    if (model == nullptr) {
        u32 bytes = 0;
        void* block = archive_entry_read(archive, index, &bytes);
        if (block == nullptr) {
            return;
        }
        const s32 handle =
            gs.load_model_memory(block, bytes, nullptr, k_part_model_flags, k_part_table);
        archive_entry_free(block);
        // The look-up adds a reference and the release gives it back: the
        // field keeps the creation's own.
        model = gs.model_from_handle(handle);
        gs.model_release(model);
    }
    *slot = model;
}

}  // namespace

s32 human_face_slot(const char* name) {
    for (u32 i = 0; name != nullptr && i < k_face_anim_slots; ++i) {
        if (std::strcmp(name, k_face_slot_names[i]) == 0) {
            return static_cast<s32>(i);
        }
    }
    return -1;
}

void* human_part_read(const char* member, int heap, u32* size) {
    *size = 0;
    CFileManager* manager = CFileManager::Get();
    if (manager == nullptr || member == nullptr) {
        return nullptr;
    }
    return manager->ReadFileSync(member, static_cast<vmk::s8>(heap), 0, false, nullptr,
                                 FILE_WHOLE_FILE, size, true);
}

bool human_part_walk_ended(CFileBase& archive, const char* member) {
    if (member != nullptr) {
        return false;
    }
    if (!archive.HasFlag(FILE_FOREIGN_BUFFER)) {
        mem_free(archive.data);
    }
    archive.data = nullptr;
    return true;
}

s32 human_part_texture(const char* path) {
    const vmk::HashedName key = vmk::HashedName::FromPathStem(path);
    const u32 found = vmk::gs_texture_find_by_key(key, k_part_table_selector);
    if (found != 0) {
        purge_unused();
        return static_cast<s32>(found - 1);
    }
    u32 bytes = 0;
    void* image = human_part_read(path, k_heap_readbuf, &bytes);
    if (image == nullptr) {
        return -1;
    }
    purge_unused();
    const s32 texture = human_part_texture_from_image(image, bytes, key);
    mem_free(image);
    return texture;
}

s32 human_part_texture_from_image(const void* image, u32 bytes, const vmk::HashedName& key) {
    // Made under the key's own text, so that its name key is `key`.
    char name[vmk::HashedName::k_name_bytes + 1] = {};
    std::memcpy(name, key.name, vmk::HashedName::k_name_bytes);
    return archive_texture_from_image(image, bytes, name, static_cast<s32>(k_part_table));
}

// ---------------------------------------------------------------- CHumanMeshSet

CHumanMeshSet::CHumanMeshSet() {
    mem_alloc_zeroed_into(textures, k_mesh_set_textures * sizeof(s32));
}

CHumanMeshSet::~CHumanMeshSet() {
    mem_heap_scope selection(k_heap_instance);
    release_handles(textures, texture_count);
    human::service& objects = human::seam();
    objects.destroy_part_object(part_object::cloth_params, cloth_params);
    objects.destroy_part_object(part_object::hit_collision, hit_collision);
    objects.destroy_part_object(part_object::waypoints, waypoints);
    cloth_params = hit_collision = waypoints = nullptr;
    delete model;
    model = nullptr;
    for (u32 i = 0; cloth != nullptr && i < k_cloth_variants; ++i) {
        mem_free(cloth[i]);
    }
    mem_free(cloth);
    cloth = nullptr;
    for (void*& image : face_anims) {
        mem_free(image);
        image = nullptr;
    }
}

const void* CHumanMeshSet::GetClothData(u32 variant) const {
    return cloth != nullptr && variant < k_cloth_variants ? cloth[variant] : nullptr;
}

const void* CHumanMeshSet::GetFaceAnim(u32 slot) const {
    return slot < k_face_anim_slots ? face_anims[slot] : nullptr;
}

bool CHumanMeshSet::AddTexture(s32 texture) {
    return append_handle(textures, texture_count, k_mesh_set_textures, texture);
}

void CHumanMeshSet::SetModelFrom(s32 handle) {
    if (model == nullptr && handle != -1) {
        model = new (std::nothrow) CHumanPartModel(handle);
    }
}

void CHumanMeshSet::LoadModelFile(const char* member) {
    if (model != nullptr) {
        return;
    }
    u32 bytes = 0;
    void* image = human_part_read(member, k_heap_readbuf, &bytes);
    if (image == nullptr) {
        return;
    }
    purge_unused();
    CFileServices* services = file_services();
    const s32 handle = bytes != 0 ? services->MeshModelCreate(image, bytes, nullptr,
                                                              k_part_model_flags, k_part_table)
                                  : -1;
    if (handle != -1) {
        SetModelFrom(handle);
        services->MeshModelRelease(handle);
    }
    mem_free(image);
}

bool CHumanMeshSet::AddObjectMember(const char* member, const char* extension, const char* stem) {
    if (std::strcmp(extension, "cth") == 0) {
        if ((stem[0] != 'V' && stem[0] != 'v') || stem[1] < '0' || stem[1] > '9' ||
            stem[2] != '_') {
            return true;
        }
        if (cloth == nullptr) {
            mem_alloc_zeroed_into(cloth, k_cloth_variants * sizeof(void*));
        }
        const u32 variant = static_cast<u32>(stem[1] - '0');
        if (cloth != nullptr && variant < k_cloth_variants && cloth[variant] == nullptr) {
            cloth[variant] = human_part_read(member, k_heap_chara, &cloth_sizes[variant]);
        }
        return true;
    }
    if (std::strcmp(extension, "ifa") == 0) {
        const s32 slot = human_face_slot(stem);
        if (slot >= 0 && face_anims[slot] == nullptr) {
            u32 bytes = 0;
            void* image = human_part_read(member, k_heap_instance, &bytes);
            if (image != nullptr) {
                human::seam().face_anim_fix(image, bytes);
                face_anims[slot] = image;
            }
        }
        return true;
    }
    struct object_rule {
        const char* extension;
        part_object kind;
        void* CHumanMeshSet::*field;
    };
    static constexpr object_rule k_rules[] = {
        {"wpt", part_object::waypoints, &CHumanMeshSet::waypoints},
        {"hcb", part_object::hit_collision, &CHumanMeshSet::hit_collision},
        {"bpb", part_object::cloth_params, &CHumanMeshSet::cloth_params},
    };
    for (const object_rule& rule : k_rules) {
        if (std::strcmp(extension, rule.extension) != 0) {
            continue;
        }
        if (this->*rule.field == nullptr) {
            u32 bytes = 0;
            if (void* image = human_part_read(member, k_heap_readbuf, &bytes)) {
                this->*rule.field = human::seam().create_part_object(rule.kind, image, bytes);
                mem_free(image);
            }
        }
        return true;
    }
    return false;
}

void CHumanMeshSet::AddMember(const char* member) {
    if (member == nullptr) {
        return;
    }
    mem_heap_scope selection(k_heap_instance);
    char extension[vmk::k_path_max];
    char stem[vmk::k_path_max];
    vmk::path_part(extension, sizeof extension, member, vmk::k_path_part_extension);
    vmk::path_part(stem, sizeof stem, member, vmk::k_path_part_stem);
    if (AddObjectMember(member, extension, stem)) {
        return;
    }
    if (std::strcmp(extension, "gmd") == 0) {
        if (model != nullptr) {
            return;
        }
        vmk::gs_service& gs = vmk::gs_seam();
        vmk::cgs_model_instance* found =
            gs.model_find_by_key(vmk::HashedName::FromPathStem(member), k_part_table_selector);
        if (found == nullptr) {
            LoadModelFile(member);
            return;
        }
        purge_unused();
        SetModelFrom(static_cast<s32>(found->slot_handle()) - 1);
        gs.model_release(found);
        return;
    }
    if (std::strcmp(extension, "dds") == 0) {
        AddTexture(human_part_texture(member));
    }
}

// ---------------------------------------------------------------- CFileHumanMeshSet

CFileMeshPar::CFileMeshPar(CFileHumanMeshSet* owner, const char* file_path, int heap_id)
    : CFileParEx(file_path, heap_id, nullptr, FILE_MODE_READ, 0, 0, 1), owner_(owner) {}

CFileMeshPar::~CFileMeshPar() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    vmk::gs_seam().model_release(preloaded_model);
    preloaded_model = nullptr;
    release_preloaded(preloaded_textures);
}

void CFileMeshPar::OnReadDone(u32 file_handle) {
    archive_textures_build(data, size, "mesh/", static_cast<s32>(k_part_table), file_handle,
                           preloaded_textures, preload_model, &preloaded_model);
}

void CFileMeshPar::OnMember(const char* member) {
    if (human_part_walk_ended(*this, member)) {
        return;
    }
    mem_heap_scope selection(k_heap_instance);
    owner_->AddMember(member);
}

CFileHumanMeshSet::CFileHumanMeshSet(const char* file_path, int heap_id)
    : archive(this, file_path, heap_id) {}

CFileHumanMeshSet::~CFileHumanMeshSet() {
    if (!archive.HasFlag(FILE_LOADED)) {
        archive.CancelAndWait();
    }
}

// ---------------------------------------------------------------- CHumanTexSet

CHumanTexSet::CHumanTexSet(s32 list_number) : number(list_number) {
    mem_alloc_zeroed_into(textures, k_tex_set_textures * sizeof(s32));
}

CHumanTexSet::~CHumanTexSet() {
    mem_heap_scope selection(k_heap_instance);
    release_handles(textures, texture_count);
}

bool CHumanTexSet::AddHandle(s32 texture) {
    return append_handle(textures, texture_count, k_tex_set_textures, texture);
}

void CHumanTexSet::AddTexture(const char* texture_path) {
    if (texture_path == nullptr || texture_count >= k_tex_set_textures) {
        return;
    }
    mem_heap_scope selection(k_heap_instance);
    AddHandle(human_part_texture(texture_path));
}

void CHumanTexSet::AddFolder(vmk::handle mount, const char* folder) {
    if (mount == 0 || folder == nullptr) {
        return;
    }
    vmk::handle listing = 0;
    {
        mem_heap_scope selection(k_heap_instance);
        vmk::archive_list_open(&listing, mount, folder);
    }
    if (listing == 0) {
        return;
    }
    vmk::archive_dir_entry entry{};
    while (vmk::succeeded(vmk::archive_list_next(&entry, listing))) {
        char member[vmk::k_path_max];
        const int n = std::snprintf(member, sizeof member, "%s/%s", folder, entry.name);
        if (n > 0 && static_cast<std::size_t>(n) < sizeof member) {
            AddTexture(member);
        }
    }
    vmk::archive_list_close(listing);
}

// ---------------------------------------------------------------- CFileHumanTexSet

CFileTexPar::CFileTexPar(CFileHumanTexSet* owner, const char* file_path, int heap_id)
    : CFileParEx(file_path, heap_id, nullptr, FILE_MODE_READ, 0, 0, 1), owner_(owner) {}

CFileTexPar::~CFileTexPar() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    release_preloaded(preloaded_textures);
}

void CFileTexPar::OnReadDone(u32 file_handle) {
    archive_textures_build(data, size, "tex/", static_cast<s32>(k_part_table), file_handle,
                           preloaded_textures);
}

void CFileTexPar::OnMember(const char* member) {
    if (human_part_walk_ended(*this, member)) {
        return;
    }
    mem_heap_scope selection(k_heap_instance);
    owner_->AddTexture(member);
}

CFileHumanTexSet::CFileHumanTexSet(const char* file_path, s32 list_number, int heap_id)
    : CHumanTexSet(list_number), archive(this, file_path, heap_id) {}

CFileHumanTexSet::~CFileHumanTexSet() {
    if (!archive.HasFlag(FILE_LOADED)) {
        archive.CancelAndWait();
    }
}
