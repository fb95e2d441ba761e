// What the data-file layer asks of the rest of the game, behind one small
// replaceable interface: the text language (for language folders), the sound
// system's pump and the frame work that keeps running while the file-request
// manager blocks, and the mesh builder's hold on data-block allocations.
//
// The default object answers "no hold", does nothing when pumped and reports
// the language set with file_set_text_language (English until then) and no
// user-data folder. The game
// installs its own object at start-up; tests install fakes.
#pragma once

#include "engine/core/types.h"

namespace vmk {
struct cgs_model_instance;
}  // namespace vmk

class CFileServices {
public:
    virtual ~CFileServices() = default;

    // File-name suffix of the current text language: "_ja", "_zh", "_ko" or "_en".
    virtual const char* GetLanguageSuffix();
    // The per-user data folder ('/' separators, no trailing '/'), or "" while
    // there is none: copies and caches meant for it are then not written.
    virtual const char* GetUserDataPath() { return ""; }
    // The next number of the game's global random-number generator; 0 until
    // the game installs services that reach it.
    virtual vmk::u32 NextRandom() { return 0; }
    // Pumps the sound system; called after every wait step of a blocking wait.
    virtual void PumpSound() {}
    // One update of the current stage while it is not ready; called once per
    // round of a wait for all requests, under heap selection (5, 0, 0).
    virtual void UpdateStageWhileLoading() {}
    // Pumps the mesh builder; once per round of a wait for all requests.
    virtual void PumpMeshBuilder() {}
    // True while the mesh builder holds a model: gated data-block allocations
    // wait until it is false.
    virtual bool MeshBuilderHasPending() { return false; }

    // ---- the mesh builder, step by step (main thread) ----
    // The builder serves one file at a time; claiming is a test of its owner,
    // not a lock. The default builder has no owner, lets itself be claimed
    // and refuses every model, so a file that builds step by step fails.
    // The file that holds the builder; null while it is free.
    virtual const void* MeshBuilderOwner() { return nullptr; }
    // Takes the builder for `owner`: false while another file holds it.
    virtual bool MeshBuilderClaim(const void* /*owner*/) { return true; }
    // Starts building from the `size` model bytes at `data` (textures from
    // `texture_folder`, then `second_folder` when not null): false when the
    // loader refuses them (the failure then comes as a negative step).
    virtual bool MeshBuilderStart(void* /*data*/, vmk::u32 /*size*/, const char* /*texture_folder*/,
                                  vmk::u32 /*flags*/, vmk::u32 /*kind*/,
                                  const char* /*second_folder*/) {
        return false;
    }
    // One step: negative when the build failed, 0-4095 the finished model's
    // handle, k_mesh_build_running or more while running (with
    // k_mesh_build_partial set once a partial model is ready).
    virtual vmk::s32 MeshBuilderStep() { return -1; }
    // The partial model's handle (-1 when none), and the mark that its owner
    // took it (the builder finishes the rest on its own pump).
    virtual vmk::s32 MeshBuilderPartialHandle() { return -1; }
    virtual void MeshBuilderMarkPartialTaken() {}
    // Cancels the build and frees the builder; frees the builder.
    virtual void MeshBuilderAbort() {}
    virtual void MeshBuilderRelease() {}
    // Loads the textures of an existing model resource again.
    virtual void MeshBuilderReloadTextures(vmk::cgs_model_instance* /*model*/,
                                           const char* /*texture_folder*/, vmk::u32 /*flags*/,
                                           vmk::u32 /*kind*/, const char* /*second_folder*/) {}
    // A model resource made at once from `size` model bytes at `data`, under
    // heap selection (2, 0, 0): its handle, or -1. The release gives back the
    // handle's reference (deferred).
    virtual vmk::s32 MeshModelCreate(void* /*data*/, vmk::u32 /*size*/,
                                     const char* /*texture_folder*/, vmk::u32 /*flags*/,
                                     vmk::u32 /*kind*/) {
        return -1;
    }
    virtual void MeshModelRelease(vmk::s32 /*handle*/) {}
};

// Step results of the mesh builder.
inline constexpr vmk::s32 k_mesh_build_running = 4096;
inline constexpr vmk::s32 k_mesh_build_partial = 0x20000000;

// The installed services (never null: the default object when none is set).
CFileServices* file_services();
// Installs `services` (null: the default object); returns the previous one.
CFileServices* file_set_services(CFileServices* services);
// Whether services other than the default object are installed.
bool file_services_installed();

// Text languages of the default services: 0 Japanese, 1 Chinese, 2 Korean,
// 3 English. Values above 3 are taken as 3.
void file_set_text_language(vmk::u32 language);
vmk::u32 file_text_language();
// The suffix of a language: "_ja", "_zh", "_ko", "_en" (above 3: "_en").
const char* file_language_suffix(vmk::u32 language);
