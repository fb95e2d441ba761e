// The 32-byte name key of entity names, component keys, resource names and
// name tables: the 16-bit sum of the kept bytes, then up to 30 bytes of the
// name with 'A'-'Z' lower-cased, zero-padded.
//
// A byte of 0x80 or more is the lead byte of a two-byte character: it is kept
// together with the byte after it, both unchanged, except that a lead byte at
// position 29 ends the name there (the pair would not fit). A name of 30 bytes
// has no terminator.
//
// Keys are equal when all 32 bytes are equal; ordered trees compare the sum
// (unsigned) first, then the 32 bytes in byte order.
//
// Every operation is constexpr, so keys of literal names are built at compile
// time and may live in constant-initialised storage.
#pragma once

#include <compare>
#include <type_traits>

#include "engine/core/types.h"

namespace vmk {

struct HashedName {
    static constexpr u32 k_name_bytes = 30;

    u16 sum = 0;
    u8 name[k_name_bytes] = {};

    constexpr HashedName() = default;
    // Builds the key of a zero-terminated text; null is the empty name.
    constexpr explicit HashedName(const char* text) { assign(text); }

    constexpr void assign(const char* text) {
        for (u8& b : name) {
            b = 0;
        }
        u32 total = 0;
        u32 at = 0;
        // (No null test while constant-evaluated: a literal is never null, and
        // some sanitizer builds cannot fold the comparison.)
        if (std::is_constant_evaluated() || text != nullptr) {
            while (at < k_name_bytes) {
                const u8 c = static_cast<u8>(text[at]);
                if (c == 0) {
                    break;
                }
                if (c >= 0x80) {
                    if (at + 1 >= k_name_bytes) {
                        break;  // a lead byte in the last place ends the name
                    }
                    const u8 trail = static_cast<u8>(text[at + 1]);
                    name[at] = c;
                    total += c;
                    if (trail == 0) {
                        break;  // a cut pair: the text ends here
                    }
                    name[at + 1] = trail;
                    total += trail;
                    at += 2;
                    continue;
                }
                const u8 kept = (c >= 'A' && c <= 'Z') ? static_cast<u8>(c + 32) : c;
                name[at] = kept;
                total += kept;
                ++at;
            }
        }
        sum = static_cast<u16>(total);
    }

    // The key of a path's file stem: the text after the last '/', '\' or ':'
    // (of the path's first 259 characters), cut at its first '.', then kept as
    // above. Null is the empty name.
    static constexpr void FromPathStem(HashedName* out, const char* path) {
        char stem[k_name_bytes + 2] = {};
        if (std::is_constant_evaluated() || path != nullptr) {
            constexpr u32 k_path_chars = 259;
            u32 start = 0;
            u32 end = 0;
            while (end < k_path_chars && path[end] != 0) {
                const char c = path[end];
                ++end;
                if (c == '/' || c == '\\' || c == ':') {
                    start = end;
                }
            }
            u32 n = 0;
            while (start + n < end && n < k_name_bytes + 1 && path[start + n] != '.') {
                stem[n] = path[start + n];
                ++n;
            }
        }
        out->assign(stem);
    }
    static constexpr HashedName FromPathStem(const char* path) {
        HashedName key;
        FromPathStem(&key, path);
        return key;
    }

    // The kept name bytes (at most 30, not terminated when all 30 are used).
    constexpr u32 length() const {
        u32 n = 0;
        while (n < k_name_bytes && name[n] != 0) {
            ++n;
        }
        return n;
    }

    friend constexpr bool operator==(const HashedName& a, const HashedName& b) {
        if (a.sum != b.sum) {
            return false;
        }
        for (u32 i = 0; i < k_name_bytes; ++i) {
            if (a.name[i] != b.name[i]) {
                return false;
            }
        }
        return true;
    }

    // Tree order: the sum first, then the name bytes.
    friend constexpr std::strong_ordering operator<=>(const HashedName& a, const HashedName& b) {
        if (a.sum != b.sum) {
            return a.sum <=> b.sum;
        }
        for (u32 i = 0; i < k_name_bytes; ++i) {
            if (a.name[i] != b.name[i]) {
                return a.name[i] <=> b.name[i];
            }
        }
        return std::strong_ordering::equal;
    }
};
static_assert(sizeof(HashedName) == 32, "the key is 32 bytes");
static_assert(alignof(HashedName) == 2);

}  // namespace vmk
