// Map archives: the contents of the map screens' sheets. One common archive
// ("data/map_par_hd/map_cmn.par": icons and models shared by every sheet) and
// one archive per sheet ("data/map_par_hd/<sheet>.par"). Each is a CFileParEx
// in memory mode, mounted at its folder (normally "data/map") and walked once:
// every member is loaded as it is met and kept in slot tables, then the
// archive bytes are freed.
//
// - ".gmd" members become models (CMeshModel) in the model slot of their name,
//   ".dds" members textures in the texture slot of their name; a name in no
//   list is skipped unread. The name is the member's path after the mount
//   folder, without its 4-character extension; for textures a leading
//   "2d_qv_" is dropped too. Members not below the mount folder are skipped.
// - Every other member is a map record (MapImbRecord), read whole under heap
//   11 and stored at the next record position, up to the record capacity
//   (later members are skipped). An empty or unreadable member, one shorter
//   than 64 bytes and one whose offsets leave it take their position with a
//   null record (a refusal line names the failing check). Records are
//   big-endian, swapped in place; offsets become self-relative.
// - At the end of the walk the records of kind 9 are numbered 0, 1, 2 ... in
//   load order.
//
// Slot tables: the common archive has 2 model slots and 57 texture slots
// (fixed names) and the map information file's common record count; a sheet
// archive has a model slot per item of its groups 1-4, a texture slot per item
// of groups 1 and 2 and the entry's record count. A sheet whose map id has no
// entry has no slots: every member is skipped and every query answers null,
// 0 or -1. Counts above 16,777,215 slots are refused the same way (the common
// archive then keeps its model and texture slots but has no records).
//
// Threads: construction, the walk and every query on the thread that serves
// the file requests (the main thread).
#pragma once

#include "engine/core/types.h"
#include "engine/file/refusal.h"
#include "src/file/file_par.h"

class CFileMapInfo;
class CMeshModel;
struct MapInfoEntry;

inline constexpr vmk::u32 MAP_MODEL_SLOT_KIND = 1;
inline constexpr vmk::u32 MAP_TEXTURE_SLOT_KIND = 2;
inline constexpr vmk::u32 MAP_NO_SLOT = 0xFFFFFFFFu;
inline constexpr vmk::u32 MAP_COMMON_MODELS = 2;
inline constexpr vmk::u32 MAP_COMMON_TEXTURES = 57;
inline constexpr vmk::u32 MAP_RECORD_BYTES = 64;
inline constexpr vmk::u32 MAP_RECORD_NO_CONDITION = 0x80000000u;

// One map record once loaded; offsets self-relative (0 = none).
struct MapImbRecord {
    float position[3];
    vmk::u32 value12;
    vmk::u8 kind;
    vmk::u8 number;  // kind 9: numbered at load
    vmk::u16 value18;
    vmk::u32 value20;
    vmk::u32 condition;   // 24: message-script record block
    vmk::u32 offsets[3];  // 28, 32, 36
    vmk::u32 map_id;
    vmk::u32 value44;
    vmk::u32 category;
    vmk::u32 value52;
    vmk::u32 value56;
    vmk::u32 flags;  // bit 31: no condition block

    const void* Target(vmk::u32 i) const;  // offsets[i]; null for 0
    const void* Condition() const;
};
static_assert(sizeof(MapImbRecord) == MAP_RECORD_BYTES);

// Swaps and resolves a record of `size` bytes in place (handing its condition
// block to the message layer). False, the record untouched and *why set,
// when it is shorter than 64 bytes or an offset leaves it.
bool map_imb_record_swap(void* record, vmk::u32 size, vmk::refusal* why);

class CFileMapPar : public CFileParEx {
public:
    // `info` is not owned and must outlive the archive.
    CFileMapPar(CFileMapInfo* info, const char* path, int heap, const char* folder, int mode);
    ~CFileMapPar() override;

    void OnMember(const char* member) override;
    // 7: the slot of `name` (the member's name with its extension) among the
    // models (kind 1) or textures (kind 2); MAP_NO_SLOT when none.
    virtual vmk::u32 FindSlot(vmk::u32 kind, const char* name);
    // 8: the folder the models' textures are looked up in.
    virtual void GetTextureFolder(char (&out)[FILE_PATH_BYTES]);

    CMeshModel* GetModel(vmk::u32 slot) const;
    CMeshModel* GetModelOfKind(vmk::u32 kind, vmk::u32 index) const;
    vmk::u32 GetKindBase(vmk::u32 kind) const;
    vmk::u32 GetKindCount(vmk::u32 kind) const;
    vmk::s32 GetTexture(vmk::u32 slot) const;  // 0 past the slots, -1 until loaded
    const MapImbRecord* GetImb(vmk::u32 index) const;
    vmk::u32 GetImbCount() const { return record_capacity; }

    // Fields, in order (after those of CFileParEx).
    CFileMapInfo* map_info = nullptr;
    CMeshModel** models = nullptr;
    vmk::u32 model_count = 0;
    vmk::s32* textures = nullptr;
    vmk::u32 texture_count = 0;
    MapImbRecord** records = nullptr;
    vmk::u32 record_capacity = 0;
    vmk::u32 record_count = 0;
    vmk::u32 record_bytes = 0;
    vmk::u32 model_bytes = 0;
    vmk::u32 texture_bytes = 0;

protected:
    // The entry of the archive's own sheet (null for the common archive).
    virtual const MapInfoEntry* OwnEntry() const { return nullptr; }
    // Sizes the slot tables under `heap` (models null, textures -1, records
    // null); false (and no tables) when memory runs out.
    bool AllocateSlots(int heap, vmk::u32 model_slots, vmk::u32 texture_slots,
                       vmk::u32 record_slots);

private:
    // The first model slot and the item count of a group kind (253, 13,
    // 252); 0 and 0 (false) for any other kind or without an entry.
    bool KindRange(vmk::u32 kind, vmk::u32* base, vmk::u32* count) const;
    void LoadRecord(const char* member);
    void LoadModel(const char* member, const char* name);
    void LoadTexture(const char* member, const char* name);
    void FinishWalk();
};

class CFileMapParCommon : public CFileMapPar {
public:
    CFileMapParCommon(CFileMapInfo* info, const char* path, int heap, const char* folder, int mode);

    vmk::u32 FindSlot(vmk::u32 kind, const char* name) override;
    void GetTextureFolder(char (&out)[FILE_PATH_BYTES]) override;

    // The fixed names of the slots.
    static const char* ModelName(vmk::u32 slot);
    static const char* TextureName(vmk::u32 slot);
};

class CFileMapParEntry : public CFileMapPar {
public:
    CFileMapParEntry(CFileMapInfo* info, vmk::u32 map_id, const char* path, int heap,
                     const char* folder, int mode);
    ~CFileMapParEntry() override;

    vmk::u32 FindSlot(vmk::u32 kind, const char* name) override;
    void GetTextureFolder(char (&out)[FILE_PATH_BYTES]) override;

    vmk::u64* owner_words = nullptr;  // record-capacity words, zeroed, for the owner
    vmk::u32 map_id = 0;

protected:
    const MapInfoEntry* OwnEntry() const override;
};
