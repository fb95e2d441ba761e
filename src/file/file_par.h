// Archive data files: a `.par` (PARC archive) loaded through the data-file
// road and, once it has arrived, mounted at a folder of the engine's file
// layer, so that every later read of a path under that folder is served from
// the archive.
//
// - CFileParBase mounts itself when its load completes: in memory mode the
//   whole archive is read into `data` and mounted from there (it must stay
//   there while mounted); in stream mode only the header and directory are
//   read, the file is left open, and the mount reads members through it (the
//   mount takes the open file; the file's size bounds every member).
// - CFilePar always loads in stream mode.
// - CFileParEx can walk the mounted folder tree once and hand every member
//   file to OnMember, then OnMember(null). In memory mode the mount is
//   destroyed after the walk: members are reachable by path only inside
//   OnMember. Stream mode keeps the mount.
// - CFileParListing opens a listing of its folder on load and reads it entry
//   by entry; CFileParDirList keeps listings of folders of its archive;
//   CFileParEffectSet notes which kinds of members an effect set holds.
//
// Folder: a given folder with "data/minigame/" takes the language folder
// ("data/minigame_ko/..." in Korean); no folder is the archive's own path
// without its extension. Either is stored as a full path below the data root,
// lower-cased. A folder, directory or member path longer than 259 characters
// is never cut into another path: such a folder is not mounted, and such
// directories and members are skipped by the walk (which bounds its depth).
//
// Threads: the parse hooks, the walk and the member hooks run where CFileBase
// runs OnLoaded (the thread serving the request); the objects are otherwise
// used by one thread. Mounts and listings are made under heap selection
// (2, 0, 0).
#pragma once

#include <vector>

#include "engine/core/handle.h"
#include "engine/core/types.h"
#include "src/file/file_base.h"

// One entry of a folder listing as the archive files hand it out.
struct ParDirRecord {
    vmk::u32 is_file = 0;  // 1 file, 0 folder
    vmk::u32 name_length = 0;
    vmk::u32 reserved = 0;  // left unchanged
    char name[64]{};
};

class CFileParBase : public CFileBase {
public:
    // `folder` null: the archive's path without its extension. Callers pass
    // FILE_MODE_READ or FILE_MODE_READ_HIGH and sync 0.
    CFileParBase(const char* path, int heap, const char* folder, int mode, int sync, vmk::u8 stream,
                 void* buffer = nullptr, vmk::u32 buffer_size = 0);
    ~CFileParBase() override;

    // The parse hook: mounts.
    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;
    // Mounts at the folder when the load succeeded; the mount handle (0 when
    // nothing was mounted).
    vmk::handle Mount();

    // Listings of the object's folder on its mount: open (the handle, 0 when
    // none), close, and read the next entry into `record` (false at the end
    // or on error, the record then unchanged).
    vmk::handle OpenListing();
    void CloseListing(vmk::handle listing);
    bool ReadListing(vmk::handle listing, ParDirRecord* record);
    // One part of a path (vmk::path_part) into a 260-byte buffer.
    static void PathPart(char* out260, const char* path, vmk::u32 part);

    // Fields, in order (after those of CFileBase).
    vmk::handle mount = 0;
    vmk::u8 stream = 0;
    char folder[FILE_PATH_BYTES]{};

protected:
    void DestroyMount();

private:
    void SetFolder(const char* given);

    bool file_handed_over_ = false;  // the stream mount took the open file
};

class CFilePar : public CFileParBase {
public:
    CFilePar(const char* path, int heap, const char* folder, int mode);
    static CFilePar* Create(const char* path, int heap, const char* folder, int mode);
    static void Delete(CFilePar* file);
};

class CFileParEx : public CFileParBase {
public:
    CFileParEx(const char* path, int heap, const char* folder, int mode, int sync, vmk::u8 stream,
               vmk::u8 walk, void* buffer = nullptr, vmk::u32 buffer_size = 0);
    ~CFileParEx() override;

    static CFileParEx* Create(const char* path, int heap, const char* folder, int mode, int sync,
                              vmk::u8 stream, vmk::u8 walk, void* buffer, vmk::u32 buffer_size);
    static void Delete(CFileParEx* file);

    // The parse hook: mounts and, with the walk flag, walks.
    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;
    // Called with every member's path during a walk, then with null.
    virtual void OnMember(const char* member);

    // Before the load has completed: walk when it does. Afterwards: walk now
    // while still mounted; otherwise nothing.
    void RequestWalk();
    // Hands every member file below the sub-path ("" is the root) to OnMember.
    void WalkMembers(const char* sub_path);

    vmk::u8 walk = 0;

protected:
    // The walk, the memory mode's unmount and the end-of-walk call.
    void WalkAndFinish();
};

class CFileParListing : public CFileParBase {
public:
    CFileParListing(const char* path, int heap, const char* folder, int mode, int sync,
                    vmk::u8 stream, vmk::u8 walk, void* buffer = nullptr, vmk::u32 buffer_size = 0);
    ~CFileParListing() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;
    bool ReadEntry(ParDirRecord* record);
    void Rewind();

    vmk::handle listing = 0;
};

class CFileParDirList : public CFileParEx {
public:
    CFileParDirList(const char* path, int heap, const char* folder, int mode);
    ~CFileParDirList() override;

    // Mounts once, in memory mode, and opens a listing of the root.
    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;
    // Opens a listing of `folder_path` on the mount, newest first; its handle.
    vmk::handle OpenDir(const char* folder_path);
    // Closes every listing, destroys the mount and frees the archive image.
    void Close();
    void CloseListings();

    std::vector<vmk::handle> listings;  // newest first
    vmk::u32 mounted_once = 0;
};

class CFileParEffectSet : public CFileParEx {
public:
    static constexpr vmk::u32 k_kinds = 4;

    CFileParEffectSet(const char* path, int heap, const char* folder, int mode);

    // Notes the first kind whose name occurs in the path.
    void OnMember(const char* member) override;
    void WalkIfMounted();
    const char* Prefix() const { return prefix; }
    // The data-relative path with its last four characters replaced by "/":
    // data/effect/x.par gives data/effect/x/.
    void RebuildPrefix();
    void ClearPrefix();
    // "ptc.par", "evt.spd", "evt.ind", "ply.chp"; null past the last.
    static const char* KindName(vmk::u32 i);

    char prefix[FILE_PATH_BYTES]{};
    vmk::u32 kind_mask = 0;
};

// The prefix of an archive's resources: the data-relative path with its last
// four characters (the extension) replaced by "/" and NULs; empty when there
// is no such path.
void file_par_prefix(char (&out)[FILE_PATH_BYTES], const char* relative_path);
