// The chicken-race minigame's tables: breeders, the player's birds, hens,
// rival birds and courses. Nothing is built at load; every query reads the
// cells of row `id` on demand, and only when that row's id column holds `id`
// (otherwise the query's default applies). Keyword cells become numbers; a
// cell that holds none of its keywords leaves its field as the caller set it.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_csv.h"

// The bird parameter record; a query writes only the fields its table holds,
// the caller clears the record first.
struct NagoyaCochinBirdParams {
    vmk::s32 values[8];  // value 0 to 7
    vmk::s32 skills[5];  // skill slots 0 to 4
    vmk::s32 kind;       // always set to 2
    vmk::s32 personality;
    vmk::s32 running_style;
    vmk::s32 colour;
};
static_assert(sizeof(NagoyaCochinBirdParams) == 17 * 4);

struct NagoyaCochinBreederEntry {
    vmk::s32 fields[5];
};

// Base of the five tables: the file "data/minigame<language>/nagoya_cochin/<file>"
// in heap 2, read whole.
class CFileNagoyaCochin : public CFileCsv {
public:
    CFileNagoyaCochin(const char* file, vmk::u32 id_column);

    void OnTableLoaded() override {}

protected:
    // Whether row `id` exists and its id column holds `id`.
    bool RowCarries(vmk::u32 id) const;

    vmk::u32 id_column_;
};

class CFileNagoyaCochinBreeder : public CFileNagoyaCochin {
public:
    CFileNagoyaCochinBreeder();
    // The id column of row `id` (-1 without the row); when it is `id` the
    // entry is filled and column 7 is returned.
    vmk::s32 GetEntry(NagoyaCochinBreederEntry* out, vmk::u32 id) const;
};

class CFileNagoyaCochinBirdMine : public CFileNagoyaCochin {
public:
    CFileNagoyaCochinBirdMine();
    void GetParams(NagoyaCochinBirdParams* out, vmk::u32 id) const;
};

class CFileNagoyaCochinBirdMesu : public CFileNagoyaCochin {
public:
    CFileNagoyaCochinBirdMesu();
    void GetParams(NagoyaCochinBirdParams* out, vmk::u32 id) const;
    // Column 0 of row `id`, or of row 0 when row `id` does not carry the id.
    const char* GetName(vmk::u32 id) const;
};

class CFileNagoyaCochinBirdEnemy : public CFileNagoyaCochin {
public:
    CFileNagoyaCochinBirdEnemy();
    void GetParams(NagoyaCochinBirdParams* out, vmk::u32 id) const;
    const char* GetName(vmk::u32 id) const;
};

class CFileNagoyaCochinCourse : public CFileNagoyaCochin {
public:
    CFileNagoyaCochinCourse();
    // Column 2 (5 by default).
    vmk::s32 GetValue2(vmk::u32 course) const;
    // Kind of tile 0-6 (column 3 + tile; column 3 for larger tile numbers),
    // 0 by default and for text that is no tile kind.
    vmk::s32 GetTileKind(vmk::u32 course, vmk::u32 tile) const;
    // Column 10 (0 by default).
    vmk::s32 GetValue10(vmk::u32 course) const;
};
