#include "src/file/gfx/file_model.h"

#include <cstring>
#include <new>

#include "engine/file/path.h"
#include "engine/gs/gs_service.h"
#include "src/file/file_services.h"
#include "src/file/gfx/mesh_model.h"
#include "src/memory/alloc.h"
#include "src/render/render_service.h"

using vmk::s32;
using vmk::u32;
using vmk::u8;

namespace {

constexpr u32 k_stage_model_flags = 0x320;
constexpr u32 k_deferred_model_flags = 0xB60;

enum : u8 {
    k_state_immediate = 0,
    k_state_requested = 1,
    k_state_waiting = 2,
    k_state_building = 3,
    k_state_partial = 4,
    k_state_built = 5,
    k_state_failed = 6,
};

char g_default_model_folder[k_model_folder_bytes] = {};

// Copies a caller's folder, cut so that a missing '/' still fits after it.
void copy_folder(char (&out)[k_model_folder_bytes], const char* folder) {
    std::size_t n = std::strlen(folder);
    if (n > k_model_folder_bytes - 2) {
        n = k_model_folder_bytes - 2;
    }
    std::memcpy(out, folder, n);
    if (n == 0 || out[n - 1] != '/') {
        out[n++] = '/';
    }
    out[n] = 0;
}

}  // namespace

const char* file_default_model_folder() { return g_default_model_folder; }

void file_set_default_model_folder(const char* folder) {
    g_default_model_folder[0] = 0;
    if (folder != nullptr) {
        std::strncpy(g_default_model_folder, folder, k_model_folder_bytes - 1);
        g_default_model_folder[k_model_folder_bytes - 1] = 0;
    }
}

// ---------------------------------------------------------------- CFileModelBase

CFileModelBase::CFileModelBase(const char* file_path, int heap_id, int file_kind, int sync)
    : CFileBase(file_path, heap_id, file_kind, 0, sync) {}

CFileModelBase* CFileModelBase::Create(const char* file_path, int heap_id, int file_kind,
                                       int sync) {
    return new (std::nothrow) CFileModelBase(file_path, heap_id, file_kind, sync);
}

// ---------------------------------------------------------------- CFileModel

CFileModel::CFileModel(const char* file_path, int heap_id, u32 kind, const char* folder, bool build,
                       int file_kind, int caller, int sync, u32 flags, const char* second)
    : CFileModel(file_path, heap_id, kind, folder, build, file_kind, caller, sync, flags, second,
                 object_kind::mesh, k_state_immediate) {}

CFileModel::CFileModel(const char* file_path, int heap_id, u32 kind, const char* folder, bool build,
                       int file_kind, int caller, int sync, u32 flags, const char* second,
                       object_kind object, u8 start_state)
    : CFileModelBase(file_path, heap_id, file_kind, sync),
      model_kind(kind),
      build_on_load(build ? 1 : 0),
      caller_flag(caller == 1 ? 1 : 0),
      build_state(start_state),
      creation_flags(flags),
      object_kind_(object) {
    if (folder != nullptr) {
        copy_folder(texture_folder, folder);
    } else {
        vmk::path_part(texture_folder, sizeof(texture_folder), path, vmk::k_path_part_folder);
    }
    if (second != nullptr) {
        copy_folder(second_folder, second);
    } else {
        std::memcpy(second_folder, g_default_model_folder, sizeof(second_folder));
    }
    // A synchronous read runs no parse hook: the build starts here.
    if (sync != 0) {
        OnLoaded(size, GetStatus(), 0);
    }
}

CFileModel::~CFileModel() {
    // The hooks of this class must see the end of a request still running.
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    vmk::gs_seam().model_release(early_resource.exchange(nullptr, std::memory_order_acq_rel));
    if (HoldsBuilder()) {
        AbortBuilder();
    }
    delete model;
    model = nullptr;
}

CFileModel* CFileModel::Create(const char* file_path, int heap_id, u32 kind, const char* folder,
                               bool build, int file_kind, int caller, int sync, u32 flags,
                               const char* second) {
    return new (std::nothrow)
        CFileModel(file_path, heap_id, kind, folder, build, file_kind, caller, sync, flags, second);
}

bool CFileModel::HoldsBuilder() const { return file_services()->MeshBuilderOwner() == this; }

void CFileModel::AbortBuilder() {
    file_services()->MeshBuilderAbort();
    file_services()->MeshBuilderRelease();
}

void CFileModel::FreeBytes() {
    if (!HasFlag(FILE_FOREIGN_BUFFER)) {
        mem_free(data);
    }
    data = nullptr;
}

CMeshModel* CFileModel::MakeModel(s32 handle) const {
    mem_heap_scope selection(k_heap_instance);
    // A full heap, or a stage mesh whose part set-up fails, throws: the
    // build then fails instead of unwinding through the file manager.
    try {
        if (object_kind_ == object_kind::stage) {
            return new CStageMeshModel(handle);
        }
        return new CMeshModel(handle);
    } catch (...) {
        return nullptr;
    }
}

bool CFileModel::BuildFrom(s32 handle) {
    model = MakeModel(handle);
    if (handle != -1) {
        file_services()->MeshModelRelease(handle);
    }
    FreeBytes();
    return model != nullptr;
}

u32 CFileModel::Cancel() {
    const u32 result = CFileBase::Cancel();
    if (HoldsBuilder()) {
        AbortBuilder();
    }
    SetBuildState(k_state_failed);
    return result;
}

void CFileModel::OnReadDone(u32) {
    if (build_on_load == 0 || GetBuildState() != k_state_immediate || data == nullptr ||
        size == 0) {
        return;
    }
    vmk::gs_service& gs = vmk::gs_seam();
    const s32 handle = gs.load_model_memory(data, size, texture_folder, creation_flags, model_kind);
    if (handle == -1) {
        return;
    }
    // The look-up adds a reference and the release takes one back: the field
    // keeps the creation's own.
    vmk::cgs_model_instance* resource = gs.model_from_handle(handle);
    if (resource != nullptr) {
        early_resource.store(resource, std::memory_order_release);
        gs.model_release(resource);
    }
}

void CFileModel::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    if (build_on_load == 0) {
        return;
    }
    done_ = true;
    if (loaded_status != FILE_STATUS_OK || data == nullptr || loaded_size == 0) {
        SetBuildState(k_state_failed);
        if (HoldsBuilder()) {
            AbortBuilder();
        }
        IsDone();
        return;
    }
    switch (GetBuildState()) {
        case k_state_immediate: {
            s32 handle = -1;
            {
                mem_heap_scope selection(k_heap_instance);
                handle = file_services()->MeshModelCreate(data, loaded_size, texture_folder,
                                                          creation_flags, model_kind);
            }
            if (BuildFrom(handle)) {
                OnModelBuilt();
                SetBuildState(k_state_built);
            } else {
                SetBuildState(k_state_failed);
            }
            break;
        }
        case k_state_requested:
            SetBuildState(k_state_waiting);
            IsDone();
            break;
        case k_state_failed:
            IsDone();
            break;
        default:
            break;
    }
}

bool CFileModel::IsDone() {
    if (!done_ && !HasFlag(FILE_LOADED)) {
        return false;
    }
    CFileServices* builder = file_services();
    u8 state = GetBuildState();
    if (state == k_state_waiting && builder->MeshBuilderOwner() == nullptr &&
        builder->MeshBuilderClaim(this)) {
        builder->MeshBuilderStart(data, size, texture_folder, creation_flags, model_kind,
                                  second_folder[0] != 0 ? second_folder : nullptr);
        state = k_state_building;
        SetBuildState(state);
    }
    if (state == k_state_building) {
        const s32 r = builder->MeshBuilderStep();
        if (r < 0) {
            SetBuildState(k_state_failed);
            if (HoldsBuilder()) {
                AbortBuilder();
            }
            FreeBytes();
        } else if (r < k_mesh_build_running) {
            if (model == nullptr) {
                if (BuildFrom(r)) {
                    OnModelBuilt();
                    SetBuildState(k_state_built);
                } else {
                    SetBuildState(k_state_failed);
                }
            }
            builder->MeshBuilderRelease();
        } else if ((r & k_mesh_build_partial) != 0 && model == nullptr) {
            if (BuildFrom(builder->MeshBuilderPartialHandle())) {
                SetBuildState(k_state_partial);
                builder->MeshBuilderMarkPartialTaken();
            } else {
                SetBuildState(k_state_failed);
                AbortBuilder();
            }
        }
    } else if (state == k_state_failed) {
        FreeBytes();
    }
    state = GetBuildState();
    return state == k_state_immediate || state == k_state_partial || state == k_state_built ||
           state == k_state_failed;
}

bool CFileModel::DropTextures() {
    if ((creation_flags & k_model_textures_dropped) != 0) {
        return true;
    }
    if (file_services()->MeshBuilderOwner() != nullptr || model == nullptr) {
        return false;
    }
    vmk::gs_seam().model_drop_textures(model->Resource());
    creation_flags |= k_model_textures_dropped;
    return true;
}

bool CFileModel::ReloadTextures() {
    if ((creation_flags & k_model_textures_dropped) == 0) {
        return true;
    }
    CFileServices* builder = file_services();
    if (builder->MeshBuilderOwner() != nullptr || model == nullptr ||
        !builder->MeshBuilderClaim(this)) {
        return false;
    }
    creation_flags &= ~k_model_textures_dropped;
    builder->MeshBuilderReloadTextures(model->Resource(), texture_folder, creation_flags,
                                       model_kind, second_folder[0] != 0 ? second_folder : nullptr);
    return true;
}

// ---------------------------------------------------------------- the subclasses

CFileStageModel::CFileStageModel(const char* file_path, int heap_id, u32 kind, const char* folder,
                                 bool build, int file_kind, int caller, int sync, u32 flags,
                                 const char* second)
    : CFileModel(file_path, heap_id, kind, folder, build, file_kind, caller, sync,
                 flags | k_stage_model_flags, second, object_kind::mesh, k_state_immediate) {}

CFileStageModel* CFileStageModel::Create(const char* file_path, int heap_id, u32 kind,
                                         const char* folder, bool build, int file_kind, int caller,
                                         int sync, u32 flags, const char* second) {
    return new (std::nothrow) CFileStageModel(file_path, heap_id, kind, folder, build, file_kind,
                                              caller, sync, flags, second);
}

CFileMeshModel::CFileMeshModel(const char* file_path, int heap_id, u32 kind, const char* folder,
                               bool build, int file_kind, int caller, int sync, u32 flags,
                               const char* second)
    : CFileMeshModel(file_path, heap_id, kind, folder, build, file_kind, caller, sync, flags,
                     second, k_state_immediate) {}

CFileMeshModel::CFileMeshModel(const char* file_path, int heap_id, u32 kind, const char* folder,
                               bool build, int file_kind, int caller, int sync, u32 flags,
                               const char* second, u8 start_state)
    : CFileModel(file_path, heap_id, kind, folder, build, file_kind, caller, sync, flags, second,
                 object_kind::stage, start_state) {}

CFileMeshModelDeferred::CFileMeshModelDeferred(const char* file_path, int heap_id, u32 kind,
                                               const char* folder, bool build, int file_kind,
                                               int caller, int sync, u32 flags, const char* second)
    : CFileMeshModel(file_path, heap_id, kind, folder, build, file_kind, caller, sync,
                     flags | k_deferred_model_flags, second, k_state_requested) {}

CFileMeshModelDeferred* CFileMeshModelDeferred::Create(const char* file_path, int heap_id, u32 kind,
                                                       const char* folder, bool build,
                                                       int file_kind, int caller, int sync,
                                                       u32 flags, const char* second) {
    return new (std::nothrow) CFileMeshModelDeferred(file_path, heap_id, kind, folder, build,
                                                     file_kind, caller, sync, flags, second);
}

void CFileMeshModelDeferred::OnModelBuilt() { render::seam().mesh_model_finish(GetModel()); }
