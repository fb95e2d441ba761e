#include "src/file/file_idol.h"

#include <cstring>

#include "engine/core/parse.h"
#include "src/memory/alloc.h"
#include "src/sequence/sequence_service.h"

using vmk::s32;
using vmk::s64;
using vmk::u16;
using vmk::u32;

// ---- jobs ------------------------------------------------------------------

CFileIdolWork::~CFileIdolWork() { Release(); }

void CFileIdolWork::Release() {
    mem_free(buffer);
    buffer = nullptr;
    for (u32 k = 0; k <= k_idol_job_kinds; ++k) {
        lists[k] = nullptr;
        counts[k] = 0;
    }
}

void CFileIdolWork::Rebuild() {
    Release();
    if (table == nullptr) {
        return;
    }
    const u32 rows = table->row_count;
    for (u32 r = 0; r < rows; ++r) {
        if (EvalCondition(9, r) == 0) {
            continue;
        }
        const u32 kind = GetInt(1, r);
        ++counts[0];
        if (kind >= 1 && kind <= k_idol_job_kinds) {
            ++counts[kind];
        }
    }
    if (counts[0] == 0) {
        return;
    }
    mem_push_heap(2, 0, 0);
    buffer =
        static_cast<s32*>(mem_alloc(sizeof(s32) * counts[0] * 2, "src\\file\\file_idol_work", 67));
    mem_pop_heap();
    if (buffer == nullptr) {
        Release();
        return;
    }
    s32* next = buffer;
    for (u32 k = 0; k <= k_idol_job_kinds; ++k) {
        lists[k] = next;
        next += counts[k];
    }
    u32 filled[k_idol_job_kinds + 1] = {};
    for (u32 r = 0; r < rows; ++r) {
        if (EvalCondition(9, r) == 0) {
            continue;
        }
        const u32 kind = GetInt(1, r);
        lists[0][filled[0]++] = static_cast<s32>(r);
        if (kind >= 1 && kind <= k_idol_job_kinds) {
            lists[kind][filled[kind]++] = static_cast<s32>(r);
        }
    }
}

u32 CFileIdolWork::GetListCount(u32 list) const {
    return list <= k_idol_job_kinds ? counts[list] : 0;
}

s32 CFileIdolWork::GetListEntry(u32 list, u32 i) const {
    return list <= k_idol_job_kinds && i < counts[list] ? lists[list][i] : -1;
}

u32 CFileIdolWork::CountClearedOfKind(u32 list) const {
    u32 n = 0;
    for (u32 i = 0; i < GetListCount(list); ++i) {
        n += EvalCondition(11, static_cast<u32>(lists[list][i])) != 0 ? 1 : 0;
    }
    return n;
}

u32 CFileIdolWork::CountCleared() const {
    u32 n = 0;
    for (u32 r = 0; table != nullptr && r < table->row_count; ++r) {
        n += GetInt(1, r) != 1 && EvalCondition(11, r) != 0 ? 1 : 0;
    }
    return n;
}

u32 CFileIdolWork::CountCountable() const {
    u32 n = 0;
    for (u32 r = 0; table != nullptr && r < table->row_count; ++r) {
        n += GetInt(1, r) != 1 ? 1 : 0;
    }
    return n;
}

// ---- growth levels ---------------------------------------------------------

CFileIdolLevel::walk CFileIdolLevel::Walk(u32 column, u32 v) const {
    walk w{0, 0, true, 0, 0};
    const u32 rows = table != nullptr ? table->row_count : 0;
    // The steps before the end mark.
    while (w.steps < rows && static_cast<s32>(GetInt(column, w.steps)) != k_idol_level_end) {
        ++w.steps;
    }
    s64 running = 0;
    for (u32 r = 0; r < w.steps; ++r) {
        const s64 x = static_cast<s32>(GetInt(column, r));
        const s64 threshold = column == 2 ? x : running + x;
        w.threshold = threshold;
        w.cell = x;
        if (threshold > static_cast<s64>(v)) {
            w.reached_all = false;
            return w;
        }
        running = threshold;
        ++w.level;
    }
    return w;
}

u32 CFileIdolLevel::GetLevel(u32 column, u32 v) const { return Walk(column, v).level; }

u32 CFileIdolLevel::GetNextThreshold(u32 column, u32 v) const {
    return static_cast<u32>(Walk(column, v).threshold);
}

float CFileIdolLevel::GetLevelFraction(u32 column, u32 v) const {
    const walk w = Walk(column, v);
    if (w.reached_all || w.cell == 0) {
        return 1.0f;
    }
    return 1.0f -
           static_cast<float>(w.threshold - static_cast<s64>(v)) / static_cast<float>(w.cell);
}

float CFileIdolLevel::GetProgress(u32 column, u32 v) const {
    const walk w = Walk(column, v);
    return w.steps == 0 ? 0.0f : static_cast<float>(w.level) / static_cast<float>(w.steps);
}

s32 CFileIdolLevel::GetDepartment(u32 v) const {
    // "環境", "広報", "営業".
    static const char* const k_departments[] = {
        "\xE7\x92\xB0\xE5\xA2\x83", "\xE5\xBA\x83\xE5\xA0\xB1", "\xE5\x96\xB6\xE6\xA5\xAD"};
    const u32 r = GetLevel(5, v);
    if (r == 0) {
        return 4;
    }
    const char* text = GetString(6, r - 1);
    for (s32 i = 0; i < 3; ++i) {
        if (text != nullptr && std::strcmp(text, k_departments[i]) == 0) {
            return i;
        }
    }
    return 4;
}

// ---- experience ------------------------------------------------------------

s32 CFileIdolExp::GetValue(s32 key, u32 column) const {
    for (u32 r = 0; table != nullptr && r < table->row_count; ++r) {
        if (static_cast<s32>(GetInt(1, r)) == key) {
            return static_cast<s32>(GetInt(column, r));
        }
    }
    return 0;
}

// ---- handshake voices ------------------------------------------------------

namespace {
constexpr u32 k_voice_columns[3] = {3, 7, 11};
}

CFileIdolHandshakeVoice::~CFileIdolHandshakeVoice() { Free(); }

void CFileIdolHandshakeVoice::Free() {
    mem_free(buffer);
    buffer = nullptr;
    for (u32 i = 0; i < 3; ++i) {
        lists[i] = nullptr;
        counts[i] = 0;
    }
}

void CFileIdolHandshakeVoice::OnTableLoaded() {
    Free();
    const u32 rows = table->row_count;
    u32 total = 0;
    for (u32 l = 0; l < 3; ++l) {
        for (u32 r = 0; r < rows; ++r) {
            counts[l] += GetString(k_voice_columns[l], r) != nullptr ? 1 : 0;
        }
        total += counts[l];
    }
    if (total == 0) {
        return;
    }
    mem_push_heap(2, 0, 0);
    buffer = static_cast<s32*>(
        mem_alloc(sizeof(s32) * total, "src\\file\\file_idol_handshake_voice", 118));
    mem_pop_heap();
    if (buffer == nullptr) {
        Free();
        return;
    }
    s32* next = buffer;
    for (u32 l = 0; l < 3; ++l) {
        lists[l] = next;
        next += counts[l];
        u32 n = 0;
        for (u32 r = 0; r < rows; ++r) {
            if (const char* cell = GetString(k_voice_columns[l], r)) {
                lists[l][n++] = vmk::str_to_int(cell);
            }
        }
    }
}

s32 CFileIdolHandshakeVoice::GetVoice(u32 list, u32 i) const {
    return list < 3 && i < counts[list] ? lists[list][i] : -1;
}

// ---- dance experience ------------------------------------------------------

u32 CFileDanceExp::IsUnlocked(u32 row) const {
    u16 high = 0xFFFF;
    u16 low = 0xFFFF;
    GetPair(1, row, &high, &low);
    if (high == 0xFFFF || low == 0xFFFF) {
        return 0;
    }
    const s32 group = seq::seam().FindGroup("EXP_MLS");
    if (group < 0) {
        return 0;
    }
    return seq::seam().IsFlag(static_cast<u32>(group), low, 1) != 0 ? 1 : 0;
}

u32 CFileDanceExp::SetForCurrentCharacter(u32 row, u32 value) const {
    const s32 character = seq::seam().get_chara();
    if (character < 0 || character > 3) {
        return 0;
    }
    u16 high = 0xFFFF;
    u16 low = 0xFFFF;
    GetPair(static_cast<u32>(character) + 1, row, &high, &low);
    if (high == 0xFFFF || low == 0xFFFF || (high == 0 && low <= 1)) {
        return 0;
    }
    seq::seam().SetFlag(high, low, value);
    return 1;
}
