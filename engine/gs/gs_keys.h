// Key orders of the graphics registries, and tree traits over them.
//
// Every registry is an avl_tree (engine/core/avl.h) whose traits pick one of
// these orders:
// - name: a HashedName, its 16-bit sum first (unsigned), then its 32 bytes
//   in byte order (compared as four big-endian 64-bit words);
// - digest: 16 bytes in byte order (four big-endian 32-bit words);
// - 64-bit key: one unsigned word;
// - 32 words: 32 unsigned 32-bit words in order;
// - 17 words: 17 unsigned 64-bit words in order;
// - pair: two unsigned 64-bit words in order;
// - name table: the word {record count in the low half, CRC-32C in the high
//   half} as an unsigned number, then, when equal, the records in order, each
//   by the name order.
// Every compare answers <0, 0 or >0.
#pragma once

#include <bit>
#include <cstring>

#include "engine/core/avl.h"
#include "engine/core/hashed_name.h"
#include "engine/core/types.h"

namespace vmk {

namespace gs_key_detail {
inline u64 load_be64(const void* p) {
    u64 v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}
}  // namespace gs_key_detail

struct gs_digest {
    u8 bytes[16];
};
struct gs_words32 {
    u32 words[32];
};
struct gs_words17 {
    u64 words[17];
};
struct gs_key_pair {
    u64 first;
    u64 second;
};

// A name table's key: the count-and-CRC word and its records.
struct gs_name_table_key {
    u64 count_crc;  // count in bits 0-31, CRC-32C in bits 32-63
    const HashedName* records;
    u32 count() const { return static_cast<u32>(count_crc); }
};

inline int gs_compare_name(const HashedName& a, const HashedName& b) {
    // The sum, then the key's bytes in order. Bytes 0-1 hold the sum, so once
    // the sums are equal they are too: the first word compared is the sum
    // above bytes 2-7, then bytes 8-31 as three big-endian words. Each word
    // decides by flags, not by a branch on which side is larger.
    const auto* pa = reinterpret_cast<const u8*>(&a);
    const auto* pb = reinterpret_cast<const u8*>(&b);
    constexpr u64 k_low48 = (u64{1} << 48) - 1;
    u64 wa = u64{a.sum} << 48 | (gs_key_detail::load_be64(pa) & k_low48);
    u64 wb = u64{b.sum} << 48 | (gs_key_detail::load_be64(pb) & k_low48);
    for (u32 i = 8; wa == wb; i += 8) {
        if (i == 32) {
            return 0;
        }
        wa = gs_key_detail::load_be64(pa + i);
        wb = gs_key_detail::load_be64(pb + i);
    }
    return (wa > wb) - (wa < wb);
}

inline int gs_compare_digest(const gs_digest& a, const gs_digest& b) {
    for (u32 i = 0; i < 16; i += 8) {
        const u64 wa = gs_key_detail::load_be64(a.bytes + i);
        const u64 wb = gs_key_detail::load_be64(b.bytes + i);
        if (wa != wb) {
            return wa < wb ? -1 : 1;
        }
    }
    return 0;
}

template <typename Word, u32 N>
inline int gs_compare_words(const Word (&a)[N], const Word (&b)[N]) {
    for (u32 i = 0; i < N; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

inline int gs_compare_words32(const gs_words32& a, const gs_words32& b) {
    return gs_compare_words(a.words, b.words);
}
inline int gs_compare_words17(const gs_words17& a, const gs_words17& b) {
    return gs_compare_words(a.words, b.words);
}
inline int gs_compare_pair(const gs_key_pair& a, const gs_key_pair& b) {
    if (a.first != b.first) {
        return a.first < b.first ? -1 : 1;
    }
    return avl_compare_unsigned(a.second, b.second);
}

inline int gs_compare_name_table(const gs_name_table_key& a, const gs_name_table_key& b) {
    if (a.count_crc != b.count_crc) {
        return a.count_crc < b.count_crc ? -1 : 1;
    }
    // Equal words carry equal counts.
    for (u32 i = 0; i < a.count(); ++i) {
        if (const int c = gs_compare_name(a.records[i], b.records[i]); c != 0) {
            return c;
        }
    }
    return 0;
}

// Tree traits: `Key` and its compare, the object, its hook's offset and the
// key of an object (a data member pointer or a function).
template <typename Object, std::ptrdiff_t HookOffset, auto KeyOf, typename Key,
          int (*Compare)(const Key&, const Key&)>
struct gs_key_traits {
    using object_type = Object;
    using key_type = Key;
    static constexpr std::ptrdiff_t hook_offset = HookOffset;
    static decltype(auto) key_of(const Object& object) {
        return avl_detail::invoke_key<KeyOf>(object);
    }
    static int compare(const Key& a, const Key& b) { return Compare(a, b); }
};

template <typename Object, std::ptrdiff_t HookOffset, auto KeyOf>
using gs_name_tree =
    avl_tree<gs_key_traits<Object, HookOffset, KeyOf, HashedName, gs_compare_name>>;
template <typename Object, std::ptrdiff_t HookOffset, auto KeyOf>
using gs_digest_tree =
    avl_tree<gs_key_traits<Object, HookOffset, KeyOf, gs_digest, gs_compare_digest>>;
template <typename Object, std::ptrdiff_t HookOffset, auto KeyOf>
using gs_words32_tree =
    avl_tree<gs_key_traits<Object, HookOffset, KeyOf, gs_words32, gs_compare_words32>>;
template <typename Object, std::ptrdiff_t HookOffset, auto KeyOf>
using gs_words17_tree =
    avl_tree<gs_key_traits<Object, HookOffset, KeyOf, gs_words17, gs_compare_words17>>;
template <typename Object, std::ptrdiff_t HookOffset, auto KeyOf>
using gs_pair_tree =
    avl_tree<gs_key_traits<Object, HookOffset, KeyOf, gs_key_pair, gs_compare_pair>>;
template <typename Object, std::ptrdiff_t HookOffset, auto KeyOf>
using gs_name_table_tree =
    avl_tree<gs_key_traits<Object, HookOffset, KeyOf, gs_name_table_key, gs_compare_name_table>>;
// The look-up of a name registry: the tree's find, fetching both children of
// each node while its key is compared, so that the walk waits on one memory
// access per level instead of two in a row.
template <typename Object, std::ptrdiff_t HookOffset, auto KeyOf>
Object* gs_name_find(avl_hook* root, const HashedName& key) {
    using tree = gs_name_tree<Object, HookOffset, KeyOf>;
    for (avl_hook* n = root; n != nullptr;) {
        avl_hook* const left = avl_detail::left_of(n);
        avl_hook* const right = avl_detail::right_of(n);
        __builtin_prefetch(left);
        __builtin_prefetch(right);
        Object* const object = tree::object_of(n);
        const int c = gs_compare_name(key, avl_detail::invoke_key<KeyOf>(*object));
        if (c == 0) {
            return object;
        }
        n = c < 0 ? left : right;
    }
    return nullptr;
}

template <typename Object, std::ptrdiff_t HookOffset, auto KeyOf>
using gs_u64_tree = avl_tree<avl_unsigned_traits<Object, HookOffset, KeyOf>>;

}  // namespace vmk
