#include "src/file/gfx/file_map_par.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "engine/core/bytes.h"
#include "engine/gs/gs_service.h"
#include "src/file/be_fixup.h"
#include "src/file/file_manager.h"
#include "src/file/file_map_info.h"
#include "src/file/file_services.h"
#include "src/file/gfx/mesh_model.h"
#include "src/memory/alloc.h"
#include "src/msg/msg_service.h"

using vmk::s32;
using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

constexpr const char* k_tag = "src\\file\\gfx\\file_map_par";
constexpr const char* k_what = "map: record";
constexpr u32 k_record_kind_numbered = 9;
constexpr u32 k_model_flags = 16;
constexpr u32 k_model_kind = 7;
constexpr s32 k_texture_group = 7;
constexpr u32 k_texture_alignment = 16;
constexpr u32 k_extension_chars = 4;  // ".gmd", ".dds"
constexpr const char k_texture_prefix[] = "2d_qv_";
// Slot tables past this many entries are refused (a corrupt count).
constexpr u32 k_max_slots = 0xFFFFFF;

const char* const k_common_models[MAP_COMMON_MODELS] = {"map_for_pause", "map_target01"};

// Slot 37 is one boss character's icon.
const char* const k_common_textures[MAP_COMMON_TEXTURES] = {
    "map_agit",
    "map_asia",
    "map_eco",
    "map_fish",
    "map_golf",
    "map_if7",
    "map_locker",
    "map_manhole",
    "map_mission",
    "map_point",
    "map_roof",
    "map_save",
    "map_taxi",
    "map_wharf",
    "map_arrow",
    "map_bill",
    "map_event",
    "map_footmark",
    "map_if8",
    "map_master",
    "map_npc",
    "map_souko",
    "map_syuraku",
    "map_works",
    "map_yuki_koya00",
    "map_yuki_koya01",
    "map_yuki_kuma",
    "map_yuki_sika",
    "map_yuki_trap00",
    "map_yuki_trap01",
    "map_yuki_trap01_hako",
    "map_yuki_trap01_nawa",
    "map_yuki_trap01_tora",
    "map_yuki_trap02",
    "map_yuki_trap02_hako",
    "map_yuki_trap02_nawa",
    "map_yuki_trap02_tora",
    "map_boss_rival",
    "taxi_enemyicon",
    "taxi_goal",
    "taxi_playericon",
    "alpha_map",
    "alpha_map_i",
    "dummy",
    "map_arrow01",
    "map_arrow02",
    "map_arrow03",
    "map_boss",
    "map_dousin",
    "map_enemy",
    "map_kinsi",
    "map_player",
    "map_shop",
    "map_target01",
    "map_target02",
    "map_tuijyuu",
    "sinan_arrow",
};

enum class member_kind { record, model, texture };

member_kind kind_of(const char* path) {
    const std::size_t n = std::strlen(path);
    if (n >= 3 && std::strcmp(path + n - 3, "dds") == 0) {
        return member_kind::texture;
    }
    if (n >= 3 && std::strcmp(path + n - 3, "gmd") == 0) {
        return member_kind::model;
    }
    return member_kind::record;
}

template <class T>
T* alloc_array(u32 count, u32 line) {
    if (count == 0) {
        return nullptr;
    }
    return static_cast<T*>(mem_alloc(std::size_t{count} * sizeof(T), k_tag, line));
}

}  // namespace

// ---- records ----

const void* MapImbRecord::Target(u32 i) const {
    return i < 3 ? be_fixup_target<const void>(&offsets[i]) : nullptr;
}

const void* MapImbRecord::Condition() const { return be_fixup_target<const void>(&condition); }

bool map_imb_record_swap(void* record, u32 size, vmk::refusal* why) {
    if (record == nullptr || size < MAP_RECORD_BYTES) {
        *why = {"shorter than a record", 0};
        return false;
    }
    be_fixup_plan plan(record, size);
    u32 condition = 0;
    u32 unused = 0;
    plan.swap(0, 4, "record words");
    plan.swap(20, 1, "record words");
    plan.offset(24, 1, 1, "condition block past the end", &condition);
    for (u32 at : {28u, 32u, 36u}) {
        plan.offset(at, 1, 1, "offset past the end", &unused);
    }
    plan.swap(40, 5, "record words");
    plan.swap(60, 1, "record words");
    if (!plan.ok()) {
        *why = plan.why;
        return false;
    }
    plan.apply(record);
    auto* r = static_cast<MapImbRecord*>(record);
    r->value18 = vmk::load_be16(&r->value18);
    if (condition != 0) {
        msg::seam().swap_record_block(static_cast<u8*>(record) + condition, size - condition);
    } else {
        r->flags |= MAP_RECORD_NO_CONDITION;
    }
    return true;
}

// ---- CFileMapPar ----

CFileMapPar::CFileMapPar(CFileMapInfo* info, const char* file_path, int heap_id,
                         const char* mount_folder, int file_mode)
    : CFileParEx(file_path, heap_id, mount_folder, file_mode, 0, 0, 1), map_info(info) {}

CFileMapPar::~CFileMapPar() {
    // The walk must not meet half-destroyed tables.
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    for (u32 i = 0; i < model_count; ++i) {
        delete models[i];
    }
    mem_free(models);
    for (u32 i = 0; i < texture_count; ++i) {
        vmk::gs_release_texture(textures[i]);
    }
    mem_free(textures);
    for (u32 i = 0; i < record_capacity; ++i) {
        mem_free(records[i]);
    }
    mem_free(records);
    models = nullptr;
    textures = nullptr;
    records = nullptr;
    model_count = texture_count = record_capacity = 0;
}

bool CFileMapPar::AllocateSlots(int heap_id, u32 model_slots, u32 texture_slots, u32 record_slots) {
    mem_heap_scope selection(heap_id);
    models = alloc_array<CMeshModel*>(model_slots, 180);
    textures = alloc_array<s32>(texture_slots, 181);
    records = alloc_array<MapImbRecord*>(record_slots, 182);
    if ((model_slots != 0 && models == nullptr) || (texture_slots != 0 && textures == nullptr) ||
        (record_slots != 0 && records == nullptr)) {
        mem_free(models);
        mem_free(textures);
        mem_free(records);
        models = nullptr;
        textures = nullptr;
        records = nullptr;
        return false;
    }
    for (u32 i = 0; i < model_slots; ++i) {
        models[i] = nullptr;
    }
    for (u32 i = 0; i < texture_slots; ++i) {
        textures[i] = -1;
    }
    for (u32 i = 0; i < record_slots; ++i) {
        records[i] = nullptr;
    }
    model_count = model_slots;
    texture_count = texture_slots;
    record_capacity = record_slots;
    return true;
}

u32 CFileMapPar::FindSlot(u32, const char*) { return 0; }

void CFileMapPar::GetTextureFolder(char (&out)[FILE_PATH_BYTES]) { out[0] = '\0'; }

void CFileMapPar::OnMember(const char* member) {
    if (member == nullptr) {
        FinishWalk();
        return;
    }
    const member_kind kind = kind_of(member);
    if (kind == member_kind::record) {
        LoadRecord(member);
        return;
    }
    // The member's name below the mount folder.
    const std::size_t folder_chars = std::strlen(folder);
    if (std::strncmp(member, folder, folder_chars) != 0 || member[folder_chars] != '/') {
        return;
    }
    const char* name = member + folder_chars + 1;
    if (kind == member_kind::model) {
        LoadModel(member, name);
    } else {
        if (std::strncmp(name, k_texture_prefix, sizeof k_texture_prefix - 1) == 0) {
            name += sizeof k_texture_prefix - 1;
        }
        LoadTexture(member, name);
    }
}

void CFileMapPar::LoadRecord(const char* member) {
    if (record_count >= record_capacity) {
        return;
    }
    u32 bytes = 0;
    void* block = CFileManager::Get()->ReadFileSync(member, static_cast<vmk::s8>(k_heap_2d), 0,
                                                    false, nullptr, FILE_WHOLE_FILE, &bytes, true);
    MapImbRecord* record = nullptr;
    if (block != nullptr && bytes != 0) {
        record_bytes += bytes;
        vmk::refusal why;
        if (map_imb_record_swap(block, bytes, &why)) {
            record = static_cast<MapImbRecord*>(block);
            block = nullptr;
        } else {
            vmk::report_refusal(k_what, why, bytes, member, nullptr);
        }
    }
    mem_free(block);
    records[record_count++] = record;
}

void CFileMapPar::LoadModel(const char* member, const char* name) {
    const u32 slot = FindSlot(MAP_MODEL_SLOT_KIND, name);
    if (slot >= model_count || models[slot] != nullptr) {
        return;
    }
    u32 bytes = 0;
    void* block = CFileManager::Get()->ReadFileSync(member, static_cast<vmk::s8>(k_heap_readbuf), 0,
                                                    false, nullptr, FILE_WHOLE_FILE, &bytes, true);
    if (block == nullptr) {
        return;
    }
    char texture_folder[FILE_PATH_BYTES] = {};
    GetTextureFolder(texture_folder);
    const s32 handle = bytes == 0 ? -1
                                  : file_services()->MeshModelCreate(block, bytes, texture_folder,
                                                                     k_model_flags, k_model_kind);
    mem_free(block);
    if (handle == -1) {
        return;
    }
    model_bytes += bytes;
    {
        mem_heap_scope selection(k_heap_instance);
        // A full heap throws: the slot then stays empty.
        try {
            models[slot] = new CMeshModel(handle);
        } catch (...) {
            models[slot] = nullptr;
        }
    }
    // The model holds its own reference; the creation's goes back.
    file_services()->MeshModelRelease(handle);
}

void CFileMapPar::LoadTexture(const char* member, const char* name) {
    const u32 slot = FindSlot(MAP_TEXTURE_SLOT_KIND, name);
    if (slot >= texture_count || textures[slot] != -1) {
        return;
    }
    u32 bytes = 0;
    void* block = CFileManager::Get()->ReadFileSync(member, static_cast<vmk::s8>(k_heap_readbuf), 0,
                                                    false, nullptr, FILE_WHOLE_FILE, &bytes, true);
    if (block == nullptr) {
        return;
    }
    if (bytes != 0) {
        const u32 saved = mem_get_area_align(k_heap_instance, 0);
        mem_set_area_align(k_texture_alignment, k_heap_instance, 0);
        {
            mem_heap_scope selection(k_heap_instance);
            textures[slot] = vmk::gs_load_texture_memory(block, bytes, member, -1, k_texture_group);
        }
        mem_set_area_align(saved, k_heap_instance, 0);
        texture_bytes += bytes;
    }
    mem_free(block);
}

void CFileMapPar::FinishWalk() {
    u8 next = 0;
    for (u32 i = 0; i < record_count; ++i) {
        if (records[i] != nullptr && records[i]->kind == k_record_kind_numbered) {
            records[i]->number = next++;
        }
    }
    if (data != nullptr && !HasFlag(FILE_FOREIGN_BUFFER)) {
        mem_free(data);
    }
    data = nullptr;
}

CMeshModel* CFileMapPar::GetModel(u32 slot) const {
    return slot < model_count ? models[slot] : nullptr;
}

bool CFileMapPar::KindRange(u32 kind, u32* base, u32* count) const {
    *base = 0;
    *count = 0;
    const MapInfoEntry* e = OwnEntry();
    if (e == nullptr) {
        return false;
    }
    // Model slots hold groups 1, 2, 3 and 4 in that order.
    const u32 group = kind == MAP_KIND_GROUP2   ? 2
                      : kind == MAP_KIND_GROUP3 ? 3
                      : kind == MAP_KIND_GROUP4 ? 4
                                                : 0;
    for (u32 g = 1; g < group; ++g) {
        *base += e->Count(g);
    }
    *count = e->Count(group);
    return group != 0;
}

u32 CFileMapPar::GetKindBase(u32 kind) const {
    u32 base = 0;
    u32 count = 0;
    KindRange(kind, &base, &count);
    return base;
}

u32 CFileMapPar::GetKindCount(u32 kind) const {
    u32 base = 0;
    u32 count = 0;
    KindRange(kind, &base, &count);
    return count;
}

CMeshModel* CFileMapPar::GetModelOfKind(u32 kind, u32 index) const {
    const u64 slot = u64{GetKindBase(kind)} + index;
    return slot < model_count ? models[slot] : nullptr;
}

s32 CFileMapPar::GetTexture(u32 slot) const { return slot < texture_count ? textures[slot] : 0; }

const MapImbRecord* CFileMapPar::GetImb(u32 index) const {
    return index < record_capacity ? records[index] : nullptr;
}

// ---- CFileMapParCommon ----

CFileMapParCommon::CFileMapParCommon(CFileMapInfo* info, const char* file_path, int heap_id,
                                     const char* mount_folder, int file_mode)
    : CFileMapPar(info, file_path, heap_id, mount_folder, file_mode) {
    const u32 records = info == nullptr ? 0 : info->GetCommonImbCount();
    // A record count no table can hold leaves the archive without records.
    AllocateSlots(heap_id, MAP_COMMON_MODELS, MAP_COMMON_TEXTURES,
                  records > k_max_slots ? 0 : records);
}

const char* CFileMapParCommon::ModelName(u32 slot) {
    return slot < MAP_COMMON_MODELS ? k_common_models[slot] : nullptr;
}

const char* CFileMapParCommon::TextureName(u32 slot) {
    return slot < MAP_COMMON_TEXTURES ? k_common_textures[slot] : nullptr;
}

u32 CFileMapParCommon::FindSlot(u32 kind, const char* name) {
    const std::size_t n = name == nullptr ? 0 : std::strlen(name);
    if (n <= k_extension_chars) {
        return MAP_NO_SLOT;
    }
    // The stem may be only the beginning of a listed name: the first such
    // name wins.
    const std::size_t stem = n - k_extension_chars;
    const char* const* names = kind == MAP_MODEL_SLOT_KIND     ? k_common_models
                               : kind == MAP_TEXTURE_SLOT_KIND ? k_common_textures
                                                               : nullptr;
    const u32 count = kind == MAP_MODEL_SLOT_KIND ? MAP_COMMON_MODELS : MAP_COMMON_TEXTURES;
    for (u32 i = 0; names != nullptr && i < count; ++i) {
        if (std::strncmp(name, names[i], stem) == 0) {
            return i;
        }
    }
    return MAP_NO_SLOT;
}

void CFileMapParCommon::GetTextureFolder(char (&out)[FILE_PATH_BYTES]) {
    std::snprintf(out, sizeof out, "%s", "data/map/common/tex");
}

// ---- CFileMapParEntry ----

CFileMapParEntry::CFileMapParEntry(CFileMapInfo* info, u32 id, const char* file_path, int heap_id,
                                   const char* mount_folder, int file_mode)
    : CFileMapPar(info, file_path, heap_id, mount_folder, file_mode), map_id(id) {
    const MapInfoEntry* e = OwnEntry();
    if (e == nullptr) {
        return;
    }
    const u64 c1 = e->count1;
    const u64 c2 = e->count2;
    const u64 all = c1 + c2 + e->count3 + e->count4;
    // Slot counts beyond what a table can index are refused whole.
    if (all > k_max_slots || e->records > k_max_slots) {
        return;
    }
    if (!AllocateSlots(heap_id, static_cast<u32>(all), static_cast<u32>(c1 + c2), e->records)) {
        return;
    }
    mem_heap_scope selection(heap_id);
    owner_words = alloc_array<u64>(e->records, 363);
    for (u32 i = 0; owner_words != nullptr && i < e->records; ++i) {
        owner_words[i] = 0;
    }
}

CFileMapParEntry::~CFileMapParEntry() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    mem_free(owner_words);
    owner_words = nullptr;
}

const MapInfoEntry* CFileMapParEntry::OwnEntry() const {
    return map_info == nullptr ? nullptr : map_info->FindEntry(map_id);
}

u32 CFileMapParEntry::FindSlot(u32 kind, const char* name) {
    const MapInfoEntry* e = OwnEntry();
    const std::size_t n = name == nullptr ? 0 : std::strlen(name);
    if (e == nullptr || n <= k_extension_chars || n - k_extension_chars >= FILE_PATH_BYTES - 1) {
        return MAP_NO_SLOT;
    }
    char stem[FILE_PATH_BYTES];
    std::memcpy(stem, name, n - k_extension_chars);
    stem[n - k_extension_chars] = '\0';
    const u32 groups = kind == MAP_MODEL_SLOT_KIND ? 4 : kind == MAP_TEXTURE_SLOT_KIND ? 2 : 0;
    u32 base = 0;
    for (u32 g = 1; g <= groups; ++g) {
        for (u32 i = 0; i < e->Count(g); ++i) {
            const char* item = e->ItemName(g, i);
            if (item != nullptr && std::strcmp(item, stem) == 0) {
                return base + i;
            }
        }
        base += e->Count(g);
    }
    return MAP_NO_SLOT;
}

void CFileMapParEntry::GetTextureFolder(char (&out)[FILE_PATH_BYTES]) {
    const char* sheet = map_info == nullptr ? nullptr : map_info->GetName(map_id);
    out[0] = '\0';
    if (sheet != nullptr && std::strlen(sheet) < FILE_PATH_BYTES - 10) {
        std::snprintf(out, sizeof out, "data/map/%s", sheet);
    }
}
