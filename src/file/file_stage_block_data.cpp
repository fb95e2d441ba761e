#include "src/file/file_stage_block_data.h"

#include <cmath>
#include <cstring>

#include "engine/core/bytes.h"
#include "src/action/action_service.h"
#include "src/file/be_fixup.h"
#include "src/memory/alloc.h"

using vmk::u16;
using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

constexpr u32 k_layout_entry_bytes = 16;
constexpr u32 k_layout_point_words = 8;
constexpr u32 k_layout_extra_words = 8;
constexpr u32 k_layout_tail_count_at = 32;

void swap_word(u8* at) { vmk::store_le32(at, vmk::load_be32(at)); }

void swap_words(u8* at, u64 count) {
    for (u64 i = 0; i < count; ++i) {
        swap_word(at + 4 * i);
    }
}

// A 32-bit word holding two big-endian 16-bit values, after the plan has
// swapped it as one word: its halves trade places.
void exchange_halves(u8* at) {
    u8 b[4];
    std::memcpy(b, at, 4);
    const u8 out[4] = {b[2], b[3], b[0], b[1]};
    std::memcpy(at, out, 4);
}

// The layout's words; the 16-bit pairs are claimed as words and put right
// after the swap.
void plan_layout(be_fixup_plan& plan, std::vector<u32>* pairs) {
    if (!plan.swap(0, 1, "shorter than the header")) {
        return;
    }
    const u32 count = plan.word(0);
    u32 entries = 0;
    if (!plan.offset(4, u64{count} * k_layout_entry_bytes, 4, "entry table past the end",
                     &entries)) {
        return;
    }
    if (count != 0 && entries == 0) {
        plan.fail("entry table missing", 4);
        return;
    }
    for (u32 i = 0; i < count; ++i) {
        const u64 at = entries + u64{i} * k_layout_entry_bytes;
        const u32 points_n = plan.word(at) & 0xFFFFu;
        u32 points = 0;
        u32 extra = 0;
        u32 tail = 0;
        if (!plan.swap(at, 1, "entry table past the end") ||
            !plan.offset(at + 4, u64{points_n} * k_layout_point_words * 4, 4, "points past the end",
                         &points) ||
            (points == 0 && points_n != 0 && plan.fail("points missing", at + 4)) ||
            !plan.swap(points, points == 0 ? 0 : u64{points_n} * k_layout_point_words,
                       "points past the end") ||
            !plan.offset(at + 8, k_layout_extra_words * 4, 4, "extra block past the end", &extra) ||
            !plan.swap(extra, extra == 0 ? 0 : k_layout_extra_words, "extra block past the end") ||
            !plan.offset(at + 12, k_layout_tail_count_at + 4, 4, "tail record past the end",
                         &tail)) {
            return;
        }
        pairs->push_back(static_cast<u32>(at));
        if (tail == 0) {
            continue;
        }
        const u32 values = plan.word(u64{tail} + k_layout_tail_count_at);
        if (!plan.swap(tail, 1, "tail record past the end") ||
            !plan.swap(u64{tail} + k_layout_tail_count_at, 1 + u64{values},
                       "tail values past the end")) {
            return;
        }
        // The tail's 16-bit value shares its word with padding.
        pairs->push_back(tail);
    }
}

template <class T>
const T* target(const u32& word) {
    return be_fixup_target<const T>(&word);
}

void refuse(const char* what, const vmk::refusal& why, u32 size, const CFileBase& file) {
    vmk::report_refusal(what, why, size, file.path, file.data);
}

}  // namespace

// ---- CFileStageConfig ----

CFileStageConfig::CFileStageConfig(const char* file_path, int heap_id, int file_mode, int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {}

CFileStageConfig::~CFileStageConfig() {
    // The parse hook must see the end of a request still running.
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

void CFileStageConfig::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    header = nullptr;
    body = nullptr;
    body_size = 0;
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    if (loaded_size < 16) {
        refuse("stage: block configuration", {"shorter than the header", 0}, loaded_size, *this);
        return;
    }
    auto* bytes = static_cast<u8*>(data);
    swap_words(bytes + 4, 3);
    if (vmk::load_le32(bytes + 4) == 1) {
        swap_word(bytes);
    }
    header = static_cast<const u32*>(data);
    body = bytes + 16;
    body_size = loaded_size - 16;
}

// ---- CFileStageLayout ----

const StageLayoutPoint* StageLayoutEntry::Points() const {
    return target<StageLayoutPoint>(points);
}
const u32* StageLayoutEntry::Extra() const { return target<u32>(extra); }
const StageLayoutTail* StageLayoutEntry::Tail() const { return target<StageLayoutTail>(tail); }

CFileStageLayout::CFileStageLayout(const char* file_path, int heap_id, int file_mode, int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {}

CFileStageLayout::~CFileStageLayout() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

void CFileStageLayout::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    table = nullptr;
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    be_fixup_plan plan(data, loaded_size);
    std::vector<u32> pairs;
    plan_layout(plan, &pairs);
    if (!plan.ok()) {
        refuse("stage: path layout", plan.why, loaded_size, *this);
        return;
    }
    plan.apply(data);
    for (u32 at : pairs) {
        exchange_halves(static_cast<u8*>(data) + at);
    }
    table = static_cast<const u32*>(data);
}

const StageLayoutEntry* CFileStageLayout::GetEntry(u32 index) const {
    if (table == nullptr || index >= table[0]) {
        return nullptr;
    }
    const auto* entries = target<StageLayoutEntry>(table[1]);
    return entries == nullptr ? nullptr : entries + index;
}

const StageLayoutEntry* CFileStageLayout::FindEntry(u16 id) const {
    return GetEntry(FindNextEntry(id, 0));
}

u32 CFileStageLayout::FindNextEntry(u16 id, u32 start) const {
    for (u32 i = start; i < GetEntryCount(); ++i) {
        if (GetEntry(i)->id == id) {
            return i;
        }
    }
    return STAGE_LAYOUT_NONE;
}

const float* CFileStageLayout::GetPointPosition(u32 index, u32 point) const {
    const StageLayoutPoint* p = Point(index, point);
    return p == nullptr ? nullptr : p->position;
}

const float* CFileStageLayout::GetPointVector(u32 index, u32 point) const {
    const StageLayoutPoint* p = Point(index, point);
    return p == nullptr ? nullptr : p->vector;
}

const StageLayoutPoint* CFileStageLayout::Point(u32 index, u32 point) const {
    const StageLayoutEntry* e = GetEntry(index);
    if (e == nullptr || point >= e->point_count || e->Points() == nullptr) {
        return nullptr;
    }
    return e->Points() + point;
}

// ---- CFileStreetMap ----

CFileStreetMap::CFileStreetMap(const char* file_path, int heap_id, int file_mode, int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {}

CFileStreetMap::~CFileStreetMap() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

void CFileStreetMap::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    header = nullptr;
    bits = nullptr;
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    auto* bytes = static_cast<u8*>(data);
    if (loaded_size < 4) {
        refuse("stage: street map", {"shorter than the header", 0}, loaded_size, *this);
        return;
    }
    const u16 width = vmk::load_be16(bytes);
    const u16 height = vmk::load_be16(bytes + 2);
    if (u64{width / 8u} * height > loaded_size - 4) {
        refuse("stage: street map", {"rows past the end", 0}, loaded_size, *this);
        return;
    }
    vmk::store_le16(bytes, width);
    vmk::store_le16(bytes + 2, height);
    header = reinterpret_cast<const StreetMapHeader*>(bytes);
    bits = bytes + 4;
}

bool CFileStreetMap::CellOf(float x, float z, vmk::s32* cx, vmk::s32* cz) {
    *cx = 0;
    *cz = 0;
    const float fx = x + 256.0f;
    const float fz = z + 256.0f;
    // Cell numbers are 16-bit at most; anything outside (-65536, 65536),
    // NaN included, has no cell number (and no conversion to int is made).
    constexpr float k_limit = 65536.0f;
    if (!(fx > -k_limit && fx < k_limit && fz > -k_limit && fz < k_limit)) {
        return false;
    }
    *cx = static_cast<vmk::s32>(fx);  // truncation toward zero
    *cz = static_cast<vmk::s32>(fz);
    return true;
}

u32 CFileStreetMap::TestPoint(float x, float z) const {
    vmk::s32 cx = 0;
    vmk::s32 cz = 0;
    if (header == nullptr || !CellOf(x, z, &cx, &cz)) {
        return 0;
    }
    // A cell at the width or the height lies one past the map: outside.
    const u32 stride = header->width / 8u;
    if (cx < 0 || cz < 0 || cx >= header->width || cz >= header->height ||
        static_cast<u32>(cx) / 8 >= stride) {
        return 0;
    }
    const u8 byte = bits[u64{static_cast<u32>(cz)} * stride + static_cast<u32>(cx) / 8];
    return (byte >> (cx % 8)) & 1u;
}

// ---- CFileStageShading ----

CFileStageShading::CFileStageShading(const char* file_path, int heap_id, int file_mode,
                                     int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {}

CFileStageShading::~CFileStageShading() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    if (CActionBase* lighting = action::seam().GetLive(action::k_type_stage_lighting)) {
        action::classes_seam().reset_stage_shading(lighting);
    }
}

void CFileStageShading::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    if (loaded_status == FILE_STATUS_OK && data != nullptr) {
        auto* bytes = static_cast<u8*>(data);
        if (loaded_size < STAGE_SHADING_BYTES) {
            refuse("stage: shading", {"shorter than the shading block", 0}, loaded_size, *this);
        } else {
            if (bytes[5] != 0) {
                swap_words(bytes + 8, 3);
                swap_words(bytes + 32, 48);
            }
            float factor = 0;
            float vectors[48];
            std::memcpy(&factor, bytes + 16, sizeof factor);
            std::memcpy(vectors, bytes + 32, sizeof vectors);
            if (CActionBase* lighting = action::seam().GetLive(action::k_type_stage_lighting)) {
                action::classes_seam().set_stage_shading(lighting, factor, vectors);
            }
        }
    }
    // The lighting keeps its own copy: the bytes go whatever the outcome.
    if (data != nullptr && !HasFlag(FILE_FOREIGN_BUFFER)) {
        mem_free(data);
    }
    data = nullptr;
}

// ---- CFileSwitchTree ----

CFileSwitchTree::CFileSwitchTree(const char* file_path, int heap_id, int file_mode, int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {}

CFileSwitchTree::~CFileSwitchTree() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

void CFileSwitchTree::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    tree = nullptr;
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    auto* bytes = static_cast<u8*>(data);
    const char* what = "stage: switch tree";
    if (loaded_size < SWITCH_TREE_HEADER_BYTES) {
        refuse(what, {"shorter than the header", 0}, loaded_size, *this);
        return;
    }
    const bool big = bytes[5] != 0;
    auto stored = [&](u32 at) {
        return big ? vmk::load_be32(bytes + at) : vmk::load_le32(bytes + at);
    };
    const u32 data_bytes = stored(28);
    const u32 linked = stored(20);
    if (data_bytes % 4 != 0 || data_bytes > loaded_size - SWITCH_TREE_HEADER_BYTES) {
        refuse(what, {"data past the end", 28}, loaded_size, *this);
        return;
    }
    // A self-relative distance must fit a signed word; files are far smaller.
    if (linked >= loaded_size || loaded_size > 0x7FFFFFFFu) {
        refuse(what, {"linked offset past the end", 20}, loaded_size, *this);
        return;
    }
    if (big) {
        u8 kept[6];
        std::memcpy(kept, bytes, sizeof kept);
        swap_words(bytes, 8);
        std::memcpy(bytes, kept, sizeof kept);
        swap_words(bytes + SWITCH_TREE_HEADER_BYTES, data_bytes / 4);
    }
    if (linked != 0) {
        vmk::store_le32(bytes + 20, linked - 20);
    }
    tree = bytes;
}

const u32* CFileSwitchTree::GetWords() const {
    return tree == nullptr ? nullptr
                           : reinterpret_cast<const u32*>(tree + SWITCH_TREE_HEADER_BYTES);
}

u32 CFileSwitchTree::GetDataBytes() const {
    return tree == nullptr ? 0 : vmk::load_le32(tree + 28);
}

const u8* CFileSwitchTree::GetLinked() const {
    return tree == nullptr ? nullptr
                           : be_fixup_target<const u8>(reinterpret_cast<const u32*>(tree + 20));
}
