// The model files: one model file (".gmd") loaded through the file manager
// and built into a drawable model object, at once when it arrives or step by
// step through the mesh builder, which serves one file at a time.
//
// Like the texture file, a model file makes its resource twice from the same
// bytes: early on the read's delivery thread (the file keeps that reference
// until destroyed), then when the build runs; the resource is shared by the
// identity key inside the bytes, so the second creation only adds a
// reference.
//
// Build states: 0 immediate build pending, 1 step-by-step build requested,
// 2 waiting for the builder, 3 building, 4 a partial model is out (the
// builder finishes the rest on its own pump), 5 built, 6 failed. IsDone
// reports true in 0, 4, 5 and 6 once the request has ended; polls in 2 and 3
// start and advance the build, one step per poll. A file without build on
// load only loads its bytes and keeps them. The bytes are freed as soon as a
// model object exists, or the build failed.
//
// A model resource the builder or the creation refuses (handle -1) still
// gives a model object, with no resource: it draws nothing.
//
// Threads: OnReadDone runs on the read's delivery thread and writes only the
// early resource; everything else runs on the main thread, which alone uses
// the mesh builder (file_services()).
#pragma once

#include <atomic>

#include "engine/core/types.h"
#include "src/file/file_base.h"

namespace vmk {
struct cgs_model_instance;
}  // namespace vmk

class CMeshModel;

// Folder paths: 259 characters and the NUL.
inline constexpr vmk::u32 k_model_folder_bytes = 260;
// Creation flag: the model's textures are dropped.
inline constexpr vmk::u32 k_model_textures_dropped = 0x8;

// The default model folder (the second texture folder of later model files),
// set by the stage loader; "" until then. Longer folders are cut.
const char* file_default_model_folder();
void file_set_default_model_folder(const char* folder);

// A model data file that only reads (no parse).
class CFileModelBase : public CFileBase {
public:
    CFileModelBase(const char* path, int heap, int file_kind, int sync);
    static CFileModelBase* Create(const char* path, int heap, int file_kind, int sync);
};

class CFileModel : public CFileModelBase {
public:
    // `model_kind` selects the shared model table (4 bits); `texture_folder`
    // and `second_folder` may be null (see the folders below); `file_kind` is
    // the base's mode; `caller_flag` 1 is kept for the owner.
    CFileModel(const char* path, int heap, vmk::u32 model_kind, const char* texture_folder,
               bool build_on_load, int file_kind, int caller_flag, int sync,
               vmk::u32 creation_flags, const char* second_folder = nullptr);
    // Gives back the early resource, frees the builder when this file holds
    // it, deletes the model object.
    ~CFileModel() override;

    static CFileModel* Create(const char* path, int heap, vmk::u32 model_kind,
                              const char* texture_folder, bool build_on_load, int file_kind,
                              int caller_flag, int sync, vmk::u32 creation_flags,
                              const char* second_folder = nullptr);

    // The base cancel; the builder aborted and freed when this file holds
    // it; state 6.
    vmk::u32 Cancel() override;
    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;
    // IsDone.
    bool IsLoaded() override { return IsDone(); }
    void OnReadDone(vmk::u32 file_handle) override;
    // Called when a build ends with the model object (not for a partial model).
    virtual void OnModelBuilt() {}

    bool IsDone();
    CMeshModel* GetModel() const { return model; }
    vmk::u8 GetBuildState() const { return build_state.load(std::memory_order_relaxed); }
    void SetBuildState(vmk::u8 state) { build_state.store(state, std::memory_order_relaxed); }
    vmk::u8 GetTag() const { return tag; }
    void SetTag(vmk::u8 value) { tag = value; }
    vmk::cgs_model_instance* EarlyResource() const {
        return early_resource.load(std::memory_order_acquire);
    }

    // Every texture of the model becomes the stand-in texture (true; also
    // when already dropped). False while a file holds the builder, or before
    // a model object exists.
    bool DropTextures();
    // Loads the dropped textures again through the builder (true; also when
    // none are dropped). False while a file holds the builder, or before a
    // model object exists.
    bool ReloadTextures();

    // Fields, in order (after those of CFileBase).
    CMeshModel* model = nullptr;
    vmk::u32 model_kind = 0;
    char texture_folder[k_model_folder_bytes]{};  // ends with '/'
    char second_folder[k_model_folder_bytes]{};   // ends with '/' unless empty
    vmk::u8 build_on_load = 0;
    vmk::u8 caller_flag = 0;
    vmk::u8 tag = 0;
    std::atomic<vmk::u8> build_state{0};
    vmk::u32 creation_flags = 0;
    std::atomic<vmk::cgs_model_instance*> early_resource{nullptr};

protected:
    enum class object_kind : vmk::u8 { mesh, stage };
    CFileModel(const char* path, int heap, vmk::u32 model_kind, const char* texture_folder,
               bool build_on_load, int file_kind, int caller_flag, int sync,
               vmk::u32 creation_flags, const char* second_folder, object_kind kind,
               vmk::u8 start_state);

private:
    CMeshModel* MakeModel(vmk::s32 handle) const;
    // The model object from a finished (or partial) handle, the handle's
    // own reference given back and the bytes freed; false when the object
    // could not be made.
    bool BuildFrom(vmk::s32 handle);
    void FreeBytes();
    bool HoldsBuilder() const;
    void AbortBuilder();

    object_kind object_kind_ = object_kind::mesh;
    bool done_ = false;  // the request has ended (OnLoaded ran)
};

// Stage meshes: creation flags OR 0x320.
class CFileStageModel : public CFileModel {
public:
    CFileStageModel(const char* path, int heap, vmk::u32 model_kind, const char* texture_folder,
                    bool build_on_load, int file_kind, int caller_flag, int sync,
                    vmk::u32 creation_flags, const char* second_folder = nullptr);
    static CFileStageModel* Create(const char* path, int heap, vmk::u32 model_kind,
                                   const char* texture_folder, bool build_on_load, int file_kind,
                                   int caller_flag, int sync, vmk::u32 creation_flags,
                                   const char* second_folder = nullptr);
};

// Builds a CStageMeshModel at once.
class CFileMeshModel : public CFileModel {
public:
    CFileMeshModel(const char* path, int heap, vmk::u32 model_kind, const char* texture_folder,
                   bool build_on_load, int file_kind, int caller_flag, int sync,
                   vmk::u32 creation_flags, const char* second_folder = nullptr);

protected:
    CFileMeshModel(const char* path, int heap, vmk::u32 model_kind, const char* texture_folder,
                   bool build_on_load, int file_kind, int caller_flag, int sync,
                   vmk::u32 creation_flags, const char* second_folder, vmk::u8 start_state);
};

// Builds a CStageMeshModel step by step (creation flags OR 0xB60) and
// finishes it through the scene renderer when built.
class CFileMeshModelDeferred : public CFileMeshModel {
public:
    CFileMeshModelDeferred(const char* path, int heap, vmk::u32 model_kind,
                           const char* texture_folder, bool build_on_load, int file_kind,
                           int caller_flag, int sync, vmk::u32 creation_flags,
                           const char* second_folder = nullptr);
    static CFileMeshModelDeferred* Create(const char* path, int heap, vmk::u32 model_kind,
                                          const char* texture_folder, bool build_on_load,
                                          int file_kind, int caller_flag, int sync,
                                          vmk::u32 creation_flags,
                                          const char* second_folder = nullptr);
    void OnModelBuilt() override;
};
