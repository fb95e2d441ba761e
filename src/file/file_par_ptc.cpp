#include "src/file/file_par_ptc.h"

#include <cstring>
#include <new>

#include "engine/core/system.h"
#include "engine/gs/gs_service.h"
#include "src/effect/effect_service.h"
#include "src/file/file_archive_tex.h"
#include "src/file/file_enemy_dispose.h"
#include "src/file/file_manager.h"
#include "src/memory/alloc.h"

using vmk::s32;
using vmk::u32;
using vmk::u8;

namespace {

constexpr s32 k_particle_texture_group = 3;
constexpr u8 k_top_down = 1;

vmk::isl_allocator* graphics_allocator() {
    vmk::isl_allocator* a = vmk::gs_seam().allocator();
    return a != nullptr ? a : vmk::context().default_allocator;
}

bool ends_with(const char* text, std::size_t length, const char* suffix3) {
    return std::memcmp(text + length - 3, suffix3, 3) == 0;
}

}  // namespace

// ---- CFileParPtc ----

CFileParPtc::CFileParPtc(s32 id, const char* file_path, int heap_id, const char* given_folder,
                         int file_mode)
    : CFileParEx(file_path, heap_id, given_folder, file_mode, 0, 0, 1),
      archive_id(id),
      textures(graphics_allocator()) {
    RebuildPrefix();
}

CFileParPtc::~CFileParPtc() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    for (s32 texture : textures) {
        vmk::gs_release_texture(texture);
    }
    textures.reset();
}

void CFileParPtc::OnMember(const char* member) {
    if (GetStatus() != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    if (member == nullptr) {
        if (!HasFlag(FILE_FOREIGN_BUFFER)) {
            mem_free(data);
        }
        data = nullptr;
        return;
    }
    const std::size_t length = std::strlen(member);
    if (length <= 3) {
        return;
    }
    const bool bank = ends_with(member, length, "pib");
    if (!bank && !ends_with(member, length, "pcd")) {
        return;
    }
    CFileManager* manager = CFileManager::Get();
    if (manager == nullptr) {
        return;
    }
    u32 bytes = 0;
    void* block = manager->ReadFileSync(member, k_heap_effect, k_top_down, false, nullptr,
                                        FILE_WHOLE_FILE, &bytes, true);
    if (block == nullptr) {
        return;
    }
    effect::service& effects = effect::seam();
    if (effects.ptc_manager_live()) {
        if (bank) {
            effects.ptc_set_bank_folder(prefix);
            effects.ptc_add_bank(block, bytes, archive_id);
        } else {
            effects.ptc_load_common_data(block, bytes);
        }
    }
    mem_free(block);
}

void CFileParPtc::CreateResources(u32 request_handle) {
    if (stream != 0 || data == nullptr || GetStatus() != FILE_STATUS_OK) {
        return;
    }
    archive_textures_build(data, size, "ptc_arc/", k_particle_texture_group, request_handle,
                           textures);
}

void CFileParPtc::RebuildPrefix() { file_par_prefix(prefix, relative_path); }

void CFileParPtc::ClearPrefix() { std::memset(prefix, 0, sizeof prefix); }

// ---- CFileParPtcNamed ----

CFileParPtcNamed::CFileParPtcNamed(s32 id, const char* file_path, int heap_id,
                                   const char* given_folder, int file_mode)
    : CFileParPtc(id, file_path, heap_id, given_folder, file_mode) {}

void CFileParPtcNamed::SetName(const char* text) {
    ClearName();
    if (text != nullptr) {
        std::memcpy(name16, text, strnlen(text, k_name_bytes - 1));
    }
}

int CFileParPtcNamed::IsName(const char* text) const {
    return text != nullptr && std::strncmp(name16, text, k_name_bytes) == 0 ? 1 : 0;
}

void CFileParPtcNamed::ClearName() { std::memset(name16, 0, sizeof name16); }

// ---- CFileParEnemyDispose ----

CFileParEnemyDispose::CFileParEnemyDispose(const char* file_path, int heap_id, s32 extra,
                                           s32 mode_word, int file_mode)
    : CFileParEx(file_path, heap_id, "data/enemy_dispose", file_mode, 0, 0, 1),
      mode_value(mode_word),
      child_value(mode_word == 0 ? extra : 0) {}

CFileParEnemyDispose::~CFileParEnemyDispose() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    // The children first: their requests read from the mount.
    for (CFileEnemyDispose* child : children) {
        delete child;
    }
    children.clear();
    cursor = nullptr;
}

void CFileParEnemyDispose::OnLoaded(u32, u8, u32) {
    if (GetStatus() != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    Mount();
    if (walk == 0 || mount == 0) {
        return;
    }
    WalkMembers("");
    OnMember(nullptr);
}

bool CFileParEnemyDispose::IsLoaded() {
    if (!HasFlag(FILE_LOADED)) {
        return false;
    }
    for (CFileEnemyDispose* child : children) {
        if (!child->IsLoaded()) {
            return false;
        }
    }
    return true;
}

void CFileParEnemyDispose::OnMember(const char* member) {
    if (member == nullptr || relative_path == nullptr) {
        return;
    }
    // The member's path below the data root, as the data files take it.
    const std::size_t root = static_cast<std::size_t>(relative_path - path);
    if (std::strlen(member) <= root) {
        return;
    }
    auto* child = new (std::nothrow) CFileEnemyDispose(member + root, heap, FILE_MODE_READ, 0);
    if (child == nullptr) {
        return;
    }
    children.push_back(child);
    ++child_count;
}

CFileEnemyDispose* CFileParEnemyDispose::GetChild(u32 index) const {
    return index < children.size() ? children[index] : nullptr;
}

CFileEnemyDispose* CFileParEnemyDispose::First() {
    if (mode_value != 0) {
        return nullptr;
    }
    cursor = GetChild(0);
    return cursor;
}
