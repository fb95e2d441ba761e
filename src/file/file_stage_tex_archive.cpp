#include "src/file/file_stage_tex_archive.h"

#include "src/memory/alloc.h"
#include "src/stage/stage_service.h"

void CFileStageTexArchive::OnMember(const char* member) {
    CFileArchiveTex::OnMember(member);
    if (member != nullptr) {
        return;
    }
    const vmk::s32 stage_index = stage::seam().current_stage_index();
    const bool wanted =
        (stage_index >= 0 && stage_index <= 4) || stage_index == 118 || stage_index == 119;
    if (!wanted) {
        return;
    }
    // The stage action is told only of an area that exists: it destroys
    // what it is told of.
    if (mem_create_area(k_stage_texture_heap, k_stage_texture_area, k_stage_texture_area_bytes, 128,
                        1) == vmk::k_ok) {
        stage::seam().texture_area_created();
    }
}
