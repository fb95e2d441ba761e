// Particle and enemy-placement archives: CFileParEx kinds whose members become
// game resources while the archive is walked.
//
// CFileParPtc is read whole and walked on load: its "pib" members (particle
// banks) and "pcd" members (shared particle data) are read inside the walk and
// handed to the particle manager when it is live (read and dropped when it is
// not); the suffix test is exact. The end of the walk frees the image, so
// CreateResources, which makes textures of the ".dds" files of the image's
// root folder (group 3), does something only when called before that, or when
// the walk was not asked for.
//
// CFileParEnemyDispose mounts at data/enemy_dispose and makes an enemy
// placement file of every member; it keeps the archive mounted until it is
// destroyed, so that its children's own requests can read their members. It
// is ready once it and every child have loaded.
#pragma once

#include <vector>

#include "engine/core/grow_array.h"
#include "engine/core/types.h"
#include "src/file/file_par.h"

class CFileEnemyDispose;

class CFileParPtc : public CFileParEx {
public:
    // Memory mode, walk on load.
    CFileParPtc(vmk::s32 archive_id, const char* path, int heap, const char* folder, int mode);
    ~CFileParPtc() override;

    void OnMember(const char* member) override;
    void CreateResources(vmk::u32 request_handle) override;

    void RebuildPrefix();
    void ClearPrefix();
    vmk::u32 TextureCount() const { return textures.count(); }

    char prefix[FILE_PATH_BYTES]{};
    vmk::s32 archive_id = 0;
    vmk::grow_array<vmk::s32> textures;
};

class CFileParPtcNamed : public CFileParPtc {
public:
    static constexpr vmk::u32 k_name_bytes = 16;

    CFileParPtcNamed(vmk::s32 archive_id, const char* path, int heap, const char* folder, int mode);
    // Keeps at most 15 characters.
    void SetName(const char* text);
    int IsName(const char* text) const;
    void ClearName();

    char name16[k_name_bytes]{};
};

class CFileParEnemyDispose : public CFileParEx {
public:
    // `extra` is kept as the child value when `mode_value` is 0.
    CFileParEnemyDispose(const char* path, int heap, vmk::s32 extra, vmk::s32 mode_value, int mode);
    ~CFileParEnemyDispose() override;

    // Mounts and walks; the mount stays until the object is destroyed.
    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;
    // Loaded, and every child loaded.
    bool IsLoaded() override;
    void OnMember(const char* member) override;

    // The child at `index`; null past the last.
    CFileEnemyDispose* GetChild(vmk::u32 index) const;
    // With mode value 0: the first child (also kept as the cursor); else null.
    CFileEnemyDispose* First();

    std::vector<CFileEnemyDispose*> children;
    CFileEnemyDispose* cursor = nullptr;
    vmk::s32 mode_value = 0;
    vmk::s32 child_count = 0;
    vmk::s32 child_value = 0;
};
