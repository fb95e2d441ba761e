#include "src/ui/sb_format.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/platform/debug_capture.h"
#include "tools/fixtures/sbb_writer.h"

using fixtures::byte_order;
using fixtures::bytes;

namespace {

// A 4-byte aligned copy, as the scene heap gives.
struct image {
    explicit image(const bytes& b)
        : words((b.size() + 3) / 4 + 1), size(static_cast<vmk::u32>(b.size())) {
        std::memcpy(words.data(), b.data(), b.size());
    }
    vmk::u8* data() { return reinterpret_cast<vmk::u8*>(words.data()); }
    SbbHeader& header() { return *reinterpret_cast<SbbHeader*>(words.data()); }
    std::vector<vmk::u32> words;
    vmk::u32 size;
};

float as_float(vmk::u32 v) {
    float f;
    std::memcpy(&f, &v, 4);
    return f;
}

TEST(SbbFormat, BothByteOrdersConvertToTheSameImage) {
    const fixtures::sbb_scene scene = fixtures::sbb_sample_scene();
    image le(fixtures::sbb_write(scene, byte_order::little));
    image be(fixtures::sbb_write(scene, byte_order::big));
    ASSERT_EQ(le.size, be.size);
    EXPECT_NE(0, std::memcmp(le.data(), be.data(), le.size));
    ASSERT_EQ(0, sbb_load_image(le.data(), le.size, "le.sbb"));
    ASSERT_EQ(0, sbb_load_image(be.data(), be.size, "be.sbb"));
    // Only the byte-order byte tells them apart.
    EXPECT_EQ(0, le.data()[5]);
    EXPECT_EQ(1, be.data()[5]);
    be.data()[5] = 0;
    EXPECT_EQ(0, std::memcmp(le.data(), be.data(), le.size));
}

TEST(SbbFormat, ConvertedImageIsReadThroughSelfRelativeOffsets) {
    for (byte_order order : {byte_order::little, byte_order::big}) {
        SCOPED_TRACE(order == byte_order::big ? "big" : "little");
        const fixtures::sbb_scene scene = fixtures::sbb_sample_scene();
        image img(fixtures::sbb_write(scene, order));
        ASSERT_EQ(0, sbb_load_image(img.data(), img.size, "sample.sbb"));
        const SbbHeader& h = img.header();
        EXPECT_EQ(0, std::memcmp(h.magic, "SURB", 4));
        EXPECT_EQ(2u | 8u | k_sbb_converted, h.flags);
        EXPECT_EQ(0x01020304u, h.kept72);  // bytes as written
        EXPECT_EQ(0x11223344u, h.kept56);
        EXPECT_EQ(256, h.rt_width);
        EXPECT_EQ(2, h.texture_count);
        EXPECT_EQ(3u, h.id_count);
        EXPECT_EQ(9u, sbb_ptr<vmk::u32>(h.id_list)[2]);
        EXPECT_EQ(0x00010002u, sbb_ptr<vmk::u32>(h.key_table)[0]);
        EXPECT_EQ(8u, sbb_ptr<vmk::u32>(h.preset_table)[7]);
        EXPECT_FLOAT_EQ(0.5f, sbb_cells(h)[2].top);
        const auto* tex = sbb_ptr<vmk::u8>(h.texture_table);
        EXPECT_EQ(1, tex[4] | tex[5] << 8);
        EXPECT_EQ(0xAB, tex[6]);  // the entry's other bytes stay
        const auto* rec = sbb_ptr<SbbRecord>(h.record_table);
        EXPECT_EQ(5, rec->entries[0].value);
        ASSERT_EQ(2, rec->entries[0].count);
        EXPECT_EQ(0xDEADBEEFu, sbb_ptr<SbbRecordItem>(rec->entries[0].items)[0].word);
        EXPECT_EQ(4, sbb_ptr<SbbRecordItem>(rec->entries[0].items)[1].b);
        EXPECT_EQ(0u, rec->entries[1].items);  // an empty entry has no offset

        ASSERT_EQ(1u, h.group_count);
        const SbbGroup& g = sbb_groups(h)[0];
        EXPECT_EQ(2, g.class_count);
        EXPECT_EQ(2u, sbb_ptr<vmk::u32>(g.aux)[2]);
        const SbbClass& k0 = *sbb_class(g, 0);
        EXPECT_EQ(2, k0.anim_count);
        EXPECT_EQ(11, k0.anim_ids[1]);
        EXPECT_EQ(30, k0.anim_lengths[1]);
        EXPECT_EQ(1, sbb_class(g, 1)->anim_count);

        const SbbCast& root = *sbb_root(k0);
        EXPECT_EQ(0u, root.sibling);  // no sibling stays 0
        EXPECT_FLOAT_EQ(32.0f, root.pivot_x);
        const SbbTrack& x = sbb_tracks(root, 0)->tracks[k_sbb_track_x];
        ASSERT_EQ(2, x.key_count);
        const SbbKey* keys = sbb_keys(x);
        EXPECT_EQ(30, keys[1].time);
        const SbbSegment* lin = sbb_segment(keys, 0);
        EXPECT_EQ(k_sbb_seg_linear, lin->kind);
        EXPECT_FLOAT_EQ(2.0f, as_float(lin->w[0]));
        const SbbSegment* cubic = sbb_segment(sbb_keys(sbb_tracks(root, 0)->tracks[1]), 0);
        EXPECT_EQ(k_sbb_seg_cubic, cubic->kind);
        EXPECT_FLOAT_EQ(2.0f, as_float(cubic->w[3]));  // c1
        const SbbTrack& colour = sbb_tracks(root, 0)->tracks[k_sbb_track_colour];
        const SbbSegment* blend = sbb_segment(sbb_keys(colour), 0);
        EXPECT_EQ(0xFF0000FFu, blend->v0);  // colours are bytes
        EXPECT_EQ(0x80FF0000u, blend->w[1]);
        EXPECT_FLOAT_EQ(1.0f / 20.0f, as_float(blend->w[0]));
        EXPECT_EQ(0x80FF0000u, sbb_segment(sbb_keys(colour), 1)->v0);
        EXPECT_FLOAT_EQ(100.0f, as_float(sbb_tracks(root, 1)->tracks[0].value));
        EXPECT_EQ(0x7F336699u, sbb_tracks(root, 1)->tracks[k_sbb_track_colour].value);

        // The nine-slice child keeps its tracks at 320.
        const SbbCast& nine = *sbb_child(root);
        ASSERT_TRUE(sbb_is_nine(nine));
        const auto& nc = reinterpret_cast<const SbbNineCast&>(nine);
        EXPECT_EQ(3, nc.rows);
        EXPECT_EQ(8, nc.cells[2].fixed_w);
        EXPECT_EQ(0x10203042u, nc.cells[2].colour);
        EXPECT_EQ(reinterpret_cast<const vmk::u8*>(&nine) + 320 + 240,
                  reinterpret_cast<const vmk::u8*>(sbb_tracks(nine, 1)));
        EXPECT_EQ(2, sbb_tracks(nine, 1)->tracks[0].key_count);
        EXPECT_EQ(4, sbb_child(nine)->anchor_cell);

        const SbbCast& text = *sbb_sibling(nine);
        const SbbExtraBlock* style = sbb_extra(text);
        ASSERT_NE(nullptr, style);
        EXPECT_EQ(4, style->layout);
        EXPECT_EQ(24, style->text_size);
        EXPECT_EQ(0xFFFF, style->line_spacing);
        const SbbCast& event = *sbb_sibling(text);
        const auto& ev = reinterpret_cast<const SbbPlainCast&>(event);
        EXPECT_EQ(201u, ev.event_kind);
        EXPECT_STREQ("p01spark", ev.name);
        EXPECT_STREQ("other_scene", reinterpret_cast<const char*>(sbb_extra(event)));
    }
}

struct corruption {
    const char* name;
    fixtures::sbb_knobs knobs;
    const char* check;
};

TEST(SbbFormat, DamagedFilesAreRefusedWithOneLineAndLeftAsRead) {
    auto knob = [](auto set) {
        fixtures::sbb_knobs k;
        set(k);
        return k;
    };
    const corruption cases[] = {
        {"bad magic", knob([](auto& k) { k.bad_magic = true; }), "bad magic"},
        {"offset past the end", knob([](auto& k) { k.offset_past_end = true; }),
         "cast past the end"},
        {"sibling cycle", knob([](auto& k) { k.sibling_cycle = true; }), "records overlap"},
        {"shared subtree", knob([](auto& k) { k.shared_subtree = true; }), "records overlap"},
        {"9 groups", knob([](auto& k) { k.nine_groups = true; }), "more than 8 groups"},
        {"33 animations", knob([](auto& k) { k.anims_33 = true; }), "animation count not 1 to 32"},
        {"10,000-deep chain", knob([](auto& k) { k.deep_chain = true; }),
         "cast tree deeper than the state stack"},
    };
    for (byte_order order : {byte_order::little, byte_order::big}) {
        for (const corruption& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (order == byte_order::big ? " big" : " little"));
            const bytes file = fixtures::sbb_write(fixtures::sbb_sample_scene(), order, c.knobs);
            image img(file);
            testing_support::debug_capture log;
            EXPECT_EQ(k_sbb_fail, sbb_load_image(img.data(), img.size, "bad.sbb"));
            ASSERT_EQ(1u, log.texts().size());
            EXPECT_NE(std::string::npos, log.texts()[0].find(c.check)) << log.texts()[0];
            EXPECT_NE(std::string::npos, log.texts()[0].find("bad.sbb"));
            EXPECT_EQ(0, std::memcmp(img.data(), file.data(), file.size()));
        }
    }
}

TEST(SbbFormat, TruncatedAndInconsistentFilesAreRefused) {
    const bytes good = fixtures::sbb_write(fixtures::sbb_sample_scene(), byte_order::big);
    // Every cut of the file fails somewhere, never reading past it.
    for (std::size_t cut = 0; cut < good.size(); cut += 97) {
        bytes part(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_FALSE(sbb_validate(part.data(), static_cast<vmk::u32>(part.size()))) << cut;
    }
    struct patch {
        const char* name;
        vmk::u32 at;
        vmk::u32 value;  // little-endian file
        const char* check;
    };
    fixtures::sbb_layout lay;
    const bytes le =
        fixtures::sbb_write(fixtures::sbb_sample_scene(), byte_order::little, {}, &lay);
    const patch patches[] = {
        {"class count", 40, 3, "class count differs"},
        {"converted flag", 16, 0x8000000Au, "already converted"},
        {"key table count", 100, 0x40000000u, "key table past the end"},
        {"cell table overlaps the header", 24, 8, "records overlap"},
        {"misaligned root", lay.classes[0], lay.casts[0] + 2, "cast past the end"},
        {"extra index", lay.casts[3] + 32, 1, "extra block index"},
        {"anchor cell", lay.casts[2] + 12, 0x09000001u, "anchor cell past 8"},
    };
    for (const patch& p : patches) {
        SCOPED_TRACE(p.name);
        bytes f = le;
        std::memcpy(f.data() + p.at, &p.value, 4);
        SbbRefusal why;
        EXPECT_FALSE(sbb_validate(f.data(), static_cast<vmk::u32>(f.size()), &why));
        ASSERT_TRUE(why);
        EXPECT_NE(nullptr, std::strstr(why.check, p.check)) << why.check;
    }
}

}  // namespace
