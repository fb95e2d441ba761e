#include "src/file/file_stage_flag.h"

#include <cstring>

#include "engine/core/bytes.h"
#include "src/file/be_fixup.h"
#include "src/sequence/sequence_service.h"
#include "src/stage/stage_service.h"

using vmk::s32;
using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

constexpr u32 k_flag_header_bytes = 12;

// Checks the street name file and fills `lists`; the refusal when a check
// fails (then `lists` must be dropped).
vmk::refusal walk_street_names(const u8* bytes, u32 size, const u8* (&lists)[STREET_NAME_STAGES]) {
    u32 at = 0;
    while (at < size) {
        if (size - at < 2) {
            return {"record past the end", at};
        }
        const u32 next = vmk::load_le16(bytes + at);
        const u8* name = bytes + at + 2;
        const void* name_end = std::memchr(name, 0, size - at - 2);
        if (name_end == nullptr) {
            return {"stage name past the end", at + 2};
        }
        const u8* list = static_cast<const u8*>(name_end) + 1;
        // The list: entries up to key 0xFF, each text ending in its NUL.
        for (u64 e = static_cast<u64>(list - bytes);;) {
            if (e >= size) {
                return {"street list past the end", at};
            }
            if (bytes[e] == STREET_KEY_END) {
                break;
            }
            if (size - e < 2 || size - e - 2 < u64{bytes[e + 1]} + 1) {
                return {"street text past the end", e};
            }
            if (bytes[e + 2 + bytes[e + 1]] != 0) {
                return {"street text not terminated", e};
            }
            e += 3 + u64{bytes[e + 1]};
        }
        for (u32 i = 0; i < STREET_NAME_STAGES; ++i) {
            const char* stage = seq::seam().GetStageName(i);
            if (stage != nullptr && std::strcmp(stage, reinterpret_cast<const char*>(name)) == 0) {
                lists[i] = list;
                break;
            }
        }
        if (next >= size) {
            break;
        }
        if (next <= at) {
            return {"next record does not advance", at};
        }
        at = next;
    }
    return {};
}

}  // namespace

// ---- CFileStageFlag ----

CFileStageFlag::CFileStageFlag(const char* file_path, int heap_id, int file_mode)
    : CFileBase(file_path, heap_id, file_mode) {}

CFileStageFlag::~CFileStageFlag() {
    // The parse hook must see the end of a request still running.
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

void CFileStageFlag::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    record_count = 0;
    record_size = 0;
    records = nullptr;
    header_word = 0;
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    be_fixup_plan plan(data, loaded_size);
    plan.swap(0, 3, "shorter than the header");
    const u32 size_word = plan.word(4);
    const s32 count = static_cast<s32>(plan.word(8));
    if (size_word < STAGE_FLAG_SWAPPED_BYTES || size_word % 4 != 0) {
        plan.fail("record size under 128 bytes or not whole words", 4);
    } else if (count < 0) {
        plan.fail("negative record count", 8);
    } else if (u64{size_word} * static_cast<u64>(count) > u64{loaded_size} - k_flag_header_bytes) {
        plan.fail("records past the end", 8);
    }
    for (s32 i = 0; i < count && !plan.why; ++i) {
        plan.swap(k_flag_header_bytes + u64{size_word} * static_cast<u32>(i),
                  STAGE_FLAG_SWAPPED_BYTES / 4, "records past the end");
    }
    if (!plan.ok()) {
        vmk::report_refusal("stage: flag file", plan.why, loaded_size, path, data);
        return;
    }
    plan.apply(data);
    const auto* words = static_cast<const u32*>(data);
    header_word = words[0];
    record_size = static_cast<s32>(words[1]);
    record_count = static_cast<s32>(words[2]);
    records = static_cast<const u8*>(data) + k_flag_header_bytes;
}

const u8* CFileStageFlag::GetRecord(u32 index) const {
    if (records == nullptr || index >= static_cast<u32>(record_count)) {
        return nullptr;
    }
    return records + u64{index} * static_cast<u32>(record_size);
}

// ---- CFileStreetName ----

CFileStreetName::CFileStreetName(const char* file_path, int heap_id, int file_mode, int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {}

CFileStreetName::~CFileStreetName() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

void CFileStreetName::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    std::memset(lists, 0, sizeof lists);
    if (loaded_status != FILE_STATUS_OK || data == nullptr || loaded_size == 0) {
        return;
    }
    const vmk::refusal why = walk_street_names(static_cast<const u8*>(data), loaded_size, lists);
    if (why) {
        std::memset(lists, 0, sizeof lists);
        vmk::report_refusal("stage: street name file", why, loaded_size, path, data);
    }
}

const char* CFileStreetName::Find(s32 stage_id, u8 key) const {
    if (stage_id < 0 || static_cast<u32>(stage_id) >= STREET_NAME_STAGES || key == STREET_KEY_END) {
        return nullptr;
    }
    // The load checked every list: entries stay inside the file up to 0xFF.
    for (const u8* e = lists[stage_id]; e != nullptr && *e != STREET_KEY_END; e += 3 + e[1]) {
        if (*e == key) {
            return reinterpret_cast<const char*>(e + 2);
        }
    }
    return nullptr;
}

const char* CFileStreetName::FindCurrent(u8 key) const {
    return Find(stage::seam().current_stage_index(), key);
}
