// Motion files: preparation in place in both byte orders, key sizes, the
// motion object's work size and the refusal of corrupt files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/gs/gs_gmt.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/gsgt_writer.h"

namespace {

using namespace vmk;
using bytes = std::vector<u8>;

bytes sample(bool big, fixtures::gsgt_layout* layout = nullptr) {
    return fixtures::write_gsgt(fixtures::gsgt_sample(big), layout);
}

void put32(bytes& b, u32 at, u32 v, bool big) {
    big ? store_be32(&b[at], v) : store_le32(&b[at], v);
}
void put16(bytes& b, u32 at, u16 v, bool big) {
    big ? store_be16(&b[at], v) : store_le16(&b[at], v);
}

// Relocates and answers the result with the lines the debug output got.
result relocate(bytes& b, std::vector<std::string>* lines = nullptr) {
    testing_support::debug_capture log;
    const result r = gs_gmt_relocate(b.data(), static_cast<u32>(b.size()), "test.gmt");
    if (lines != nullptr) {
        *lines = log.texts();
    }
    return r;
}

std::string text(const HashedName& n) {
    return std::string(reinterpret_cast<const char*>(n.name), n.length());
}

float f32_at(const u8* p) {
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

TEST(GsgtRelocate, BothByteOrdersPrepareToTheSameBlock) {
    bytes little = sample(false);
    bytes big = sample(true);
    ASSERT_EQ(little.size(), big.size());
    ASSERT_NE(little, big);
    ASSERT_EQ(relocate(little), k_ok);
    ASSERT_EQ(relocate(big), k_ok);
    EXPECT_EQ(little, big);

    const gmt_header& h = *gmt_header_of(big.data());
    EXPECT_EQ(h.platform, 32);
    EXPECT_EQ(h.big_endian, 0);
    EXPECT_TRUE(h.is_prepared());
    EXPECT_EQ(h.version, 0x20002u);
    EXPECT_EQ(h.data_size, big.size());
    EXPECT_EQ(text(h.name), "sample");
    ASSERT_EQ(h.motion_count(), 2u);

    const gmt_motion& walk = h.motions()[0];
    EXPECT_EQ(walk.number, 7u);
    EXPECT_EQ(walk.frame_count, 30u);
    EXPECT_EQ(walk.extra, 5u);
    EXPECT_EQ(text(h.names()[walk.name]), "walk");
    ASSERT_EQ(walk.row_count, 3u);
    EXPECT_EQ(text(h.bone_names(walk)[1]), "arm");
    EXPECT_EQ(h.names()[walk.name], HashedName("walk"));

    // Row "arm": its ranged channel keeps its header as 16-bit values and its
    // keys as 32-bit words.
    const gmt_row& arm = h.rows()[walk.row_first + 1];
    ASSERT_EQ(arm.channel_count, 9u);
    const gmt_channel& ranged = h.channels()[arm.first_channel + 3];
    EXPECT_EQ(ranged.kind, 30u);
    EXPECT_EQ(ranged.group(), 0u);
    EXPECT_EQ(load_u16(ranged.key_values() + 8), 0x8000);
    EXPECT_EQ(load_u32(ranged.key_values() + 16 + 4), fixtures::gsgt_pack_ranged(3, 512, 0, 0));
    const u16* track = h.time_track(walk, ranged);
    ASSERT_EQ(track[0], 2);
    EXPECT_EQ(track[2], 30);
    // Every key value lies inside the motion's own value data.
    const u8* values = walk.values();
    EXPECT_GE(ranged.key_values(), values);
    EXPECT_LE(ranged.key_values() + 24, values + walk.value_size);

    // Row "root": floats swapped as 32-bit values, the single-axis half as
    // 16 bits; row "hand": bytes as stored.
    const gmt_row& root = h.rows()[walk.row_first];
    const gmt_channel& vec = h.channels()[root.first_channel + 1];
    EXPECT_EQ(vec.type, 1u);
    EXPECT_EQ(f32_at(vec.key_values() + 20), 3.0f);
    const gmt_channel& z = h.channels()[root.first_channel + 4];
    EXPECT_EQ(z.sub_index(), 4u);
    EXPECT_EQ(load_u16(z.key_values() + 2), fixtures::gsgt_half(3));
    const gmt_row& hand = h.rows()[walk.row_first + 2];
    const gmt_channel& byte_keys = h.channels()[hand.first_channel + 2];
    EXPECT_EQ(byte_keys.kind, 29u);
    EXPECT_EQ(byte_keys.key_values()[1], 128);
    const gmt_channel& states = h.channels()[hand.first_channel];
    EXPECT_EQ(load_u16(states.key_values() + 4 * 1 + 2), 2);

    const gmt_motion& idle = h.motions()[1];
    EXPECT_EQ(text(h.bone_names(idle)[1]), "tail");
    EXPECT_EQ(h.rows()[idle.row_first + 1].channel_count, 0u);

    EXPECT_EQ(relocate(big), 1) << "prepared once";
}

TEST(GsgtRelocate, HeaderBoundaries) {
    bytes exact(128, 0);
    std::memcpy(exact.data(), "GSGT", 4);
    bytes one_more = exact;
    one_more.push_back(0);
    bytes big_one_more = one_more;
    big_one_more[5] = 1;
    bytes other = one_more;
    std::memcpy(other.data(), "GSGM", 4);
    struct {
        const char* name;
        bytes& block;
        result expected;
        const char* check;
    } cases[] = {
        {"128 bytes", exact, k_fail, "header size"},
        {"129 bytes, no tables", one_more, k_ok, nullptr},
        {"129 bytes, big-endian", big_one_more, k_ok, nullptr},
        {"another magic", other, k_fail, "magic"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines;
        EXPECT_EQ(relocate(c.block, &lines), c.expected);
        ASSERT_EQ(lines.size(), c.check != nullptr ? 1u : 0u);
        if (c.check != nullptr) {
            EXPECT_NE(lines[0].find(c.check), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("test.gmt"), std::string::npos) << lines[0];
            EXPECT_EQ(c.block[7], 0);
        } else {
            EXPECT_EQ(c.block[7], 0xFF);
            EXPECT_EQ(c.block[4], 32);
            EXPECT_EQ(c.block[5], 0);
        }
    }
}

struct corrupt_case {
    const char* name;
    const char* check;  // in the one refusal line
    std::function<void(bytes&, const fixtures::gsgt_layout&, bool)> corrupt;
    bool stays_as_stored = false;  // refused before anything is written
};

// Record sizes and the sample's channel numbers (in writing order).
constexpr u32 k_motion = 64, k_channel = 16;
constexpr u32 k_ranged30 = 8, k_ranged31 = 9, k_states = 14, k_last_walk = 18, k_idle_root = 19;

std::vector<corrupt_case> corrupt_cases() {
    using L = fixtures::gsgt_layout;
    auto header_word = [](u32 at, u32 v) {
        return [at, v](bytes& b, const L&, bool big) { put32(b, at, v, big); };
    };
    auto motion_word = [](u32 motion, u32 word, u32 v) {
        return [=](bytes& b, const L& l, bool big) {
            put32(b, l.motions + motion * k_motion + word, v, big);
        };
    };
    auto channel_word = [](u32 channel, u32 word, u32 v) {
        return [=](bytes& b, const L& l, bool big) {
            put32(b, l.channels + channel * k_channel + word, v, big);
        };
    };
    return {
        {"reversed magic", "magic", [](bytes& b, const L&, bool) { std::memcpy(&b[0], "TGSG", 4); },
         true},
        {"cut to the header", "header size", [](bytes& b, const L&, bool) { b.resize(128); }, true},
        {"cut inside the value data", "value data",
         [](bytes& b, const L& l, bool) { b.resize(l.value_data + 8); }, true},
        {"motion table inside the header", "motion table", header_word(0x34, 0x40), true},
        {"motion count overflow", "motion table", header_word(0x30, 0x04000001), true},
        {"time track count overflow", "time track table", header_word(0x38, 0x40000001), true},
        {"names counted without a table", "name table", header_word(0x4C, 0), true},
        {"misaligned channel table", "channel table",
         [](bytes& b, const L& l, bool big) { put32(b, 0x64, l.channels + 2, big); }, true},
        {"value data past the end", "value data", header_word(0x68, 0xFFFFFF00u), true},
        {"time data past the end", "time data", header_word(0x44, 0x7FFFFFF0u), true},
        {"value data over the time data", "value data overlaps a table",
         [](bytes& b, const L& l, bool big) { put32(b, 0x6C, l.time_data, big); }, true},
        {"motion name index", "motion name index", motion_word(0, 16, 99)},
        {"motion bone set index", "motion bone set index", motion_word(1, 20, 2)},
        {"bone set name range", "bone set name range",
         [](bytes& b, const L& l, bool big) { put16(b, l.bone_sets + 2, 0xFFFF, big); }},
        {"bones beyond the bone set", "motion bones beyond its bone set", motion_word(1, 28, 3)},
        {"motion row range", "motion row range", motion_word(1, 24, 4)},
        {"motion time track range", "motion time track range", motion_word(1, 36, 20)},
        {"motion time data range", "motion time data range", motion_word(0, 52, 0x10000)},
        {"motion value data inside the header", "motion value data range", motion_word(0, 48, 8)},
        {"motion value data count overflow", "motion value data range",
         motion_word(0, 44, 0xFFFFFFF0u)},
        {"time track of another motion", "time track offset",
         [](bytes& b, const L& l, bool big) {
             put32(b, l.time_tracks + 4 * 2, l.tracks[k_idle_root], big);
         }},
        {"odd time track offset", "time track offset",
         [](bytes& b, const L& l, bool big) { put32(b, l.time_tracks + 4, l.tracks[1] + 1, big); }},
        {"time track without keys", "time track key count",
         [](bytes& b, const L& l, bool big) { put16(b, l.tracks[0], 0, big); }},
        {"time track past its data", "time track size",
         [](bytes& b, const L& l, bool big) { put16(b, l.tracks[k_last_walk], 3, big); }},
        {"time track frames out of order", "time track frame order",
         [](bytes& b, const L& l, bool big) { put16(b, l.tracks[0] + 4, 40, big); }},
        {"row channel range", "row channel range",
         [](bytes& b, const L& l, bool big) { put16(b, l.rows + 4 + 2, 0x7FFF, big); }},
        {"channel time track index", "channel time track index", channel_word(3, 0, 19)},
        {"channel keys past the motion's values", "channel key values range",
         [](bytes& b, const L& l, bool big) {
             put32(b, l.channels + k_last_walk * k_channel + 4, l.key_blocks[k_idle_root], big);
         }},
        {"misaligned float keys", "channel key values range",
         [](bytes& b, const L& l, bool big) {
             put32(b, l.channels + 4, l.key_blocks[0] + 2, big);
         }},
        {"ranged keys over their header", "channel key values range",
         [](bytes& b, const L& l, bool big) {
             // The kind-31 channel's three keys and header no longer fit
             // before the motion's value data ends.
             const u32 end = l.key_blocks[k_ranged31] + 16 + 8;
             put32(b, l.motions + 44, end - l.key_blocks[0], big);
             (void)k_ranged30;
         }},
        {"Hermite keys read 20 bytes", "channel key values range",
         [](bytes& b, const L& l, bool big) {
             // The group-4 channel of three 4-byte keys read as kind 8.
             put32(b, l.channels + k_states * k_channel + 8, 8, big);
             put32(b, l.motions + 44, l.key_blocks[k_states] + 12 + 8 - l.key_blocks[0], big);
         }},
        {"more channels than counted", "motion channel count", motion_word(0, 32, 18)},
    };
}

TEST(GsgtRelocate, RefusesCorruptFiles) {
    for (const bool big : {false, true}) {
        for (const corrupt_case& c : corrupt_cases()) {
            SCOPED_TRACE(std::string(c.name) + (big ? " (big-endian)" : ""));
            fixtures::gsgt_layout layout;
            bytes b = sample(big, &layout);
            c.corrupt(b, layout, big);
            const bytes stored = b;
            std::vector<std::string> lines;
            EXPECT_EQ(relocate(b, &lines), k_fail);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.check), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("test.gmt"), std::string::npos) << lines[0];
            EXPECT_NE(b.size() >= 8 ? b[7] : 0, 0xFF);
            if (c.stays_as_stored) {
                EXPECT_EQ(b, stored);
            }
        }
    }
}

TEST(GsgtKeys, SizesByTypeAndKind) {
    struct {
        u32 type;
        u32 kind;
        u32 key;
        u32 component;
        u32 header;
    } cases[] = {
        {0, 1, 12, 4, 0},        {0, 9, 12, 4, 0},       {0, 2, 8, 2, 0},
        {0, 10, 8, 2, 0},        {0, 3, 4, 4, 0},        {0, 11, 4, 4, 0},
        {0, 30, 4, 4, 16},       {0, 31, 4, 4, 16},      {0, 16, 0, 1, 0},
        {0x10000, 16, 8, 4, 0},  {0x30000, 24, 8, 4, 0}, {0x20000, 20, 4, 2, 0},
        {0x20000, 27, 4, 2, 0},  {0x10000, 1, 0, 1, 0},  {0x40000, 16, 0, 1, 0},
        {0x10000, 30, 0, 1, 0},  {1, 6, 12, 4, 0},       {1, 14, 6, 2, 0},
        {1, 4, 0, 1, 0},         {0x10001, 4, 4, 4, 0},  {0x40001, 12, 2, 2, 0},
        {0x30001, 4, 0, 1, 0},   {4, 28, 4, 2, 0},       {0x30004, 7, 4, 2, 0},
        {0x40004, 28, 0, 1, 0},  {5, 4, 4, 4, 0},        {6, 12, 2, 2, 0},
        {0x3F0006, 29, 1, 1, 0}, {5, 6, 0, 1, 0},        {2, 4, 0, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.type << " kind " << std::dec << c.kind);
        EXPECT_EQ(gs_gmt_key_size(c.type, c.kind), c.key);
        EXPECT_EQ(gs_gmt_component_size(c.type, c.kind), c.component);
        EXPECT_EQ(gs_gmt_header_size(c.type, c.kind), c.header);
    }
    // The span a reader follows: kind 8 reads 20 bytes a key whatever is
    // stored; a combination without a size spans nothing.
    EXPECT_EQ(gs_gmt_key_span(4, 8, 3), 60u);
    EXPECT_EQ(gs_gmt_key_span(0, 30, 2), 24u);
    EXPECT_EQ(gs_gmt_key_span(5, 29, 3), 3u);
    EXPECT_EQ(gs_gmt_key_span(0, 16, 3), 0u);
}

TEST(GsgtKeys, MotionWorkSize) {
    bytes b = sample(false);
    ASSERT_EQ(relocate(b), k_ok);
    const gmt_header& h = *gmt_header_of(b.data());
    const gmt_motion& walk = h.motions()[0];
    // rows 3, channels 19 = time tracks: D = (24 + 152) & ~15 = 176,
    // A = (152 + 24 + 176 + 31) & ~15 = 368.
    ASSERT_EQ(walk.channel_count, 19u);
    const u32 expected = 368 + ((walk.time_size + 15) & ~15u) + ((walk.value_size + 15) & ~15u);
    EXPECT_EQ(gs_gmt_clip_size(b.data(), 0), expected);
    EXPECT_EQ(gs_gmt_clip_size(b.data(), 2), 0u);
}

}  // namespace
