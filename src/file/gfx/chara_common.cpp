#include "src/file/gfx/chara_common.h"

#include <cstring>
#include <new>

#include "engine/file/path.h"
#include "engine/file/refusal.h"
#include "src/file/file_manager.h"
#include "src/file/file_services.h"
#include "src/file/gfx/chara_arc.h"
#include "src/file/gfx/human_mesh_set.h"
#include "src/file/gfx/mesh_model.h"
#include "src/human/human_service.h"
#include "src/memory/alloc.h"
#include "src/render/render_service.h"

using vmk::HashedName;
using vmk::s32;
using vmk::u32;
using vmk::u8;

namespace {

constexpr const char* k_name_list_stem = "name_list";

resident_name_list g_color_names;
resident_name_list g_chara_names;

// Whether an archive's walk may hand members on: loaded, image present.
bool walking(const CFileBase& archive) {
    return archive.GetStatus() == FILE_STATUS_OK && archive.data != nullptr;
}

// Takes a "name_list" member into `list` when it is empty and the list fits;
// otherwise frees it.
void take_name_list(resident_name_list& list, const void* owner, void* image, u32 size,
                    const char* member) {
    if (list.image == nullptr) {
        const s32 count = name_list_fix(image, size);
        if (count >= 0) {
            list.image = image;
            list.count = static_cast<u32>(count);
            list.owner = owner;
            return;
        }
        vmk::report_refusal("name list", {"the records do not fit", 16}, size, member, image);
    }
    mem_free(image);
}

// The shared start of the colour and list hooks, during a walk: the end of
// the walk frees the archive image (*ended set); a "name_list" member goes
// to `list`; any other member is read whole (heap 6, flags 1) and returned
// with its size. Null when there is nothing more to do.
void* named_member(CFileParEx& archive, const char* member, resident_name_list& list, u32* bytes,
                   bool* ended) {
    if (!walking(archive)) {
        return nullptr;
    }
    if (human_part_walk_ended(archive, member)) {
        *ended = true;
        return nullptr;
    }
    void* image = resident_member_read(member, k_heap_chara, 1, bytes);
    if (image != nullptr && resident_member_is(member, k_name_list_stem)) {
        take_name_list(list, &archive, image, *bytes, member);
        return nullptr;
    }
    return image;
}

void drop_name_list(resident_name_list& list, const void* owner) {
    if (list.owner != owner || list.image == nullptr) {
        return;
    }
    mem_free(list.image);
    list = {};
}

}  // namespace

resident_name_list& color_name_list() { return g_color_names; }
resident_name_list& chara_name_list() { return g_chara_names; }

void* resident_member_read(const char* member, int heap_id, u8 heap_flags, u32* bytes) {
    *bytes = 0;
    CFileManager* manager = CFileManager::Get();
    if (manager == nullptr || member == nullptr) {
        return nullptr;
    }
    return manager->ReadFileSync(member, static_cast<vmk::s8>(heap_id), heap_flags, false, nullptr,
                                 FILE_WHOLE_FILE, bytes, true);
}

bool resident_member_is(const char* member, const char* stem) {
    char part[vmk::k_path_max];
    vmk::path_part(part, sizeof part, member, vmk::k_path_part_stem | vmk::k_path_part_lower);
    return std::strcmp(part, stem) == 0;
}

// ---------------------------------------------------------------- CFileColorPar

CFileColorPar::CFileColorPar(const char* file_path)
    : CFileParEx(file_path, k_heap_chara, nullptr, FILE_MODE_READ, 0, 0, 1) {}

CFileColorPar::~CFileColorPar() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    mem_heap_scope selection(k_heap_chara);
    drop_name_list(g_color_names, this);
    human::seam().color_clear();
}

void CFileColorPar::OnMember(const char* member) {
    mem_heap_scope selection(k_heap_chara);
    u32 bytes = 0;
    bool ended = false;
    void* image = named_member(*this, member, g_color_names, &bytes, &ended);
    if (ended) {
        human::seam().color_build(g_color_names.image, g_color_names.count);
    }
    if (image == nullptr) {
        return;
    }
    mem_push_heap(k_heap_null, 0, 1);
    const bool taken = human::seam().color_set_data(image, bytes);
    mem_pop_heap();
    if (!taken) {
        mem_free(image);
    }
}

// ---------------------------------------------------------------- CFileCharaListPar

CFileCharaListPar::CFileCharaListPar(const char* file_path)
    : CFileParEx(file_path, k_heap_chara, nullptr, FILE_MODE_READ, 0, 0, 1) {}

CFileCharaListPar::~CFileCharaListPar() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    mem_heap_scope selection(k_heap_chara);
    human::seam().chara_resource_clear();
    drop_name_list(g_chara_names, this);
}

void CFileCharaListPar::OnMember(const char* member) {
    mem_heap_scope selection(k_heap_chara);
    u32 bytes = 0;
    bool ended = false;
    void* image = named_member(*this, member, g_chara_names, &bytes, &ended);
    if (image == nullptr) {
        return;
    }
    human::service& characters = human::seam();
    const HashedName key = HashedName::FromPathStem(member);
    if (characters.chara_resource_add_ref(key)) {
        mem_free(image);
        return;
    }
    mem_push_heap(k_heap_null, 0, 1);
    const bool taken = characters.chara_resource_add(key, image, bytes);
    mem_pop_heap();
    if (!taken) {
        mem_free(image);
    }
}

// ---------------------------------------------------------------- CFileBonePar

CFileBonePar::CFileBonePar(const char* file_path)
    : CFileParEx(file_path, k_heap_chara, nullptr, FILE_MODE_READ, 0, 0, 1) {
    mem_heap_scope selection(k_heap_chara);
    models = new (std::nothrow) CMeshModel*[k_bone_models]();
}

CFileBonePar::~CFileBonePar() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    mem_heap_scope selection(k_heap_chara);
    if (model_count != 0) {
        render::seam().human_bone_build(nullptr, 0);
    }
    for (u32 i = 0; models != nullptr && i < model_count; ++i) {
        delete models[i];
    }
    delete[] models;
    models = nullptr;
    model_count = 0;
}

void CFileBonePar::OnMember(const char* member) {
    if (!walking(*this)) {
        return;
    }
    mem_heap_scope selection(k_heap_chara);
    if (human_part_walk_ended(*this, member)) {
        render::seam().human_bone_build(models, model_count);
        return;
    }
    if (models == nullptr || model_count >= k_bone_models) {
        return;  // the table is full: the rest is ignored
    }
    u32 bytes = 0;
    void* image = resident_member_read(member, k_heap_readbuf, 0, &bytes);
    if (image == nullptr) {
        return;
    }
    render::seam().human_purge_unused();
    CFileServices* services = file_services();
    const s32 handle =
        services->MeshModelCreate(image, bytes, nullptr, k_bone_model_flags, k_bone_model_table);
    if (handle >= 0) {
        mem_push_heap(k_heap_null, 0, 1);
        models[model_count++] = new CMeshModel(handle);
        mem_pop_heap();
        services->MeshModelRelease(handle);
    }
    mem_free(image);
}
