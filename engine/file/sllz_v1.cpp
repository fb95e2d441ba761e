// Version-1 SLLZ coding: the resumable LZ decoder and the greedy encoder.
#include "engine/file/sllz_v1.h"

#include <algorithm>
#include <cstring>

#include "engine/core/bytes.h"
#include "engine/file/sllz.h"

namespace vmk {
namespace sllz_detail {

result v1_run(v1_state& state, const u8** input, const u8* end, u8* output, u32 raw_size) {
    const u8* in = *input;
    u32 pos = state.pos;
    unsigned flag = state.flag;
    unsigned bits = state.bits;
    unsigned bit = state.bit;
    unsigned b0 = state.b0;
    u8 resume = k_v1_item;
    result r = k_sllz_more;

    switch (state.resume) {
        case k_v1_first_flag:
            goto first_flag;
        case k_v1_item:
            goto item;
        case k_v1_refill:
            goto refill;
        case k_v1_copy_b0:
            goto copy_b0;
        case k_v1_copy_b1:
            goto copy_b1;
        case k_v1_literal:
            goto literal;
        default:
            return k_fail;
    }

first_flag:
    if (pos >= raw_size) {
        goto finished;
    }
    if (in == end) {
        resume = k_v1_first_flag;
        goto suspend;
    }
    flag = *in++;
    bits = 8;

item:
    if (pos >= raw_size) {
        goto finished;
    }
    --bits;
    bit = flag & 0x80u;
    flag = (flag << 1) & 0xFFu;
    if (bits == 0) {
    refill:
        // The next flag byte comes before the data of the item that took the
        // eighth bit.
        if (in == end) {
            resume = k_v1_refill;
            goto suspend;
        }
        flag = *in++;
        bits = 8;
    }
    if (bit == 0) {
        goto literal;
    }

copy_b0:
    if (in == end) {
        resume = k_v1_copy_b0;
        goto suspend;
    }
    b0 = *in++;
copy_b1:
    if (in == end) {
        resume = k_v1_copy_b1;
        goto suspend;
    }
    {
        const unsigned b1 = *in++;
        const u32 length = (b0 & 0x0Fu) + 3;
        const u32 distance = ((b1 << 4) | (b0 >> 4)) + 1;
        if (distance > pos || length > raw_size - pos) {
            r = k_fail;
            goto finished_with;
        }
        u8* d = output + pos;
        const u8* s = d - distance;
        if (distance >= 8 && raw_size - pos >= 24) {
            // Eight bytes at a time copy the same bytes as a byte loop when the
            // distance is at least eight; the bytes written past the copy's end
            // (still inside the raw size) are overwritten by the items after it.
            for (u32 i = 0; i < length; i += 8) {
                std::memcpy(d + i, s + i, 8);
            }
        } else {
            for (u32 i = 0; i < length; ++i) {
                d[i] = s[i];
            }
        }
        pos += length;
    }
    goto item;

literal:
    if (in == end) {
        resume = k_v1_literal;
        goto suspend;
    }
    output[pos++] = *in++;
    goto item;

suspend:
    state.pos = pos;
    state.flag = static_cast<u8>(flag);
    state.bits = static_cast<u8>(bits);
    state.bit = static_cast<u8>(bit);
    state.b0 = static_cast<u8>(b0);
    state.resume = resume;
    *input = in;
    return k_sllz_more;

finished:
    r = k_ok;
finished_with:
    state.pos = pos;
    state.resume = k_v1_item;
    *input = in;
    return r;
}

}  // namespace sllz_detail

namespace {

constexpr u32 k_window = 4096;
constexpr u32 k_match_max = 18;
constexpr u32 k_no_position = 0xFFFFFFFFu;

// The encoder's window: a ring of the last 4096 input positions, each linked
// into the chain of its first byte (newest first).
struct lz_window {
    u32 position[k_window];
    s16 prev[k_window];
    s16 next[k_window];
    s16 head[256];
    u32 ring = 0;

    lz_window() {
        std::fill(std::begin(position), std::end(position), k_no_position);
        std::fill(std::begin(head), std::end(head), s16{-1});
    }

    void insert(const u8* in, u32 pos) {
        const u32 i = ring;
        if (position[i] != k_no_position) {
            const s16 p = prev[i];
            const s16 n = next[i];
            if (p >= 0) {
                next[p] = n;
            } else {
                head[in[position[i]]] = n;
            }
            if (n >= 0) {
                prev[n] = p;
            }
        }
        const u8 b = in[pos];
        position[i] = pos;
        prev[i] = -1;
        next[i] = head[b];
        if (head[b] >= 0) {
            prev[head[b]] = static_cast<s16>(i);
        }
        head[b] = static_cast<s16>(i);
        ring = (ring + 1) & (k_window - 1);
    }
};

}  // namespace

result sllz_lz_encode(void* output, std::size_t capacity, const void* input,
                      std::size_t input_size) {
    // The header and the first flag byte are written whatever the input, so the
    // block needs 17 bytes; the raw size must fit the header and the result.
    if (output == nullptr || capacity < k_sllz_header_size + 1 || input_size > 0x7FFFFFEFu ||
        (input == nullptr && input_size != 0)) {
        return k_fail;
    }
    u8* out = static_cast<u8*>(output);
    const u8* in = static_cast<const u8*>(input);
    const u32 n = static_cast<u32>(input_size);

    const s64 budget = static_cast<s64>(std::min<std::size_t>(capacity, input_size)) - 16;
    s64 used = 1;  // the first flag byte
    std::size_t flag_at = 16;
    std::size_t at = 17;
    unsigned flag = 0;
    unsigned bits = 8;

    lz_window window;
    for (u32 p = 0; p < n;) {
        const u32 limit = std::min(n - p, k_match_max);
        u32 best = 1;
        u32 best_distance = 0;
        for (s16 c = window.head[in[p]]; c >= 0; c = window.next[c]) {
            const u32 cpos = window.position[c];
            const u32 usable = std::min(limit, p - cpos);
            if (usable <= best || in[cpos + best] != in[p + best] ||
                std::memcmp(in + cpos + 1, in + p + 1, best - 1) != 0) {
                continue;
            }
            u32 length = best + 1;
            while (length < usable && in[cpos + length] == in[p + length]) {
                ++length;
            }
            best = length;
            best_distance = p - cpos;
            if (length == limit) {
                break;
            }
        }

        const bool copy = best_distance != 0 && best >= 3;
        flag = ((flag << 1) | (copy ? 1u : 0u)) & 0xFFu;
        if (--bits == 0) {
            // The next flag byte goes before this item's data.
            if (++used > budget) {
                return k_fail;
            }
            out[flag_at] = static_cast<u8>(flag);
            flag_at = at++;
            flag = 0;
            bits = 8;
        }
        u32 covered = 1;
        if (copy) {
            if ((used += 2) > budget) {
                return k_fail;
            }
            out[at++] = static_cast<u8>(((best_distance - 1) & 0x0Fu) << 4 | (best - 3));
            out[at++] = static_cast<u8>((best_distance - 1) >> 4);
            covered = best;
        } else {
            if (++used > budget) {
                return k_fail;
            }
            out[at++] = in[p];
        }
        for (u32 q = p; q < p + covered; ++q) {
            window.insert(in, q);
        }
        p += covered;
    }

    // Left-align the last flag byte (its unused low bits stay 0).
    out[flag_at] = static_cast<u8>((flag << bits) & 0xFFu);

    const u32 block_size = static_cast<u32>(used + 16);
    std::memcpy(out, "SLLZ", 4);
    out[4] = 0;
    out[5] = 1;
    out[6] = 16;
    out[7] = 0;
    store_le32(out + 8, n);
    store_le32(out + 12, block_size);
    return static_cast<result>(block_size);
}

}  // namespace vmk
