#include "engine/core/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>

namespace vmk {
namespace {

static_assert(byte_swap(u16{0x1234}) == 0x3412);
static_assert(byte_swap(u32{0x12345678u}) == 0x78563412u);
static_assert(byte_swap(u64{0x0102030405060708ull}) == 0x0807060504030201ull);

constexpr std::array<u8, 8> k_bytes = {0x01, 0x82, 0x03, 0xF4, 0x05, 0x06, 0x07, 0xA8};

// The forms of one width.
template <class T>
struct forms {
    T (*le)(const void*);
    T (*be)(const void*);
    T (*native)(const void*);
    T (*in)(const void*, byte_order);
    void (*put_le)(void*, T);
    void (*put_be)(void*, T);
    void (*put_native)(void*, T);
    void (*put_in)(void*, T, byte_order);
};
constexpr forms<u16> k_forms16{&load_le16,  &load_be16,  &load_u16,  &load_u16,
                               &store_le16, &store_be16, &store_u16, &store_u16};
constexpr forms<u32> k_forms32{&load_le32,  &load_be32,  &load_u32,  &load_u32,
                               &store_le32, &store_be32, &store_u32, &store_u32};
constexpr forms<u64> k_forms64{&load_le64,  &load_be64,  &load_u64,  &load_u64,
                               &store_le64, &store_be64, &store_u64, &store_u64};

// One width at every offset of a buffer, so that most accesses are unaligned:
// the value each load reads, and that each store writes exactly the bytes back
// and nothing around them.
template <class T>
void check_width(const forms<T>& f, T little, T big) {
    const T native = std::endian::native == std::endian::little ? little : big;
    for (std::size_t at = 0; at < 8; ++at) {
        SCOPED_TRACE(testing::Message() << sizeof(T) << " bytes at " << at);
        u8 buffer[24] = {};
        std::memcpy(buffer + at, k_bytes.data(), sizeof(T));
        const u8* p = buffer + at;
        EXPECT_EQ(f.le(p), little);
        EXPECT_EQ(f.be(p), big);
        EXPECT_EQ(f.in(p, byte_order::little), little);
        EXPECT_EQ(f.in(p, byte_order::big), big);
        EXPECT_EQ(f.native(p), native);

        const std::function<void(u8*)> stores[] = {
            [&](u8* q) { f.put_le(q, little); },
            [&](u8* q) { f.put_be(q, big); },
            [&](u8* q) { f.put_in(q, little, byte_order::little); },
            [&](u8* q) { f.put_in(q, big, byte_order::big); },
            [&](u8* q) { f.put_native(q, native); },
        };
        for (std::size_t form = 0; form < std::size(stores); ++form) {
            u8 out[24];
            std::memset(out, 0xEE, sizeof out);
            stores[form](out + at);
            EXPECT_EQ(std::memcmp(out + at, k_bytes.data(), sizeof(T)), 0) << "store " << form;
            for (std::size_t i = 0; i < sizeof out; ++i) {
                if (i < at || i >= at + sizeof(T)) {
                    ASSERT_EQ(out[i], 0xEE) << "store " << form << " byte " << i;
                }
            }
        }
    }
}

TEST(Bytes, LoadsAndStoresReadAndWriteExactlyTheirBytesInTheirOrder) {
    check_width<u16>(k_forms16, 0x8201u, 0x0182u);
    check_width<u32>(k_forms32, 0xF4038201u, 0x018203F4u);
    check_width<u64>(k_forms64, 0xA8070605F4038201ull, 0x018203F4050607A8ull);
}

TEST(Bytes, AnyTriviallyCopyableValueTravelsThroughAnyAddress) {
    u8 buffer[32] = {};
    for (std::size_t at = 0; at < 8; ++at) {
        store_unaligned(buffer + at, -1.25f);
        EXPECT_EQ(load_unaligned<float>(buffer + at), -1.25f);
        store_unaligned(buffer + at + 1, 2.5e300);
        EXPECT_EQ(load_unaligned<double>(buffer + at + 1), 2.5e300);
        store_unaligned(buffer + at, s16{-2});
        EXPECT_EQ(load_unaligned<s16>(buffer + at), -2);
        EXPECT_EQ(load_u16(buffer + at), 0xFFFEu);
    }
}

}  // namespace
}  // namespace vmk
