#include "src/file/file_small_data.h"

#include <cstring>
#include <new>

#include "engine/core/bytes.h"
#include "engine/core/looks_like_utf8.h"
#include "engine/core/text_convert.h"
#include "src/file/be_fixup.h"

using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

constexpr const char* k_mep_what = "effect: parameter file";
constexpr const char* k_pos_what = "scenario: player position file";
constexpr u32 k_pos_record_words = 12;
constexpr u32 k_name_bytes = 256;

void plan_player_pos(be_fixup_plan& plan) {
    if (!plan.swap(0, 4, "shorter than the header")) {
        return;
    }
    const u32 at = plan.word(0);
    const u32 count = plan.word(4);
    if (at % 4 != 0 || !plan.inside(at, u64{count} * k_pos_record_words * 4)) {
        plan.fail("records past the end", 0);
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        const u64 rec = at + u64{i} * k_pos_record_words * 4;
        u32 matrix = 0;
        if (!plan.text(rec, "position name past the end") ||
            !plan.swap(rec + 4, 9, "record words overlap") ||
            !plan.offset(rec + 40, 64, 4, "matrix past the end", &matrix) ||
            !plan.swap(rec + 44, 1, "record words overlap") ||
            !plan.swap(matrix, matrix == 0 ? 0 : 16, "matrix past the end")) {
            return;
        }
    }
}

}  // namespace

// ---- CFileMep ----

CFileMep::CFileMep(const char* file_path, int heap_id, int file_mode, int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {}

CFileMep::~CFileMep() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

void CFileMep::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    if (loaded_size < MEP_HEADER_BYTES) {
        vmk::report_refusal(k_mep_what, {"shorter than the header", 0}, loaded_size, path, data);
        return;
    }
    auto* bytes = static_cast<u8*>(data);
    const u32 count = (loaded_size - MEP_HEADER_BYTES) / 4;
    for (u32 i = 0; i < count; ++i) {
        u8* p = bytes + MEP_HEADER_BYTES + 4 * u64{i};
        vmk::store_u32(p, vmk::load_be32(p));
    }
    words = reinterpret_cast<const u32*>(bytes + MEP_HEADER_BYTES);
    word_count = count;
}

// ---- CFilePlayerPos ----

const char* PlayerPosRecord::Name() const { return be_fixup_target<const char>(&name); }

const float* PlayerPosRecord::Matrix() const { return be_fixup_target<const float>(&matrix); }

CFilePlayerPos::CFilePlayerPos(const char* file_path, int heap_id, int file_mode, int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {}

CFilePlayerPos::~CFilePlayerPos() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

void CFilePlayerPos::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    header = nullptr;
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    be_fixup_plan plan(data, loaded_size);
    plan_player_pos(plan);
    if (!be_fixup_finish(plan, data, loaded_size, k_pos_what, path)) {
        return;
    }
    header = static_cast<const u32*>(data);
}

const PlayerPosRecord* CFilePlayerPos::GetRecord(u32 index) const {
    if (header == nullptr || index >= header[1]) {
        return nullptr;
    }
    const auto* records =
        reinterpret_cast<const PlayerPosRecord*>(static_cast<const u8*>(data) + header[0]);
    return records + index;
}

u32 CFilePlayerPos::FindIndex(const char* wanted) const {
    if (wanted == nullptr || header == nullptr) {
        return 0xFFFFFFFFu;
    }
    char converted[k_name_bytes];
    if (str::looks_like_utf8(wanted)) {
        // A name that does not fit whole matches nothing (a cut one could
        // match another record).
        if (vmk::utf8_to_sjis(nullptr, 0, wanted) >= k_name_bytes) {
            return 0xFFFFFFFFu;
        }
        vmk::utf8_to_sjis(converted, sizeof converted, wanted);
        wanted = converted;
    }
    for (u32 i = 0; i < header[1]; ++i) {
        const char* name = GetRecord(i)->Name();
        if (name != nullptr && std::strcmp(name, wanted) == 0) {
            return i;
        }
    }
    return 0xFFFFFFFFu;
}

const PlayerPosRecord* CFilePlayerPos::FindRecord(const char* wanted) const {
    return GetRecord(FindIndex(wanted));
}

bool CFilePlayerPos::HasMatrix(u32 index) const {
    const PlayerPosRecord* r = GetRecord(index);
    return r != nullptr && r->matrix != 0;
}

void CFilePlayerPos::CollectWithMatrix(const PlayerPosRecord** out, u32 capacity,
                                       u32* count) const {
    for (u32 i = 0; i < GetCount() && *count < capacity; ++i) {
        if (HasMatrix(i)) {
            out[(*count)++] = GetRecord(i);
        }
    }
}

void CFilePlayerPos::CollectGroup(u32 group, u32* out, u32 capacity, u32* count) const {
    if (group == 0xFFFFFFFFu) {
        return;
    }
    for (u32 i = 0; i < GetCount() && *count < capacity; ++i) {
        if (GetRecord(i)->group == group) {
            out[(*count)++] = i;
        }
    }
}

// ---- CFileCsvPlain ----

CFileCsvPlain::CFileCsvPlain(const char* file_path, int heap_id, int file_mode)
    : CFileCsv(file_path, heap_id, file_mode) {}

const char* CFileCsvPlain::GetText(u32 column, u32 row) const {
    const char* text = GetString(column, row);
    return text == nullptr ? "" : text;
}

CFileCsvPlain* CFileCsvPlain::Create(const char* file_path, int heap_id, int file_mode) {
    return new (std::nothrow) CFileCsvPlain(file_path, heap_id, file_mode);
}

void file_object_delete(CFileBase* file) { delete file; }
