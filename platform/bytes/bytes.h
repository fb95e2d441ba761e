// Byte order and unaligned access: loads and stores of 16-, 32- and 64-bit
// integers at any address, in the machine's order or in a named byte order,
// and byte swaps.
//
// Every load reads, and every store writes, exactly the size of its type at
// `p`, whatever the alignment of `p`; nothing else is touched. The caller
// checks that those bytes lie inside its block. Each access is one memcpy, so
// the compiler emits a plain (unaligned) move, with a byte swap where the
// order asks for one. No state: any thread may call, on bytes it may touch.
#pragma once

#include <bit>
#include <cstring>
#include <type_traits>

#include <cstdint>

namespace platform::bytes {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// A byte order; the values are those of the byte-order flags of our formats.
enum class byte_order : u8 { little = 0, big = 1 };

// ---- byte swaps ----

constexpr u16 byte_swap(u16 v) { return __builtin_bswap16(v); }
constexpr u32 byte_swap(u32 v) { return __builtin_bswap32(v); }
constexpr u64 byte_swap(u64 v) { return __builtin_bswap64(v); }

// ---- the machine's order ----

// A value of any trivially copyable type (integers, float, double, small
// records) read from or written to `p`.
template <class T>
inline T load_unaligned(const void* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class T>
inline void store_unaligned(void* p, const T& v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(p, &v, sizeof v);
}

inline u16 load_u16(const void* p) { return load_unaligned<u16>(p); }
inline u32 load_u32(const void* p) { return load_unaligned<u32>(p); }
inline u64 load_u64(const void* p) { return load_unaligned<u64>(p); }
inline void store_u16(void* p, u16 v) { store_unaligned(p, v); }
inline void store_u32(void* p, u32 v) { store_unaligned(p, v); }
inline void store_u64(void* p, u64 v) { store_unaligned(p, v); }

// ---- little- and big-endian ----

namespace detail {
template <class T>
constexpr T from_little(T v) {
    return std::endian::native == std::endian::little ? v : byte_swap(v);
}
template <class T>
constexpr T from_big(T v) {
    return std::endian::native == std::endian::big ? v : byte_swap(v);
}
}  // namespace detail

inline u16 load_le16(const void* p) { return detail::from_little(load_u16(p)); }
inline u32 load_le32(const void* p) { return detail::from_little(load_u32(p)); }
inline u64 load_le64(const void* p) { return detail::from_little(load_u64(p)); }
inline u16 load_be16(const void* p) { return detail::from_big(load_u16(p)); }
inline u32 load_be32(const void* p) { return detail::from_big(load_u32(p)); }
inline u64 load_be64(const void* p) { return detail::from_big(load_u64(p)); }

// The swap is its own inverse: turning a value into an order is the same step
// as turning it back.
inline void store_le16(void* p, u16 v) { store_u16(p, detail::from_little(v)); }
inline void store_le32(void* p, u32 v) { store_u32(p, detail::from_little(v)); }
inline void store_le64(void* p, u64 v) { store_u64(p, detail::from_little(v)); }
inline void store_be16(void* p, u16 v) { store_u16(p, detail::from_big(v)); }
inline void store_be32(void* p, u32 v) { store_u32(p, detail::from_big(v)); }
inline void store_be64(void* p, u64 v) { store_u64(p, detail::from_big(v)); }

// In the byte order `order` names (a file's byte-order flag, for example).
inline u16 load_u16(const void* p, byte_order order) {
    return order == byte_order::big ? load_be16(p) : load_le16(p);
}
inline u32 load_u32(const void* p, byte_order order) {
    return order == byte_order::big ? load_be32(p) : load_le32(p);
}
inline u64 load_u64(const void* p, byte_order order) {
    return order == byte_order::big ? load_be64(p) : load_le64(p);
}
inline void store_u16(void* p, u16 v, byte_order order) {
    order == byte_order::big ? store_be16(p, v) : store_le16(p, v);
}
inline void store_u32(void* p, u32 v, byte_order order) {
    order == byte_order::big ? store_be32(p, v) : store_le32(p, v);
}
inline void store_u64(void* p, u64 v, byte_order order) {
    order == byte_order::big ? store_be64(p, v) : store_le64(p, v);
}

}  // namespace platform::bytes
