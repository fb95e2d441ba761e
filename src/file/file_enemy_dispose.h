// Enemy placement files and the enemy name list.
//
// A placement file (big-endian) places one enemy group: a position, a facing
// in degrees and the names of the characters whose resources it needs:
//
//   0  float x, 4 float y, 8 float z, 12 float facing in degrees
//   16 name count N, 20 pool size P, 24 offset of the name list, 28 unused,
//   32 offset of the pool, 36 unused
//
// The name list is N NUL-terminated strings packed one after another; the pool
// is P bytes of opaque data, copied and extended but never read here.
//
// The name list file (data/stay/enemy_name_all.bin): a big-endian count N,
// then N entries of the name, its NUL and one further byte.
//
// Outside data: every offset, count and terminator is checked against the
// loaded bytes before anything is taken from them. A file that fails a check
// loads with no names (and no pool), and its loader writes one refusal line
// (engine/file/refusal.h). A facing that is not a number or does not fit a
// 32-bit angle gives yaw 0.
//
// Threads: the parse hooks run where CFileBase runs them; the objects are
// otherwise used by one thread (the one that serves the file requests).
#pragma once

#include "engine/core/types.h"
#include "engine/file/refusal.h"
#include "src/file/file_base.h"

inline constexpr const char* FILE_ENEMY_DISPOSE_TAG = "src\\file\\file_enemy_dispose";
inline constexpr vmk::u32 ENEMY_DISPOSE_HEADER = 40;
inline constexpr vmk::u32 ENEMY_DISPOSE_REQUESTS = 100;

// What the checks find in a placement file: the fields of the header, and
// where the names and the pool lie. `why` is empty when the file passed.
struct enemy_dispose_layout {
    float position[3] = {};
    float facing = 0.0f;
    vmk::u32 name_count = 0;
    vmk::u32 pool_size = 0;
    vmk::u32 names_offset = 0;
    vmk::u32 pool_offset = 0;
    bool has_header = false;
    vmk::refusal why;
};
enemy_dispose_layout enemy_dispose_check(const void* data, vmk::u32 size);

// The facing in 16-bit angle units: degrees x 65,536 / 360, truncated; 0 for
// a facing that is not a number or whose angle does not fit 32 bits.
vmk::s32 enemy_dispose_yaw(float degrees);

// Checks a name list file whole: every entry's terminator and extra byte lie
// in the file. The count goes to *count (0 when refused).
vmk::refusal enemy_name_list_check(const void* data, vmk::u32 size, vmk::u32* count);

class CFileEnemyDispose : public CFileBase {
public:
    // A request set for 100 requests is made in heap 2.
    CFileEnemyDispose(const char* path, int heap, int mode, int blocking);
    ~CFileEnemyDispose() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // Once after a load: requests the resources of every name; a file without
    // names falls back to the battle-archive manager's three archives.
    void RequestCharacters();
    // Without the fallback: whether every request has loaded; with it: whether
    // each battle archive is absent or loaded.
    bool IsReady();
    // Extends the pool by `byte_count` bytes and requests the resources of the
    // `extra_count` entries of `extra_names` (null entries skipped). False, and
    // nothing changed, when the new pool cannot be had.
    bool AppendNames(vmk::u32 byte_count, const void* bytes, const char* const* extra_names,
                     vmk::u32 extra_count);

    // Fields, in order (after those of CFileBase).
    const char** names = nullptr;  // into `data`
    vmk::u8* pool = nullptr;
    vmk::u32 name_count = 0;
    vmk::u32 pool_size = 0;
    void* requests = nullptr;
    vmk::u32 names_pending = 0;
    float position[4] = {};
    vmk::s32 yaw = 0;
    vmk::u32 no_names = 0;
};

class CFileEnemyNameList : public CFileBase {
public:
    CFileEnemyNameList(const char* path, int heap, int mode, int blocking);
    ~CFileEnemyNameList() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // A name drawn with the shared 15-bit generator (one step); null when the
    // list is empty.
    const char* PickRandom();

    vmk::u32 name_count = 0;
    const char** names = nullptr;  // into `data`
};
