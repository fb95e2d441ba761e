// In-place fix-up of big-endian data files whose tables refer to each other
// by file offsets: a plan of which 32-bit words to byte-swap and which of
// them to turn into self-relative offsets, checked whole before a byte of the
// file changes.
//
// A loader walks its layout over the untouched big-endian bytes, claiming
// words as it goes. Each claim checks that the words lie inside the loaded
// bytes, on a 4-byte boundary, and that no word is claimed twice (a word
// swapped twice, or an offset rewritten twice, would no longer point where it
// was checked to point). The first failing check is kept in `why` (the check's
// text and the byte where the field starts) and every later claim fails too.
// Only a plan without a failed check is applied: each claimed word is swapped
// in one pass, and each claimed offset word that is not 0 becomes the
// distance from the word itself to its target (self-relative; 0 stays 0).
// Texts are checked twice: when claimed, over the bytes as loaded, and again
// by ok() over the bytes as apply() will leave them, since a swapped or
// rewritten word inside or after a text can move or remove its NUL.
//
// Capacity: files of at most 2 GiB - 1 bytes (offsets then fit a signed
// distance); the plan holds one byte per word of the file. Not thread-safe;
// one plan per load.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/core/types.h"
#include "engine/file/refusal.h"

class be_fixup_plan {
public:
    be_fixup_plan(const void* data, vmk::u32 size);

    // The big-endian word at `at` as the file holds it; 0 past the end.
    vmk::u32 word(vmk::u64 at) const;
    // Whether `bytes` bytes from `at` lie inside the file.
    bool inside(vmk::u64 at, vmk::u64 bytes) const { return at <= size_ && bytes <= size_ - at; }

    // Claims `count` words from `at` to be swapped.
    bool swap(vmk::u64 at, vmk::u64 count, const char* check);
    // Claims the word at `field` to be swapped and resolved, and reads it:
    // *target = the file offset it holds (0: none). A nonzero target must lie
    // inside the file with `bytes` bytes of room and a multiple of `align`.
    bool offset(vmk::u64 field, vmk::u64 bytes, vmk::u32 align, const char* check,
                vmk::u32* target);
    // As offset(), and the target must be a NUL-terminated text ending inside
    // the file (a zero offset passes: no text), before and after the fix-up.
    bool text(vmk::u64 field, const char* check);
    // Records a failed check (the first one wins).
    bool fail(const char* check, vmk::u64 at);

    // Whether every check passed, the texts' second check included.
    bool ok();
    // Swaps and resolves the claimed words of `data` (the same bytes the plan
    // was made over). Nothing when a check failed.
    void apply(void* data);

    vmk::refusal why;

private:
    bool claim(vmk::u64 at, vmk::u64 count, vmk::u8 op, const char* check);
    // The claimed word `w` (a word index) and the byte at `at` as apply()
    // leaves them.
    vmk::u32 applied_word(std::size_t w) const;
    vmk::u8 applied_byte(vmk::u64 at) const;

    struct text_claim {
        vmk::u64 field;
        vmk::u32 at;
        const char* check;
    };

    const vmk::u8* data_;
    vmk::u32 size_;
    std::vector<vmk::u8> ops_;       // per word: 0 untouched, 1 swap, 2 swap and resolve
    std::vector<text_claim> texts_;  // checked again by ok()
};

// A loader's last step: applies the plan to `data` when every check passed,
// else reports the failed check as one refusal line of `what` for the file
// at `path` and leaves `data` as loaded. True when applied.
bool be_fixup_finish(be_fixup_plan& plan, void* data, vmk::u32 size, const char* what,
                     const char* path);

// The target of a resolved self-relative offset word, or null for 0.
template <class T>
inline T* be_fixup_target(const vmk::u32* field) {
    if (*field == 0) {
        return nullptr;
    }
    const auto distance = static_cast<vmk::s32>(*field);
    return reinterpret_cast<T*>(
        const_cast<vmk::u8*>(reinterpret_cast<const vmk::u8*>(field) + distance));
}
