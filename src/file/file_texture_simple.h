// CFileTextureSimple: one image file (normally a ".dds") loaded through the
// file manager and turned into a texture when it arrives, in the parse hook,
// after which the file's bytes are freed at once (a texture file never keeps
// both the image bytes and the texture). Without create-on-load the bytes stay
// in `data` and no texture is made. Callers read `texture` after Wait or once
// IsLoaded reports true; -1 means none (a failed read or an image the
// graphics system could not decode).
//
// CFileTextureSimple2D also registers its texture with the 2D renderer under
// the id the renderer finds for the file's name, and unregisters it when
// destroyed.
//
// Threads: as CFileBase; textures are made and released through the graphics
// system's own locking.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_base.h"
#include "src/ui/ui_service.h"

class CFileTextureSimple : public CFileBase {
public:
    // `load_arg` is the base's blocking argument and `base_arg` its ungated
    // argument; `option` is kept for the creator.
    CFileTextureSimple(const char* path, int heap, vmk::s32 category, vmk::u8 create_on_load,
                       int sync, int load_arg = 0, vmk::u8 option = 0, vmk::u8 base_arg = 0);
    ~CFileTextureSimple() override;

    static CFileTextureSimple* Create(const char* path, int heap, vmk::s32 category,
                                      vmk::u8 create_on_load, int sync, int load_arg,
                                      vmk::u8 option, vmk::u8 base_arg);

    // With create-on-load: makes the texture from the loaded bytes, then
    // frees them (also when the load failed).
    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;
    // The same step without the create-on-load test.
    void MakeTexture();

    // Fields, in order (after those of CFileBase).
    vmk::s32 texture = -1;
    vmk::s32 category = 0;
    vmk::u8 create_on_load = 0;
    vmk::u8 option = 0;
    vmk::u32 async_resource = 0;  // always 0: the texture is made once, in OnLoaded
};

class CFileTextureSimple2D : public CFileTextureSimple {
public:
    // Heap 11, category 7, create on load.
    explicit CFileTextureSimple2D(const char* path);
    ~CFileTextureSimple2D() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    ui::texture_2d_record registration;

private:
    bool registered_ = false;
};
