// The character common archives under "data/chara_common/": colour sets
// ("color.par"), the character-resource list ("list.par") and the skeleton
// models ("bone.par"). Each is an archive walked once when it has loaded;
// its member hook reads every member whole and hands it on, and the final
// call (no member) finishes: the colour entries are built, the bone-model
// table is built, and the archive image is freed.
//
// - CFileColorPar: the "name_list" member becomes the colour name list; every
//   other member goes to the characters' colour data (only the first one is
//   kept there; a refused one is freed).
// - CFileCharaListPar: the "name_list" member becomes the character-list name
//   list; every other member registers a character-resource entry under the
//   name key of its file stem, or raises the count of the entry of that name
//   (its image is then freed).
// - CFileBonePar: every member becomes a model resource (through the file
//   services' mesh-model creation) and a CMeshModel in its table of 96; the
//   creation's reference is given back. The excess past 96 is ignored and a
//   member the graphics system refuses adds nothing. The finished table goes
//   to the renderer's bone build.
//
// Name lists (the name-list format of the character archives): each global
// holds the fixed image of the first "name_list" member of its archive and is
// owned by the archive that filled it, which frees and clears it when it is
// destroyed. A second list, one arriving while the global is set, and one
// whose records do not fit its member (one refusal line) are freed and ignored.
//
// A failed or unmountable archive fills nothing. Destruction cancels and waits
// for a request still running, then: the colour archive frees its name list
// and clears the colour data; the list archive clears the character-resource
// entries and frees its name list; the bone archive empties the renderer's
// table and deletes its models.
//
// Threads: construction, the walk and destruction on the thread that serves
// data-file requests (the main thread).
#pragma once

#include "engine/core/types.h"
#include "src/file/file_par.h"

class CMeshModel;

inline constexpr vmk::u32 k_bone_models = 96;
// Flags and table of the skeleton models' creation.
inline constexpr vmk::u32 k_bone_model_flags = 1;
inline constexpr vmk::u32 k_bone_model_table = 4;
inline constexpr const char* k_color_par_path = "data/chara_common/color.par";
inline constexpr const char* k_chara_list_par_path = "data/chara_common/list.par";
inline constexpr const char* k_bone_par_path = "data/chara_common/bone.par";

// A process-wide name list: a fixed name-list image and its record count.
struct resident_name_list {
    void* image = nullptr;
    vmk::u32 count = 0;
    const void* owner = nullptr;  // the archive that filled it
};
resident_name_list& color_name_list();
resident_name_list& chara_name_list();

// Reads an archive member whole into a block of heap selection
// (heap, 0, heap_flags) without draining the request ring: the block (free
// with mem_free) and its size, or null.
void* resident_member_read(const char* member, int heap, vmk::u8 heap_flags, vmk::u32* size);
// Whether the file stem of `member` is `stem` (compared lower-cased).
bool resident_member_is(const char* member, const char* stem);

class CFileColorPar : public CFileParEx {
public:
    explicit CFileColorPar(const char* file_path = k_color_par_path);
    ~CFileColorPar() override;
    void OnMember(const char* member) override;
};

class CFileCharaListPar : public CFileParEx {
public:
    explicit CFileCharaListPar(const char* file_path = k_chara_list_par_path);
    ~CFileCharaListPar() override;
    void OnMember(const char* member) override;
};

class CFileBonePar : public CFileParEx {
public:
    explicit CFileBonePar(const char* file_path = k_bone_par_path);
    ~CFileBonePar() override;
    void OnMember(const char* member) override;

    // Fields (after those of CFileParEx).
    vmk::u32 model_count = 0;
    CMeshModel** models = nullptr;  // k_bone_models
};
