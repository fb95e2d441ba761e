#include "src/file/gfx/file_texture.h"

#include <cstring>

#include "engine/core/hashed_name.h"
#include "engine/file/path.h"
#include "engine/gs/gs_service.h"
#include "engine/gs/gs_state_words.h"
#include "src/memory/alloc.h"
#include "src/ui/ui_service.h"

using vmk::s32;
using vmk::u16;
using vmk::u32;
using vmk::u8;

namespace {

// The texture's own small blocks take 16-byte alignment in the instance heap
// for the length of the creation, not the heap's larger default.
constexpr u32 k_texture_alignment = 16;
constexpr s32 k_filter_linear = 1;
constexpr u32 k_anchor_centre = 5;

std::atomic<CFileTexture*> g_default_texture{nullptr};

}  // namespace

CFileTexture* file_default_texture() { return g_default_texture.load(std::memory_order_acquire); }

void file_set_default_texture(CFileTexture* file) {
    g_default_texture.store(file, std::memory_order_release);
}

CFileTexture::CFileTexture(const char* file_path, int heap_id, u32 kind, int file_kind)
    : CFileBase(file_path, heap_id, file_kind), texture_kind(kind) {
    if (file_path != nullptr) {
        std::strncpy(path_copy, file_path, sizeof(path_copy) - 1);
    }
}

CFileTexture::~CFileTexture() {
    // The hooks of this class must see the end of a request still running.
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    vmk::gs_release_texture(early_texture.exchange(-1, std::memory_order_acq_rel));
    vmk::gs_release_texture(texture);
    texture = -1;
}

u32 CFileTexture::Cancel() {
    cancelled.store(1, std::memory_order_release);
    return CFileBase::Cancel();
}

void CFileTexture::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    if (cancelled.load(std::memory_order_acquire) == 0 && loaded_status == FILE_STATUS_OK &&
        data != nullptr && loaded_size != 0) {
        const u32 saved = mem_get_area_align(k_heap_instance, 0);
        mem_set_area_align(k_texture_alignment, k_heap_instance, 0);
        {
            mem_heap_scope selection(k_heap_instance);
            texture = vmk::gs_load_texture_memory(data, loaded_size, path, -1,
                                                  static_cast<s32>(texture_kind));
        }
        mem_set_area_align(saved, k_heap_instance, 0);
        vmk::gs_set_texture_filter(texture, k_filter_linear);
        vmk::gs_set_texture_address(texture, 0, 0, -1);
    }
    if (!HasFlag(FILE_FOREIGN_BUFFER)) {
        mem_free(data);
    }
    data = nullptr;
}

void CFileTexture::OnReadDone(u32) {
    if (data == nullptr || size == 0) {
        return;
    }
    // The name key of the file name: lower-cased, at most 30 characters.
    char file_name[FILE_PATH_BYTES];
    vmk::path_part(file_name, sizeof(file_name), path, vmk::k_path_part_name);
    const vmk::HashedName key(file_name);
    char texture_name[vmk::HashedName::k_name_bytes + 1] = {};
    std::memcpy(texture_name, key.name, vmk::HashedName::k_name_bytes);
    early_texture.store(
        vmk::gs_load_texture_memory(data, size, texture_name, -1, static_cast<s32>(texture_kind)),
        std::memory_order_release);
}

s32 CFileTexture::GetTexture(bool use_fallback) const {
    if (!use_fallback) {
        return texture;
    }
    const CFileTexture* file = this;
    const CFileTexture* fallback = file_default_texture();
    while (file->texture == 0) {
        if (file == fallback || fallback == nullptr) {
            return -1;
        }
        file = fallback;
    }
    return file->texture;
}

void CFileTexture::DrawSprite(float x, float y, u16 priority, float width, float height,
                              bool use_fallback, u32 depth) const {
    s32 handle = texture;
    if (use_fallback && handle == 0) {
        const CFileTexture* fallback = file_default_texture();
        handle = (fallback == this || fallback == nullptr) ? -1 : fallback->GetTexture(true);
    }
    if (handle == -1) {
        return;
    }
    ui::sprite_2d sprite;
    sprite.anchor = k_anchor_centre;
    sprite.x = x + width * 0.5f;
    sprite.y = y + height * 0.5f;
    sprite.priority = priority;
    sprite.width = width;
    sprite.height = height;
    sprite.argb = colour;
    ui::seam().draw_textured_sprite(sprite, handle, depth);
}

bool CFileTexture::HasPath(const char* text) const {
    return text != nullptr && std::strcmp(path_copy, text) == 0;
}
