#include "src/file/gfx/face_hit.h"

#include <cstring>
#include <new>

#include "engine/core/hashed_name.h"
#include "engine/file/path.h"
#include "src/file/gfx/chara_common.h"
#include "src/human/human_service.h"
#include "src/memory/alloc.h"

using vmk::u32;

namespace {

constexpr const char* k_groups[] = {"01", "02", "03", "04"};
constexpr const char* k_areas[k_face_hit_areas] = {"leftunder", "rightunder", "leftside",
                                                   "rightside", "upper"};
constexpr vmk::HashedName k_unknown("unknown");

CFileFaceHitPar* g_face_hit = nullptr;

template <std::size_t N>
u32 first_contained(const char* text, const char* const (&parts)[N], u32 none) {
    for (u32 i = 0; i < N; ++i) {
        if (std::strstr(text, parts[i]) != nullptr) {
            return i;
        }
    }
    return none;
}

}  // namespace

u32 face_hit_slot(const char* member) {
    char stem[vmk::k_path_max];
    vmk::path_part(stem, sizeof stem, member, vmk::k_path_part_stem);
    const u32 group_index = first_contained(stem, k_groups, 4);
    const u32 group = group_index == 4 ? 0 : group_index + 1;
    return group * k_face_hit_areas + first_contained(stem, k_areas, 0);
}

CFileFaceHitPar::CFileFaceHitPar(const char* file_path)
    : CFileParEx(file_path, k_heap_chara, nullptr, FILE_MODE_READ_HIGH, 0, 0, 1) {}

CFileFaceHitPar::~CFileFaceHitPar() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    for (void*& image : images) {
        mem_free(image);
        image = nullptr;
    }
}

void CFileFaceHitPar::OnMember(const char* member) {
    if (member == nullptr || GetStatus() != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    mem_push_heap(k_heap_chara, 0, 1);
    const u32 slot = face_hit_slot(member);
    u32 bytes = 0;
    void* image =
        images[slot] == nullptr ? resident_member_read(member, k_heap_chara, 1, &bytes) : nullptr;
    if (image != nullptr) {
        human::seam().face_anim_fix(image, bytes);
        images[slot] = image;
        sizes[slot] = bytes;
    }
    mem_pop_heap();
}

void face_hit_load() {
    if (g_face_hit != nullptr) {
        return;
    }
    mem_push_heap(k_heap_chara, 0, 1);
    g_face_hit = new (std::nothrow) CFileFaceHitPar();
    mem_pop_heap();
}

void face_hit_unload() {
    delete g_face_hit;
    g_face_hit = nullptr;
}

CFileFaceHitPar* face_hit_archive() { return g_face_hit; }

const void* face_hit_get(const char* model_name, u32 slot, void* target) {
    if (g_face_hit == nullptr || target == nullptr || model_name == nullptr ||
        slot >= k_face_hit_slots || vmk::HashedName(model_name) == k_unknown) {
        return nullptr;
    }
    const void* image = g_face_hit->images[slot];
    if (image != nullptr) {
        human::seam().face_hit_apply(image, target);
    }
    return image;
}
