// CFileTexture: one texture image file (normally a ".dds") loaded through the
// file manager and made into a texture of the graphics system, which owners
// ask for its handle or let draw itself as a 2D sprite.
//
// The texture is made twice from the same bytes, under the same name key:
// once on the thread that delivers the read (the early texture), once when
// the request ends (the main texture). The second creation finds what the
// first made and only adds a reference; the file holds both references and
// gives both back when destroyed. A cancelled or failed file never makes the
// main texture; an early texture made before a cancel is still released.
//
// One file, made from "data/boot/default.dds" with the resident data, is the
// default texture file that the others fall back on (file_default_texture);
// none is set until then. A main handle of 0 falls back to it.
//
// Threads: OnReadDone runs on the read's delivery thread and writes only the
// early texture; everything else runs on the thread that serves the file.
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "src/file/file_base.h"

class CFileTexture : public CFileBase {
public:
    // `texture_kind` selects the graphics system's texture table (4 bits);
    // `file_kind` is the base's mode (FILE_MODE_*). Never synchronous.
    CFileTexture(const char* path, int heap, vmk::u32 texture_kind, int file_kind = FILE_MODE_READ);
    // Waits for a request still running, then releases the early texture and
    // the main texture.
    ~CFileTexture() override;

    // Marks the file cancelled (no main texture will be made), then the base cancel.
    vmk::u32 Cancel() override;
    // Makes the main texture (filter 1, address modes 0) unless cancelled or
    // failed; frees the bytes in every case.
    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;
    // Makes the early texture from the bytes just read.
    void OnReadDone(vmk::u32 file_handle) override;

    // The main texture handle (-1 until made). With `use_fallback`, a handle
    // of 0 leads to the default texture file's handle; -1 when the default
    // file is this one, is not set, or has 0 itself.
    vmk::s32 GetTexture(bool use_fallback) const;
    // A sprite of the texture (or the fallback) centred in the rectangle
    // (x, y, width, height) of the 2D screen, in the file's colour; nothing
    // when no texture is available.
    void DrawSprite(float x, float y, vmk::u16 priority, float width, float height,
                    bool use_fallback, vmk::u32 depth) const;
    // Whether the path given to the constructor equals `text` exactly.
    bool HasPath(const char* text) const;

    vmk::s32 EarlyTexture() const { return early_texture.load(std::memory_order_acquire); }

    // Fields, in order (after those of CFileBase).
    vmk::s32 texture = -1;
    vmk::u32 texture_kind = 0;
    char path_copy[256]{};  // the constructor's path, cut to 255 characters
    std::atomic<vmk::u32> cancelled{0};
    vmk::u32 colour = 0xFFFFFFFFu;
    std::atomic<vmk::s32> early_texture{-1};
};

// The default texture file (null while none is set). Its owner, the resident
// data, sets it when loaded and clears it before destroying it.
CFileTexture* file_default_texture();
void file_set_default_texture(CFileTexture* file);
