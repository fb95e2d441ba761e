#include "src/file/file_stage_profile.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "engine/core/parse.h"
#include "engine/file/refusal.h"
#include "src/memory/alloc.h"

using vmk::u32;
using vmk::u8;

namespace {

constexpr const char* k_what = "stage: profile list";
constexpr u32 k_max_lines = 0xFFFF;  // the entry count is 16-bit

// The number at `from` of the line ending at `end`, kept in 8 bits.
u8 number_at(const char* from, const char* end) {
    if (from >= end) {
        return 0;
    }
    return static_cast<u8>(
        vmk::str_to_uint(std::string_view(from, static_cast<std::size_t>(end - from))));
}

u8 section_kind(std::string_view name) {
    for (u32 k = 0; k < k_stage_profile_section_count; ++k) {
        if (name == k_stage_profile_sections[k]) {
            return static_cast<u8>(k);
        }
    }
    return k_stage_profile_unknown_kind;
}

// Reads the prefix tokens of the entry line [p, end) into `e`; true when a
// time-of-day token carried "-". The name is what follows them.
bool read_entry(char* p, char* end, StageProfileEntry& e) {
    bool no_variant = false;
    while (p < end && (*p == '{' || *p == '(' || *p == '[' || *p == '<')) {
        const char c1 = p + 1 < end ? p[1] : '\0';
        const char c2 = p + 2 < end ? p[2] : '\0';
        std::size_t step = 3;
        switch (*p) {
            case '{':
                e.detail = c1 == 'H' ? 2 : c1 == 'L' ? 1 : e.detail;
                break;
            case '(':
                e.group = c1 == 'A' ? 1 : c1 == 'B' ? 2 : c1 == 'U' ? 4 : e.group;
                break;
            case '[':
                e.time_of_day = c1 == 'A'   ? 15
                                : c1 == 'D' ? 2
                                : c1 == 'E' ? 4
                                : c1 == 'N' ? 1
                                : c1 == 'S' ? 8
                                            : e.time_of_day;
                no_variant |= c2 == '-';
                break;
            default:  // '<'
                step = 6;
                if (c1 == 'S') {
                    if (c2 == 'O' || c2 == 'X' || c2 == 'S') {
                        e.number = number_at(p + 3, end);
                        e.number_form = c2 == 'O' ? 1 : 0;
                        step = 7;
                    } else {
                        e.number = number_at(p + 2, end);
                        e.number_form = 1;
                    }
                }
                break;
        }
        p += std::min<std::size_t>(step, static_cast<std::size_t>(end - p));
    }
    e.name = p;
    return no_variant;
}

}  // namespace

CFileStageProfile::CFileStageProfile(const char* file_path, int heap_id, int file_mode,
                                     int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {}

CFileStageProfile::~CFileStageProfile() {
    // The parse hook must see the end of a request still running.
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

void CFileStageProfile::Release() {
    entries = nullptr;
    entry_count = 0;
    storage_.reset();
    text_.reset();
    text_size_ = 0;
}

void CFileStageProfile::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    Release();
    no_variant = 0;
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    if (loaded_size == 0) {
        no_variant = 1;
        return;
    }
    const auto* bytes = static_cast<const char*>(data);
    u32 lines = 0;
    for (u32 i = 0; i < loaded_size; ++i) {
        lines += bytes[i] == '\n' ? 1 : 0;
    }
    lines += bytes[loaded_size - 1] != '\n' ? 1 : 0;
    if (lines > k_max_lines) {
        vmk::report_refusal(k_what, {"more than 65535 lines", 0}, loaded_size, path, data);
        return;
    }
    mem_push_heap(k_heap_stage, 0, 1);
    text_.reset(new (std::nothrow) char[std::size_t{loaded_size} + 1]);
    storage_.reset(new (std::nothrow) StageProfileEntry[lines]);
    mem_pop_heap();
    if (text_ == nullptr || storage_ == nullptr) {
        vmk::report_refusal(k_what, {"no memory for the parse", 0}, loaded_size, path, data);
        Release();
        return;
    }
    std::memcpy(text_.get(), bytes, loaded_size);
    text_[loaded_size] = '\0';
    text_size_ = loaded_size;

    char* const text = text_.get();
    char* const text_end = text + loaded_size;
    u8 kind = 0;
    u32 count = 0;
    bool logged = false;
    for (char* line = text; line < text_end;) {
        auto* feed =
            static_cast<char*>(std::memchr(line, '\n', static_cast<std::size_t>(text_end - line)));
        char* end = feed != nullptr ? feed : text_end;
        char* const next = feed != nullptr ? feed + 1 : text_end;
        if (end > line && end[-1] == '\r') {
            --end;
        }
        std::memset(end, 0, static_cast<std::size_t>(next - end));  // the line end becomes NULs
        char* const start = line;
        line = next;
        const auto length = static_cast<u32>(end - start);
        if (length >= k_stage_profile_line_limit) {
            if (!logged) {
                vmk::report_refusal(
                    k_what,
                    {"line of 260 or more characters skipped", static_cast<vmk::u64>(start - text)},
                    loaded_size, path, data);
                logged = true;
            }
            continue;
        }
        if (length == 0 || *start == '#') {
            continue;
        }
        if (*start == '*') {
            kind = section_kind(std::string_view(start + 1, length - 1));
            continue;
        }
        StageProfileEntry& e = storage_[count++];
        e = StageProfileEntry{};
        if (read_entry(start, end, e)) {
            no_variant = 1;
        }
        e.kind = kind;
    }
    entry_count = static_cast<vmk::u16>(count);
    entries = count != 0 ? storage_.get() : nullptr;
}

const char* CFileStageProfile::NextLine(const char* cursor) const {
    const char* const text = text_.get();
    if (text == nullptr || cursor < text || cursor > text + text_size_) {
        return nullptr;
    }
    const char* const end = text + text_size_;
    // The copy ends in a NUL, so the search stops at the latest there.
    const char* p = cursor + std::strlen(cursor);
    while (p < end && *p == '\0') {
        ++p;
    }
    return p;
}
