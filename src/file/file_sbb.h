// Texture packages of the 2D scenes and the sprite archive: archives whose
// ".dds" members become textures for the 2D layer.
//
// CFileSbb is the package of one 2D scene ("<folder><name>.par"): a list text
// and the scene's ".dds" files. List: line 1 the count N (decimal), line 2
// the list's own name (skipped), lines 3 to N + 2 one texture file name each
// (an empty line keeps its place: names are indexed by line). Lines end in
// CR LF or LF; a last line without one counts. Lines past the count are
// ignored. The list is parsed in a NUL-terminated copy. A member matches the
// first line whose name (".dds" in it) its file name ends with, compared
// without case; each texture goes to the id slot of its line. When the walk
// ends the scene player gets the ids (-1 where no member came). A ".dds"
// member that no line names is released as soon as the list is known (at
// the end of the walk when the list comes after it), and a second member
// for a line releases the first. A list whose count is negative, not a
// number, or more than its lines hold is refused with one line; the package
// then delivers no ids. The package releases its textures and frees the
// scene data block the scene player handed it when it is destroyed (or,
// for the block, on Release).
//
// CFileSpriteArchive makes every member a texture (the texture archive's
// member hook) and registers with the 2D renderer each whose file name is a
// built-in 2D texture name (ids 0-162), clamped and filtered. The
// registrations are dropped when the archive is destroyed; the textures are
// the base's. A second member for the same id replaces the first's
// registration.
//
// Threads: the member hooks run where CFileBase runs OnLoaded (the thread
// serving the request, the main thread); the objects belong to that thread.
#pragma once

#include <string>
#include <vector>

#include "engine/core/types.h"
#include "src/file/file_archive_tex.h"

inline constexpr vmk::s32 SBB_TEXTURE_GROUP = 7;

class CFileSbb : public CFileArchiveTex {
public:
    static constexpr vmk::u32 k_not_found = 0xFFFFFFFFu;

    CFileSbb(const char* path, int heap, vmk::s32 texture_group, vmk::s32 scene_slot,
             void* scene_data);
    ~CFileSbb() override;

    void OnMember(const char* member) override;
    // Cancels and waits for an unfinished load, then frees the scene data.
    void Release();
    // Index of `name` among the list's names (lower case, no folder or
    // extension), or k_not_found (also before the list is read).
    vmk::u32 FindListName(const char* name) const;
    // Hands the ids to the scene player again.
    void Deliver();

    // Parses a list text of `bytes` bytes; false (the list refused, with the
    // check in `*why`) for a count that is negative or not a number ("bad
    // count") or above the lines after line 2.
    bool ParseList(const char* text, vmk::u32 bytes, const char** why);

    vmk::s32 scene_slot = 0;
    void* scene_data = nullptr;
    vmk::s32 list_count = -1;             // -1 until the list is read
    std::vector<vmk::s32> handles;        // texture ids by line, -1 for none
    std::vector<std::string> names;       // the lines' names, "" for none
    std::vector<std::string> list_names;  // lower case, no folder or extension

private:
    void Store(const char* member, vmk::s32 texture);

    std::vector<std::pair<std::string, vmk::s32>> pending_;  // members before the list
};

class CFileSpriteArchive : public CFileArchiveTex {
public:
    static constexpr vmk::u32 k_records = 163;

    CFileSpriteArchive(const char* path, int heap, vmk::s32 texture_group, const char* folder);
    ~CFileSpriteArchive() override;

    void OnMember(const char* member) override;

    struct Registration {
        vmk::u32 id = 0;
        vmk::u32 zero0 = 0;
        vmk::s32 texture = -1;
        vmk::u32 zero1 = 0;
    };
    Registration registrations[k_records];
};
