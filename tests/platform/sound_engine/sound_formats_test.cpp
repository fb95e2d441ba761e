// The sound file readers: what the writers make reads back in both byte
// orders, and a table of corruptions is refused with one line naming the
// check and the file, the input untouched.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/core/bytes.h"
#include "platform/sound_engine/sound_formats.h"
#include "tests/platform/debug_capture.h"
#include "tools/fixtures/sound/sound_writer.h"

namespace se = platform::sound_engine;
using fixtures::byte_order;
using fixtures::bytes;

namespace {

fixtures::sound_project sample_project() {
    fixtures::sound_project p;
    p.aisac_names = {{"any", 0}, {"distance", 7}, {"filter", 12}};
    p.categories = {{"se", 1.0f}, {"voice", 0.5f}};
    se::bus_setting b;
    b.name = "DspBusSetting_0";
    b.buses[1].effect = se::bus_effect::reverb;
    b.buses[1].wet = 0.8f;
    b.buses[2].volume = 0.25f;
    p.bus_settings = {b};
    return p;
}

std::vector<fixtures::cue_plan> sample_cues() {
    fixtures::cue_plan a;
    a.wave = {fixtures::waveform::ramp, 100, 48000, 2, 0.5f};
    a.user_data = "near=3.0;far=30.0";
    a.category = 1;
    a.aisacs = {{7, se::aisac_target::volume, {{0, 1}, {1, 0}}}};
    fixtures::cue_plan b;
    b.wave = {fixtures::waveform::sine, 480, 24000, 1, 0.25f, 440.0f, true};
    b.loops = true;
    return {a, b};
}

class sound_formats : public ::testing::TestWithParam<byte_order> {};

TEST_P(sound_formats, ProjectSettingsReadBack) {
    const bytes file = fixtures::make_sound_project(sample_project(), GetParam());
    se::project_settings s;
    ASSERT_TRUE(se::read_project_settings(file.data(), file.size(), "global_setting.acf", &s));
    ASSERT_EQ(s.aisac_names.size(), 3u);
    EXPECT_EQ(s.aisac_names[1].name, "distance");
    EXPECT_EQ(s.aisac_names[1].id, 7);
    ASSERT_EQ(s.categories.size(), 2u);
    EXPECT_EQ(s.categories[1].volume, 0.5f);
    ASSERT_EQ(s.bus_settings.size(), 1u);
    EXPECT_EQ(s.bus_settings[0].name, "DspBusSetting_0");
    EXPECT_EQ(s.bus_settings[0].buses[1].effect, se::bus_effect::reverb);
    EXPECT_EQ(s.bus_settings[0].buses[1].wet, 0.8f);
    EXPECT_EQ(s.bus_settings[0].buses[2].volume, 0.25f);
}

TEST_P(sound_formats, CueSheetAndBankReadBack) {
    const auto cues = sample_cues();
    const auto files = fixtures::make_cue_sheet(cues, 0x2c68, GetParam());
    se::cue_sheet_data sheet;
    ASSERT_TRUE(se::read_cue_sheet(files.sheet.data(), files.sheet.size(), "a.acb", &sheet));
    ASSERT_EQ(sheet.cues.size(), 2u);
    EXPECT_EQ(sheet.bank_id, 0x2c68);
    EXPECT_EQ(sheet.cues[0].length_ms, 2);  // 100 frames at 48 kHz
    EXPECT_EQ(sheet.cues[0].user_data, "near=3.0;far=30.0");
    EXPECT_TRUE(sheet.cues[0].has_user_data);
    EXPECT_EQ(sheet.cues[0].category, 1);
    ASSERT_EQ(sheet.cues[0].aisacs.size(), 1u);
    EXPECT_EQ(sheet.cues[0].aisacs[0].control_id, 7);
    EXPECT_EQ(sheet.cues[1].length_ms, -1);
    EXPECT_FALSE(sheet.cues[1].has_user_data);
    EXPECT_TRUE(sheet.waves[1].in_bank);
    // The sheet's own samples, in the machine's order.
    EXPECT_EQ(sheet.samples, fixtures::make_samples(cues[0].wave));

    se::wave_bank_data bank;
    ASSERT_TRUE(se::read_wave_bank(files.bank.data(), files.bank.size(), "2c68.awb", &bank));
    EXPECT_EQ(bank.bank_id, 0x2c68);
    ASSERT_EQ(bank.waves.size(), 1u);
    EXPECT_EQ(bank.waves[0].rate, 24000u);
    auto want = cues[1].wave;
    want.in_bank = false;
    EXPECT_EQ(bank.samples, fixtures::make_samples(want));

    // The index alone, from the bank's header and wave table: where each
    // wave's samples start in the file, in the file's order.
    const std::uint64_t head = se::wave_bank_index_bytes(files.bank.data(), 28);
    ASSERT_LE(head, files.bank.size());
    se::wave_bank_data index;
    ASSERT_TRUE(se::read_wave_bank_index(files.bank.data(), std::size_t(head), files.bank.size(),
                                         "2c68.awb", &index));
    EXPECT_EQ(index.big_endian, GetParam() == byte_order::big);
    EXPECT_TRUE(index.samples.empty());
    ASSERT_EQ(index.waves.size(), 1u);
    ASSERT_EQ(index.sample_bytes.size(), 1u);
    ASSERT_LE(index.sample_bytes[0] + 2, files.bank.size());
    EXPECT_EQ(std::int16_t(vmk::load_u16(files.bank.data() + index.sample_bytes[0], GetParam())),
              bank.samples[0]);
}

INSTANTIATE_TEST_SUITE_P(both_orders, sound_formats,
                         ::testing::Values(byte_order::little, byte_order::big));

struct corruption {
    const char* name;
    const char* check;  // expected in the refusal line
    std::function<void(bytes&, byte_order)> apply;
};

void put32(bytes& b, std::size_t at, std::uint32_t v, byte_order o) {
    vmk::store_u32(b.data() + at, v, o);
}

// Runs every corruption on `original` in both orders through `read`.
void run_corruptions(const std::function<bytes(byte_order)>& make,
                     const std::vector<corruption>& table,
                     const std::function<bool(const bytes&)>& read, const char* file) {
    for (const byte_order order : {byte_order::little, byte_order::big}) {
        for (const corruption& c : table) {
            SCOPED_TRACE(std::string(c.name) + (order == byte_order::big ? " (big)" : " (little)"));
            bytes b = make(order);
            c.apply(b, order);
            const bytes copy = b;
            testing_support::debug_capture capture;
            EXPECT_FALSE(read(b));
            EXPECT_EQ(b, copy);
            const auto lines = capture.texts();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find(c.check), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find(file), std::string::npos) << lines[0];
        }
    }
}

std::vector<corruption> common_corruptions() {
    return {
        {"empty", "shorter than its header", [](bytes& b, byte_order) { b.clear(); }},
        {"cut in the header", "shorter than its header", [](bytes& b, byte_order) { b.resize(8); }},
        {"wrong magic", "wrong magic", [](bytes& b, byte_order) { b[0] = 'X'; }},
        {"version 2", "unknown version", [](bytes& b, byte_order) { b[4] = 2; }},
        {"order 7", "unknown byte order", [](bytes& b, byte_order) { b[5] = 7; }},
        {"size past the end", "shorter than its size field",
         [](bytes& b, byte_order o) { put32(b, 8, std::uint32_t(b.size() + 1), o); }},
        {"truncated by one", "shorter than its size field",
         [](bytes& b, byte_order) { b.pop_back(); }},
    };
}

TEST(SoundFormats, ProjectSettingsRefuseCorruptFiles) {
    auto table = common_corruptions();
    table.push_back({"AISAC offset past the end", "AISAC table past the end",
                     [](bytes& b, byte_order o) { put32(b, 16, 0xFFFFFFF0u, o); }});
    table.push_back({"huge AISAC count", "AISAC table past the end",
                     [](bytes& b, byte_order o) { put32(b, 12, 0x40000000u, o); }});
    table.push_back({"category count over 255", "category count over 255",
                     [](bytes& b, byte_order o) { put32(b, 20, 300, o); }});
    table.push_back({"unterminated name", "name without terminator", [](bytes& b, byte_order) {
                         std::fill(b.begin() + 36, b.begin() + 36 + 32, 'a');
                     }});
    table.push_back({"bus effect 9", "unknown bus effect", [](bytes& b, byte_order o) {
                         const std::uint32_t at = vmk::load_u32(b.data() + 32, o);
                         b[at + 32] = 9;
                     }});
    table.push_back({"NaN bus volume", "bus parameter out of range", [](bytes& b, byte_order o) {
                         const std::uint32_t at = vmk::load_u32(b.data() + 32, o);
                         put32(b, at + 32 + 4, 0x7FC00000u, o);
                     }});
    run_corruptions(
        [](byte_order o) { return fixtures::make_sound_project(sample_project(), o); }, table,
        [](const bytes& b) {
            se::project_settings s;
            const bool ok = se::read_project_settings(b.data(), b.size(), "global_setting.acf", &s);
            EXPECT_TRUE(ok || s.aisac_names.empty());
            return ok;
        },
        "global_setting.acf");
}

TEST(SoundFormats, CueSheetsRefuseCorruptFiles) {
    auto table = common_corruptions();
    auto cue_at = [](const bytes& b, byte_order o) { return vmk::load_u32(b.data() + 16, o); };
    auto wave_at = [](const bytes& b, byte_order o) { return vmk::load_u32(b.data() + 24, o); };
    table.push_back({"cue table past the end", "cue table past the end",
                     [](bytes& b, byte_order o) { put32(b, 16, std::uint32_t(b.size()), o); }});
    table.push_back({"wave count huge", "wave table past the end",
                     [](bytes& b, byte_order o) { put32(b, 20, 0x7FFFFFFFu, o); }});
    table.push_back({"sample data past the end", "sample data past the end",
                     [](bytes& b, byte_order o) { put32(b, 56, 0xFFFFFFF0u, o); }});
    table.push_back(
        {"cue names a missing wave", "cue wave index past the wave table",
         [cue_at](bytes& b, byte_order o) { vmk::store_u16(b.data() + cue_at(b, o), 9, o); }});
    table.push_back(
        {"wave frames past the data", "wave samples past the sample data",
         [wave_at](bytes& b, byte_order o) { put32(b, wave_at(b, o) + 8, 0x10000000u, o); }});
    table.push_back(
        {"wave offset overflows", "wave samples past the sample data",
         [wave_at](bytes& b, byte_order o) { put32(b, wave_at(b, o) + 12, 0xFFFFFFFFu, o); }});
    table.push_back({"no channels", "wave channel count out of range",
                     [wave_at](bytes& b, byte_order o) { b[wave_at(b, o)] = 0; }});
    table.push_back({"rate 0", "wave sampling rate out of range",
                     [wave_at](bytes& b, byte_order o) { put32(b, wave_at(b, o) + 4, 0, o); }});
    table.push_back({"user data outside the pool", "cue user data outside the string pool",
                     [cue_at](bytes& b, byte_order o) { put32(b, cue_at(b, o) + 8, 5000, o); }});
    table.push_back({"AISACs past the table", "cue AISACs past the AISAC table",
                     [cue_at](bytes& b, byte_order o) {
                         vmk::store_u16(b.data() + cue_at(b, o) + 14, 40, o);
                     }});
    table.push_back(
        {"points not ascending", "AISAC points not ascending", [](bytes& b, byte_order o) {
             const std::uint32_t at = vmk::load_u32(b.data() + 40, o);
             put32(b, at + 8, 0, o);        // second x = 0.0 after the first
             put32(b, at, 0x3F000000u, o);  // first x = 0.5
         }});
    table.push_back({"bank wave without a bank", "bank wave in a sheet without a bank",
                     [](bytes& b, byte_order o) { vmk::store_u16(b.data() + 60, 0xFFFF, o); }});
    run_corruptions(
        [](byte_order o) { return fixtures::make_cue_sheet(sample_cues(), 0x2c68, o).sheet; },
        table,
        [](const bytes& b) {
            se::cue_sheet_data s;
            return se::read_cue_sheet(b.data(), b.size(), "se_common.acb", &s);
        },
        "se_common.acb");
}

TEST(SoundFormats, WaveBanksRefuseCorruptFiles) {
    auto table = common_corruptions();
    table.push_back({"data offset past the end", "sample data past the end",
                     [](bytes& b, byte_order o) { put32(b, 20, 0xFFFFFF00u, o); }});
    table.push_back({"odd data size", "odd sample data size",
                     [](bytes& b, byte_order o) { put32(b, 24, 3, o); }});
    table.push_back({"wave past the data", "wave samples past the sample data",
                     [](bytes& b, byte_order o) { put32(b, 28 + 8, 0x01000000u, o); }});
    table.push_back({"wave table past the end", "wave table past the end",
                     [](bytes& b, byte_order o) { put32(b, 12, 0x00100000u, o); }});
    // The whole bank read at once, and its index read from the file's first
    // bytes for streaming, refuse alike.
    const std::function<bool(const bytes&)> readers[] = {
        [](const bytes& b) {
            se::wave_bank_data w;
            return se::read_wave_bank(b.data(), b.size(), "2c68.awb", &w);
        },
        [](const bytes& b) {
            const std::size_t head = std::size_t(
                std::min<std::uint64_t>(se::wave_bank_index_bytes(b.data(), b.size()), b.size()));
            const bytes first(b.begin(), b.begin() + std::ptrdiff_t(head));
            se::wave_bank_data w;
            return se::read_wave_bank_index(first.data(), first.size(), b.size(), "2c68.awb", &w);
        }};
    for (const auto& read : readers) {
        run_corruptions(
            [](byte_order o) { return fixtures::make_cue_sheet(sample_cues(), 0x2c68, o).bank; },
            table, read, "2c68.awb");
    }
}

TEST(SoundFormats, WavLayouts) {
    const std::vector<std::int16_t> samples(200, 1000);
    se::wav_layout w;
    for (const bool as_float : {false, true}) {
        const bytes f = fixtures::make_wav(samples, 2, 44100, as_float);
        ASSERT_TRUE(se::read_wav_layout(f.data(), f.size(), f.size(), "a.wav", &w));
        EXPECT_EQ(w.channels, 2);
        EXPECT_EQ(w.rate, 44100u);
        EXPECT_EQ(w.frames, 100u);
        EXPECT_EQ(w.data_offset, 44u);
        EXPECT_EQ(w.format, as_float ? se::wav_sample::float32 : se::wav_sample::pcm16);
    }
    // A data size past the end of the file plays what is there.
    bytes cut = fixtures::make_wav(samples, 2, 44100);
    cut.resize(44 + 4 * 10 + 2);
    ASSERT_TRUE(se::read_wav_layout(cut.data(), cut.size(), cut.size(), "cut.wav", &w));
    EXPECT_EQ(w.frames, 10u);

    struct bad {
        const char* name;
        const char* check;
        std::function<void(bytes&)> apply;
    };
    const std::vector<bad> table = {
        {"not RIFF", "not a RIFF WAVE file", [](bytes& b) { b[0] = 'X'; }},
        {"8-bit", "neither 16-bit PCM", [](bytes& b) { b[34] = 8; }},
        {"no channels", "channel count out of range", [](bytes& b) { b[22] = 0; }},
        {"rate 0", "sampling rate out of range",
         [](bytes& b) { vmk::store_le32(b.data() + 24, 0); }},
        {"block size wrong", "block size disagrees", [](bytes& b) { b[32] = 3; }},
        {"format chunk huge", "no data chunk",
         [](bytes& b) { vmk::store_le32(b.data() + 16, 0x7FFFFFF0u); }},
        {"header cut", "no data chunk", [](bytes& b) { b.resize(38); }},
    };
    for (const bad& c : table) {
        SCOPED_TRACE(c.name);
        bytes b = fixtures::make_wav(samples, 2, 44100);
        c.apply(b);
        testing_support::debug_capture capture;
        EXPECT_FALSE(se::read_wav_layout(b.data(), b.size(), b.size(), "bad.wav", &w));
        const auto lines = capture.texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.check), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("bad.wav"), std::string::npos) << lines[0];
    }
}

TEST(SoundFormats, CurvesInterpolateBetweenPoints) {
    const std::vector<se::curve_point> curve = {{0.2f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.5f}};
    const struct {
        float x, y;
    } cases[] = {{0.0f, 0.0f}, {0.2f, 0.0f},   {0.35f, 0.5f},
                 {0.5f, 1.0f}, {0.75f, 0.75f}, {1.0f, 0.5f}};
    for (const auto& c : cases) {
        EXPECT_NEAR(se::evaluate_curve(curve, c.x), c.y, 1e-6f) << c.x;
    }
    EXPECT_EQ(se::evaluate_curve({}, 0.3f), 1.0f);
}

}  // namespace
