#include "src/file/gfx/resident_chara.h"

#include <new>

#include "src/file/dedit_color.h"
#include "src/file/gfx/chara_common.h"
#include "src/file/gfx/common_tex.h"
#include "src/file/gfx/face_gmt.h"
#include "src/file/human_info.h"
#include "src/memory/alloc.h"

namespace {

resident_chara_files g_files;

template <class File>
void make(File*& global) {
    if (global == nullptr) {
        global = new (std::nothrow) File();
    }
}

template <class File>
void drop(File*& global) {
    delete global;
    global = nullptr;
}

}  // namespace

resident_chara_files& resident_chara() { return g_files; }

void resident_chara_create() {
    mem_heap_scope selection(k_heap_chara);
    make(g_files.colors);
    make(g_files.chara_list);
    make(g_files.bones);
    make(g_files.common_textures);
    make(g_files.human_info);
    make(g_files.edit_colors);
    make(g_files.face_motions);
}

void resident_chara_destroy() {
    mem_heap_scope selection(k_heap_chara);
    drop(g_files.face_motions);
    drop(g_files.edit_colors);
    drop(g_files.human_info);
    drop(g_files.common_textures);
    drop(g_files.bones);
    drop(g_files.chara_list);
    drop(g_files.colors);
}
