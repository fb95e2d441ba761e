#include "src/file/file_small_tables.h"

#include <cstring>
#include <new>

#include "engine/core/format.h"
#include "engine/core/parse.h"
#include "src/sequence/sequence_service.h"
#include "src/sound/sound_service.h"

using vmk::s32;
using vmk::u32;

// ---- continue points -------------------------------------------------------

CFileContinuePoint::~CFileContinuePoint() {
    delete[] points;
    points = nullptr;
}

void CFileContinuePoint::OnTableLoaded() {
    if (table == nullptr || table->row_count == 0 || points != nullptr) {
        return;
    }
    const u32 rows = table->row_count;
    points = new (std::nothrow) continue_point[rows];
    if (points == nullptr) {
        return;
    }
    for (u32 row = 0; row < rows; ++row) {
        points[row].position = seq::seam().FindPositionId(GetString(0, row), GetString(1, row));
        points[row].text = GetString(2, row);
    }
}

// ---- clean-up and gifts ----------------------------------------------------

u32 CFileGarbage::GetValue0(u32 row) const { return vmk::str_to_uint(GetString(0, row)); }
u32 CFileGarbage::GetValue2(u32 row) const { return vmk::str_to_uint(GetString(2, row)); }
u32 CFileGarbage::GetValue3(u32 row) const { return vmk::str_to_uint(GetString(3, row)); }
float CFileGarbage::GetRate4(u32 row) const { return vmk::str_to_float(GetString(4, row)) * 0.01f; }

const char* CFileGiftShop::GetText(s32 row) const {
    return row == -1 ? nullptr : GetString(1, static_cast<u32>(row));
}

// ---- comedy lines ----------------------------------------------------------

s32 tsukkomi_voice_value(const char* name) {
    static constexpr char k_prefix[] = "tsukkomi_voice_melisu_";
    static constexpr u32 k_set_lines[] = {3, 17, 18, 22};
    constexpr std::size_t prefix_length = sizeof k_prefix - 1;
    // "<prefix><set digit>_s<three digits>" exactly.
    if (name == nullptr || std::strncmp(name, k_prefix, prefix_length) != 0) {
        return -1;
    }
    const char* tail = name + prefix_length;
    if (std::strlen(tail) != 6 || tail[1] != '_' || tail[2] != 's') {
        return -1;
    }
    for (int i : {0, 3, 4, 5}) {
        if (tail[i] < '0' || tail[i] > '9') {
            return -1;
        }
    }
    const u32 set = static_cast<u32>(tail[0] - '0');
    const u32 line =
        static_cast<u32>((tail[3] - '0') * 100 + (tail[4] - '0') * 10 + (tail[5] - '0'));
    if (set >= 4 || line == 0 || line > k_set_lines[set]) {
        return -1;
    }
    u32 index = line - 1;
    for (u32 s = 0; s < set; ++s) {
        index += k_set_lines[s];
    }
    return k_tsukkomi_first_value + static_cast<s32>(index);
}

s32 CFileTsukkomi::FindRow(const char* name) const {
    if (name == nullptr || table == nullptr) {
        return -1;
    }
    for (u32 row = 0; row < table->row_count; ++row) {
        const char* cell = GetString(0, row);
        if (cell != nullptr && cell[0] != '\0' && std::strcmp(cell, name) == 0) {
            return static_cast<s32>(row);
        }
    }
    return -1;
}

const char* CFileTsukkomi::Text(u32 column, s32 row) const {
    return row == -1 ? nullptr : GetString(column, static_cast<u32>(row));
}

s32 CFileTsukkomi::GetVoiceCue(s32 row) const {
    if (row == -1) {
        return -1;
    }
    const char* name = GetString(0, static_cast<u32>(row));
    const s32 value = tsukkomi_voice_value(name);
    if (value < 0) {
        return -1;
    }
    char cue[256];
    vmk::str_nprintf(cue, sizeof cue, "%s_%s", name, name);
    return snd::seam().se_id_from_name(value, cue);
}

// ---- module tables ---------------------------------------------------------

CFileMgCsv* CFileMgCsv::Create(const char* path, int heap, int mode) {
    return new (std::nothrow) CFileMgCsv(path, heap, mode);
}

void CFileMgCsv::Destroy(CFileMgCsv* file) { delete file; }
