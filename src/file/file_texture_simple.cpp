#include "src/file/file_texture_simple.h"

#include <new>

#include "engine/gs/gs_service.h"
#include "src/memory/alloc.h"

using vmk::s32;
using vmk::u32;
using vmk::u8;

namespace {
constexpr u32 k_texture_alignment = 16;
}  // namespace

CFileTextureSimple::CFileTextureSimple(const char* file_path, int heap_id, s32 texture_category,
                                       u8 make_on_load, int sync, int load_arg, u8 creator_option,
                                       u8 base_arg)
    : CFileBase(file_path, heap_id, FILE_MODE_READ, load_arg, sync, 0, nullptr, 0, 0, base_arg),
      category(texture_category),
      create_on_load(make_on_load),
      option(creator_option) {
    // A synchronous read has no parse hook: the texture is made here.
    if (sync != 0 && create_on_load != 0) {
        MakeTexture();
    }
}

CFileTextureSimple::~CFileTextureSimple() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    vmk::gs_release_texture(texture);
    texture = -1;
}

CFileTextureSimple* CFileTextureSimple::Create(const char* file_path, int heap_id,
                                               s32 texture_category, u8 make_on_load, int sync,
                                               int load_arg, u8 creator_option, u8 base_arg) {
    return new (std::nothrow) CFileTextureSimple(file_path, heap_id, texture_category, make_on_load,
                                                 sync, load_arg, creator_option, base_arg);
}

void CFileTextureSimple::OnLoaded(u32, u8, u32) {
    if (create_on_load != 0) {
        MakeTexture();
    }
}

void CFileTextureSimple::MakeTexture() {
    if (GetStatus() == FILE_STATUS_OK && data != nullptr && texture == -1) {
        // The texture's own small blocks take 16-byte alignment, not the
        // heap's larger default, for the length of the creation.
        const u32 saved = mem_get_area_align(k_heap_instance, 0);
        mem_set_area_align(k_texture_alignment, k_heap_instance, 0);
        {
            mem_heap_scope selection(k_heap_instance);
            texture = vmk::gs_load_texture_memory(data, size, path, -1, category);
        }
        mem_set_area_align(saved, k_heap_instance, 0);
    }
    if (!HasFlag(FILE_FOREIGN_BUFFER)) {
        mem_free(data);
    }
    data = nullptr;
}

CFileTextureSimple2D::CFileTextureSimple2D(const char* file_path)
    : CFileTextureSimple(file_path, k_heap_2d, 7, 1, 0) {}

CFileTextureSimple2D::~CFileTextureSimple2D() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    if (registered_) {
        ui::seam().unregister_texture(registration);
        registered_ = false;
    }
}

void CFileTextureSimple2D::OnLoaded(u32 loaded_size, u8 loaded_status, u32 loaded_handle) {
    if (loaded_status != FILE_STATUS_OK) {
        return;
    }
    CFileTextureSimple::OnLoaded(loaded_size, loaded_status, loaded_handle);
    registration.id = ui::seam().find_texture_id_by_name(name);
    registration.texture = texture;
    ui::seam().register_texture(registration);
    registered_ = true;
}
