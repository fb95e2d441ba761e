// The resource sets of one human part (a face, tops, hair, ...), as the
// human-mesh registry keeps them: the mesh set (model, textures, cloth images,
// face animations, waypoint table, hit-collision set, cloth parameters) and
// the numbered texture sets (texture lists 0-98 of a part).
//
// A plain set is filled member by member by whoever holds the files (the
// character archives); the file-backed sets load the part's own archive
// ("<kind root><part>/mesh.par", "<kind root><part>/texNN.par") and fill
// themselves from its members once it has arrived. While the archive's bytes
// come in, on the read's delivery thread, the sets already make the
// archive's textures (and the mesh set its model) so that the member walk
// finds them loaded; those early references are held until the set goes.
//
// Member rules of a mesh set, by the member's extension (compared exactly,
// so "DDS" is no texture; the early pass lower-cases):
// - "cth" named V<d>_...: the cloth table is made; variants 0-7 keep the
//   first image each.
// - "gmd": the first one becomes the part model; a model already loaded
//   under the member's stem is shared.
// - "dds": a texture, shared when one of the path's name key is loaded.
// - "ifa": the first image of each face slot, by the slot's name (below);
//   unknown names are ignored.
// - "wpt", "hcb", "bpb": the first of each makes its object.
// A member whose read fails makes nothing.
//
// Capacities: 64 textures a mesh set, 16 a texture set; further textures
// are released at once, never written past the block. The sets keep texture
// ids (the look-up's answer - 1; id 0 is a texture, -1 none), the first
// `texture_count` of the block each holding one reference.
//
// Threads: construction, members, waits and destruction on the thread that
// serves the file requests; the early pass on the read's delivery thread,
// touching only the preloaded fields. Destroying a file-backed set whose
// archive is still loading cancels the request and waits for it first.
#pragma once

#include "engine/core/grow_array.h"
#include "engine/core/hashed_name.h"
#include "engine/core/types.h"
#include "src/file/file_par.h"

namespace vmk {
struct cgs_model_instance;
}  // namespace vmk

class CHumanPartModel;

inline constexpr vmk::u32 k_mesh_set_textures = 64;
inline constexpr vmk::u32 k_tex_set_textures = 16;
inline constexpr vmk::u32 k_cloth_variants = 8;
inline constexpr vmk::u32 k_face_anim_slots = 72;
// The shared table of part resources (table 4), as a look-up selector.
inline constexpr vmk::u32 k_part_table = 4;
inline constexpr vmk::u32 k_part_table_selector = k_part_table << 28;
// Creation flags of part models.
inline constexpr vmk::u32 k_part_model_flags = 0x8008;

// The face slot of a face-animation name ("00" ... "99"), -1 when none.
vmk::s32 human_face_slot(const char* name);

class CHumanMeshSet {
public:
    // Takes the 64 texture handles from the caller's heap selection.
    CHumanMeshSet();
    CHumanMeshSet(const CHumanMeshSet&) = delete;
    CHumanMeshSet& operator=(const CHumanMeshSet&) = delete;
    // Releases every texture and object the set holds.
    virtual ~CHumanMeshSet();

    virtual CHumanPartModel* GetModel() const { return model; }
    // The cloth image of variant 0-7 (null without the cloth table).
    virtual const void* GetClothData(vmk::u32 variant) const;
    virtual const void* GetFaceAnim(vmk::u32 slot) const;
    virtual void* GetWaypointTable() const { return waypoints; }
    virtual bool IsFinished() { return true; }
    virtual void Wait() {}
    virtual bool IsLoaded() { return true; }

    // The member rules for the file at `member` (readable through the file
    // manager); null does nothing.
    void AddMember(const char* member);
    // Takes over one reference of `texture`: false when it is -1, or when
    // the set is full (the reference is then released).
    bool AddTexture(vmk::s32 texture);
    // The part model from an archive's "gmd" member, made at once from the
    // file (the kind of member whose model is never looked up first).
    void LoadModelFile(const char* member);
    // The rules that need no look-up of loaded resources, shared with the
    // character archives: "cth", "ifa", "wpt", "hcb", "bpb". False when the
    // extension is none of them.
    bool AddObjectMember(const char* member, const char* extension, const char* stem);

    // Fields, in order.
    CHumanPartModel* model = nullptr;
    vmk::u32 texture_count = 0;
    vmk::s32* textures = nullptr;  // 64
    void** cloth = nullptr;        // 8, made by the first cloth member
    vmk::u32 cloth_sizes[k_cloth_variants] = {};
    void* face_anims[k_face_anim_slots] = {};
    void* waypoints = nullptr;
    void* hit_collision = nullptr;
    void* cloth_params = nullptr;

private:
    void SetModelFrom(vmk::s32 handle);
};

class CFileHumanMeshSet;

// The part's mesh archive: mounted and walked in memory; every member goes to
// the owning set.
class CFileMeshPar : public CFileParEx {
public:
    CFileMeshPar(CFileHumanMeshSet* owner, const char* path, int heap);
    ~CFileMeshPar() override;

    void OnReadDone(vmk::u32 file_handle) override;
    void OnMember(const char* member) override;

    vmk::cgs_model_instance* preloaded_model = nullptr;
    vmk::grow_array<vmk::s32> preloaded_textures;

private:
    CFileHumanMeshSet* owner_;
};

class CFileHumanMeshSet : public CHumanMeshSet {
public:
    CFileHumanMeshSet(const char* path, int heap);
    ~CFileHumanMeshSet() override;

    bool IsFinished() override { return archive.HasFlag(FILE_LOADED); }
    void Wait() override { archive.Wait(); }
    bool IsLoaded() override {
        return archive.HasFlag(FILE_LOADED) && archive.GetStatus() == FILE_STATUS_OK;
    }

    CFileMeshPar archive;
};

class CHumanTexSet {
public:
    explicit CHumanTexSet(vmk::s32 number);
    CHumanTexSet(const CHumanTexSet&) = delete;
    CHumanTexSet& operator=(const CHumanTexSet&) = delete;
    virtual ~CHumanTexSet();

    virtual bool IsFinished() { return true; }
    virtual void Wait() {}

    // The texture of the file at `path`: a loaded one of the path's name key
    // is shared, else the file is read and made one. Nothing for null or
    // when 16 are held.
    void AddTexture(const char* path);
    // Takes over one reference (as CHumanMeshSet::AddTexture).
    bool AddHandle(vmk::s32 texture);
    // AddTexture for every entry of `folder` in the archive mounted as
    // `mount` (nothing for 0).
    void AddFolder(vmk::handle mount, const char* folder);

    vmk::s32 number = 0;
    vmk::u32 texture_count = 0;
    vmk::s32* textures = nullptr;  // 16
};

class CFileHumanTexSet;

class CFileTexPar : public CFileParEx {
public:
    CFileTexPar(CFileHumanTexSet* owner, const char* path, int heap);
    ~CFileTexPar() override;

    void OnReadDone(vmk::u32 file_handle) override;
    void OnMember(const char* member) override;

    vmk::grow_array<vmk::s32> preloaded_textures;

private:
    CFileHumanTexSet* owner_;
};

class CFileHumanTexSet : public CHumanTexSet {
public:
    CFileHumanTexSet(const char* path, vmk::s32 number, int heap);
    ~CFileHumanTexSet() override;

    bool IsFinished() override { return archive.HasFlag(FILE_LOADED); }
    void Wait() override { archive.Wait(); }

    CFileTexPar archive;
};

// The texture of a part file: the loaded one of the path's name key (its
// file stem; reference added), else the file read and made into a texture of
// the part table under that key; -1 when neither. Runs mesh::purge_unused
// before it answers.
vmk::s32 human_part_texture(const char* path);
// A texture of the part table made from an image under the name key `key`:
// its id, or -1.
vmk::s32 human_part_texture_from_image(const void* image, vmk::u32 bytes,
                                       const vmk::HashedName& key);
// The end of a member walk (`member` null): the archive image is freed, as
// the sets keep only what they took from it. False for a member.
bool human_part_walk_ended(CFileBase& archive, const char* member);
// Reads a member whole (heap `heap`): the block (free with mem_free) and its
// size, or null.
void* human_part_read(const char* member, int heap, vmk::u32* size);
