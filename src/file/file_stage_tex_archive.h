// The stage's texture archive: a texture archive that, when its member walk
// ends in one of the stages that need it (the towns 0-4 and stages 118 and
// 119), makes heap 13's texture area 2 and tells the stage action so.
#pragma once

#include "src/file/file_archive_tex.h"

class CFileStageTexArchive : public CFileArchiveTex {
public:
    using CFileArchiveTex::CFileArchiveTex;

    void OnMember(const char* member) override;
};

inline constexpr int k_stage_texture_heap = 13;
inline constexpr int k_stage_texture_area = 2;
inline constexpr vmk::u32 k_stage_texture_area_bytes = 0xC00000;
