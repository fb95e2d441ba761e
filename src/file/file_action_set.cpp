#include "src/file/file_action_set.h"

#include <cstring>
#include <new>

#include "engine/core/bytes.h"
#include "engine/core/rand15.h"
#include "src/file/file_motion_property.h"
#include "src/memory/alloc.h"
#include "src/motion/motion_service.h"

using vmk::u16;
using vmk::u32;
using vmk::u8;

namespace {

constexpr const char* k_what = "action set: file";
constexpr u8 k_list_end = 0xFF;

// Scans a name list at `at`: the texts' count and the position after the
// 0xFF byte.
vmk::refusal scan_names(const u8* bytes, u32 size, u32 at, u32* count, u32* next) {
    u32 n = 0;
    while (at < size && bytes[at] != k_list_end) {
        const void* end = std::memchr(bytes + at, 0, size - at);
        if (end == nullptr) {
            return {"name not ended inside the file", at};
        }
        at = static_cast<u32>(static_cast<const u8*>(end) - bytes) + 1;
        ++n;
    }
    if (at >= size) {
        return {"name list not ended by 0xFF inside the file", at};
    }
    *count = n;
    *next = at + 1;
    return {};
}

// Reads `count` 16-bit numbers at `at` (even); false when they do not fit.
bool read_halves(const u8* bytes, u32 size, u32 at, u32 count, bool big, std::vector<u16>* out) {
    if (at > size || count > (size - at) / 2) {
        return false;
    }
    out->resize(count);
    for (u32 i = 0; i < count; ++i) {
        (*out)[i] = big ? vmk::load_be16(bytes + at + i * 2) : vmk::load_le16(bytes + at + i * 2);
    }
    return true;
}

}  // namespace

// ---- NameSet ----

vmk::refusal CFileActionSet::NameSet::Parse(const u8* bytes, u32 size, u32 at, u32* next) {
    Clear();
    u32 count = 0;
    if (const vmk::refusal why = scan_names(bytes, size, at, &count, next)) {
        return why;
    }
    text_.assign(bytes + at, bytes + *next);
    names_.resize(count);
    u32 p = 0;
    for (u32 i = 0; i < count; ++i) {
        names_[i] = text_.data() + p;
        p += static_cast<u32>(std::strlen(names_[i])) + 1;
        map_.emplace(names_[i], i);
    }
    return {};
}

void CFileActionSet::NameSet::Clear() {
    text_.clear();
    names_.clear();
    map_.clear();
}

const char* CFileActionSet::NameSet::Name(u32 index) const {
    return index < names_.size() ? names_[index] : nullptr;
}

u32 CFileActionSet::NameSet::Find(const char* name) const {
    const auto found = name == nullptr ? map_.end() : map_.find(name);
    return found == map_.end() ? ACTION_SET_NOT_FOUND : found->second;
}

// ---- CFileActionSet ----

CFileActionSet::CFileActionSet(const char* file_path, int heap_id,
                               const CFileMotionProperty* property)
    : CFileBase(file_path, heap_id, FILE_MODE_READ_HIGH), property_(property) {}

CFileActionSet::~CFileActionSet() {
    // The parse hook must see the end of a request still running.
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

void CFileActionSet::Clear() {
    actions.Clear();
    sets.Clear();
    range_ends.clear();
    entry_actions.clear();
    entry_motion_sets.clear();
}

void CFileActionSet::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    Clear();
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    const auto* bytes = static_cast<const u8*>(data);
    vmk::refusal why;
    try {
        mem_heap_scope heap(k_heap_chara);
        why = [&]() -> vmk::refusal {
            if (loaded_size < ACTION_SET_NAMES_AT) {
                return {"file shorter than the header", 0};
            }
            const bool big = bytes[5] != 0;
            u32 at = 0;
            if (vmk::refusal r = sets.Parse(bytes, loaded_size, ACTION_SET_NAMES_AT, &at)) {
                return r;
            }
            if (vmk::refusal r = actions.Parse(bytes, loaded_size, at, &at)) {
                return r;
            }
            at += at & 1;
            if (!read_halves(bytes, loaded_size, at, sets.Count(), big, &range_ends)) {
                return {"range ends past the end of the file", at};
            }
            const u32 names_at = at + sets.Count() * 2;
            u32 entries = 0;
            if (vmk::refusal r = scan_names(bytes, loaded_size, names_at, &entries, &at)) {
                return r;
            }
            at += at & 1;
            if (!read_halves(bytes, loaded_size, at, entries, big, &entry_actions)) {
                return {"entry actions past the end of the file", at};
            }
            for (u32 s = 0; s < range_ends.size(); ++s) {
                if (range_ends[s] > entries) {
                    return {"range end past the entries", names_at - (sets.Count() - s) * 2};
                }
            }
            entry_motion_sets.resize(entries);
            motion::service& motions = motion::seam();
            const char* name = reinterpret_cast<const char*>(bytes + names_at);
            for (u32 e = 0; e < entries; ++e) {
                entry_motion_sets[e] =
                    property_ != nullptr ? property_->FindIdByName(name)
                                         : static_cast<u32>(motions.find_motion_property_id(name));
                name += std::strlen(name) + 1;
            }
            return {};
        }();
    } catch (const std::bad_alloc&) {
        why = {"no memory for the tables", 0};
    }
    if (why) {
        vmk::report_refusal(k_what, why, loaded_size, path, data);
        Clear();
    }
    if (!HasFlag(FILE_FOREIGN_BUFFER)) {
        mem_free(data);
    }
    data = nullptr;
}

u32 CFileActionSet::Run(u32 set, u32 action, u32 limit, u32* first) const {
    if (set >= range_ends.size()) {
        return 0;
    }
    const u32 start = set == 0 ? 0 : range_ends[set - 1];
    const u32 end = range_ends[set];
    u32 count = 0;
    for (u32 e = start; e < end && count < limit; ++e) {
        if (entry_actions[e] == action) {
            if (count == 0) {
                *first = e;
            }
            ++count;
        } else if (count != 0) {
            break;  // only the first run counts
        }
    }
    return count;
}

u32 CFileActionSet::Select(u32 set, u32 action) const {
    u32 first = 0;
    const u32 count = Run(set, action, ACTION_SET_MAX_CANDIDATES, &first);
    if (count == 0) {
        return 0;
    }
    if (count == 1) {
        return entry_motion_sets[first];
    }
    return entry_motion_sets[first + vmk::game_rand15() % count];
}

u32 CFileActionSet::SelectByName(const char* set_name, const char* action_name) const {
    const u32 set = sets.Find(set_name);
    const u32 action = actions.Find(action_name);
    if (set == ACTION_SET_NOT_FOUND || action == ACTION_SET_NOT_FOUND) {
        return 0;
    }
    return Select(set, action);
}

u32 CFileActionSet::GetMotionSets(u32* out, u32 capacity, u32 set, u32 action) const {
    if (out == nullptr) {
        return 0;
    }
    u32 first = 0;
    const u32 count =
        Run(set, action,
            capacity < ACTION_SET_MAX_CANDIDATES ? capacity : ACTION_SET_MAX_CANDIDATES, &first);
    for (u32 i = 0; i < count; ++i) {
        out[i] = entry_motion_sets[first + i];
    }
    return count;
}
