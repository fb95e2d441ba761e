#include "src/file/be_fixup.h"

#include <cstring>

#include "engine/core/bytes.h"
#include "engine/file/refusal.h"

using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

constexpr u8 k_op_swap = 1;
constexpr u8 k_op_resolve = 2;
constexpr u32 k_max_size = 0x7FFFFFFF;

}  // namespace

be_fixup_plan::be_fixup_plan(const void* data, u32 size)
    : data_(static_cast<const u8*>(data)), size_(data == nullptr ? 0 : size) {
    if (size_ > k_max_size) {
        fail("file of 2 GiB or more", 0);
        return;
    }
    ops_.assign(size_ / 4, 0);
}

u32 be_fixup_plan::word(u64 at) const { return inside(at, 4) ? vmk::load_be32(data_ + at) : 0; }

bool be_fixup_plan::fail(const char* check, u64 at) {
    if (!why) {
        why = {check, at};
    }
    return false;
}

bool be_fixup_plan::claim(u64 at, u64 count, u8 op, const char* check) {
    if (why) {
        return false;
    }
    if (at % 4 != 0 || count > size_ / 4 || !inside(at, count * 4)) {
        return fail(check, at);
    }
    u8* ops = ops_.data() + at / 4;
    for (u64 i = 0; i < count; ++i) {
        if (ops[i] != 0) {
            return fail(check, at + 4 * i);
        }
    }
    std::memset(ops, op, count);
    return true;
}

bool be_fixup_plan::swap(u64 at, u64 count, const char* check) {
    return count == 0 || claim(at, count, k_op_swap, check);
}

bool be_fixup_plan::offset(u64 field, u64 bytes, u32 align, const char* check, u32* target) {
    *target = 0;
    if (!claim(field, 1, k_op_resolve, check)) {
        return false;
    }
    const u32 value = word(field);
    if (value == 0) {
        return true;
    }
    if ((align > 1 && value % align != 0) || !inside(value, bytes)) {
        return fail(check, field);
    }
    *target = value;
    return true;
}

bool be_fixup_plan::text(u64 field, const char* check) {
    u32 at = 0;
    if (!offset(field, 1, 1, check, &at)) {
        return false;
    }
    if (at != 0 && std::memchr(data_ + at, 0, size_ - at) == nullptr) {
        return fail(check, field);
    }
    if (at != 0) {
        texts_.push_back({field, at, check});
    }
    return true;
}

u32 be_fixup_plan::applied_word(std::size_t w) const {
    u32 value = vmk::load_be32(data_ + 4 * w);
    if (ops_[w] == k_op_resolve && value != 0) {
        // Distance from the word to its target; both lie below 2 GiB.
        value = static_cast<u32>(static_cast<vmk::s32>(value) - static_cast<vmk::s32>(4 * w));
    }
    return value;
}

u8 be_fixup_plan::applied_byte(u64 at) const {
    const u64 w = at / 4;
    if (w >= ops_.size() || ops_[w] == 0) {
        return data_[at];
    }
    u8 bytes[4];
    vmk::store_u32(bytes, applied_word(w));
    return bytes[at % 4];
}

bool be_fixup_plan::ok() {
    if (!why && !texts_.empty()) {
        // A text ends inside the file when a NUL of the fixed-up bytes lies
        // at or after its start: one backward scan finds the last NUL.
        u64 end = size_;
        while (end > 0 && applied_byte(end - 1) != 0) {
            --end;
        }
        for (const text_claim& t : texts_) {
            if (t.at >= end) {
                fail(t.check, t.field);
                break;
            }
        }
        texts_.clear();
    }
    return !why;
}

void be_fixup_plan::apply(void* data) {
    if (!ok()) {
        return;
    }
    auto* bytes = static_cast<u8*>(data);
    for (std::size_t i = 0; i < ops_.size(); ++i) {
        if (ops_[i] == 0) {
            continue;
        }
        vmk::store_u32(bytes + 4 * i, applied_word(i));
    }
}

bool be_fixup_finish(be_fixup_plan& plan, void* data, u32 size, const char* what,
                     const char* path) {
    if (!plan.ok()) {
        vmk::report_refusal(what, plan.why, size, path, data);
        return false;
    }
    plan.apply(data);
    return true;
}
