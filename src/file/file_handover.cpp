#include "src/file/file_handover.h"

#include <cstring>

#include "engine/core/bytes.h"
#include "engine/file/refusal.h"
#include "src/effect/effect_service.h"
#include "src/item/item_service.h"
#include "src/memory/alloc.h"
#include "src/render/render_service.h"
#include "src/save_data/save_data_service.h"
#include "src/ui/ui_service.h"

using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

constexpr const char* k_tag = "src\\file\\file_handover";
constexpr const char* k_occluder_what = "stage: occluder file";
constexpr u32 k_item_fix_section = 7;
constexpr u32 k_item_fix_entry = 7;
constexpr u32 k_item_empty = 0xFFFE;

struct occluder_layout {
    u32 words = 0;   // bytes of the word block
    u32 halves = 0;  // bytes of the 16-bit block
    u32 count = 0;   // occluders to register (0 unless version 1)
    u32 first = 0;
    vmk::refusal why;
};

occluder_layout occluder_check(const u8* p, u32 size) {
    occluder_layout out;
    if (size < OCCLUDER_HEADER_BYTES) {
        out.why = {"shorter than the header", 0};
        return out;
    }
    out.words = vmk::load_be32(p + 16);
    out.halves = vmk::load_be32(p + 20);
    if (out.words % 4 != 0 || out.halves % 2 != 0 ||
        u64{out.words} + out.halves > size - OCCLUDER_HEADER_BYTES) {
        out.why = {"blocks past the end", 16};
        return out;
    }
    if (vmk::load_be32(p + 8) != 1) {
        return out;
    }
    const u32 count = vmk::load_be32(p + 24);
    const u32 first = vmk::load_be32(p + 32);
    // The culler reads the records as 16-byte vectors.
    if (count != 0 &&
        (first % 16 != 0 || first > size || u64{count} * OCCLUDER_RECORD_BYTES > size - first)) {
        out.why = {"occluders past the end", 24};
        return out;
    }
    out.count = count;
    out.first = first;
    return out;
}

void swap_words(u8* p, u32 bytes) {
    for (u32 i = 0; i + 4 <= bytes; i += 4) {
        vmk::store_u32(p + i, vmk::load_be32(p + i));
    }
}

}  // namespace

// ---- CFileOccluder ----

CFileOccluder::CFileOccluder(const char* file_path, int heap_id, int file_mode, int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {}

CFileOccluder::~CFileOccluder() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    if (records != nullptr) {
        render::seam().occluders_drop(records);
        mem_free(records);
        records = nullptr;
    }
}

void CFileOccluder::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    auto* p = static_cast<u8*>(data);
    const occluder_layout layout = occluder_check(p, loaded_size);
    if (layout.why) {
        vmk::report_refusal(k_occluder_what, layout.why, loaded_size, path, data);
        return;
    }
    swap_words(p, OCCLUDER_HEADER_BYTES);
    swap_words(p + OCCLUDER_HEADER_BYTES, layout.words);
    u8* halves = p + OCCLUDER_HEADER_BYTES + layout.words;
    for (u32 i = 0; i + 2 <= layout.halves; i += 2) {
        vmk::store_u16(halves + i, vmk::load_be16(halves + i));
    }
    if (layout.count == 0) {
        return;
    }
    {
        mem_heap_scope selection(k_heap_instance);
        records = static_cast<void**>(mem_alloc(u64{layout.count} * sizeof(void*), k_tag, 112));
    }
    if (records == nullptr) {
        return;
    }
    render::service& scene = render::seam();
    for (u32 i = 0; i < layout.count; ++i) {
        records[i] = p + layout.first + u64{i} * OCCLUDER_RECORD_BYTES;
        scene.occluder_prepare(records[i]);
    }
    count = layout.count;
    scene.occluders_set(count, records);
}

// ---- CFileParticle ----

CFileParticle::CFileParticle(const char* file_path, int heap_id, int file_mode, int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {}

CFileParticle::~CFileParticle() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    effect::service& effects = effect::seam();
    if (resource != nullptr && effects.ptc_manager_live()) {
        effects.ptc_release_resource(resource);
        resource = nullptr;
    }
}

void CFileParticle::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    effect::service& effects = effect::seam();
    if (effects.ptc_manager_live()) {
        effects.ptc_set_current_name("");
        resource = effects.ptc_create_resource(data, loaded_size);
    }
    if (!HasFlag(FILE_FOREIGN_BUFFER)) {
        mem_free(data);
    }
    data = nullptr;
}

// ---- CFileBackup ----

CFileBackup::CFileBackup(const char* file_path, int heap_id, int file_mode, int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking, 0, 0, nullptr, 0, 1) {}

CFileBackup::~CFileBackup() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

void CFileBackup::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    image = static_cast<const u8*>(data);
    image_size = loaded_size;
}

void CFileBackup::Restore() const {
    if (image != nullptr) {
        save_data::seam().restore_image(image, image_size);
    }
}

void CFileBackup::RestoreEach(bool item_fix) const {
    if (image == nullptr) {
        return;
    }
    save_data::service& saves = save_data::seam();
    for (u32 section = 0; section < BACKUP_SECTIONS; ++section) {
        if (item_fix && section == k_item_fix_section) {
            item::service& items = item::seam();
            const u32 id = items.inventory_item(k_item_fix_entry, 0);
            if (id != 0 && id != k_item_empty && !items.is_equip_hand(id)) {
                items.consume(k_item_fix_entry, 0, 1, 6);
            }
        }
        saves.restore_section(image, image_size, section);
    }
    saves.restore_finish();
}

void CFileBackup::RestoreSections() const { RestoreEach(false); }

void CFileBackup::RestoreSectionsWithItemFix() const { RestoreEach(true); }

// ---- CFileSceneData ----

CFileSceneData::CFileSceneData(const char* file_path, int heap_id, int file_mode, int blocking,
                               vmk::s32 scene_slot, const char* given_folder)
    : CFileBase(file_path, heap_id, file_mode, blocking), slot(scene_slot) {
    if (given_folder != nullptr) {
        std::strncpy(folder, given_folder, FILE_PATH_BYTES - 1);
        folder[FILE_PATH_BYTES - 1] = '\0';
    }
}

CFileSceneData::~CFileSceneData() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

void CFileSceneData::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    result = ui::seam().scene_load_data(slot, name, folder[0] != '\0' ? folder : nullptr, data,
                                        loaded_size);
}
