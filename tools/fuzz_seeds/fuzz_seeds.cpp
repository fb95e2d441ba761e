// Writes the seed corpus of every fuzz target (fuzz/corpus/<target>/) with our
// own fixture writers: small, valid inputs of each format, in both byte
// orders where a format has two, that the fuzzers start from and CI replays.
//
//   build/default/tools/fuzz_seeds fuzz/corpus
//
// Existing seeds of the same names are overwritten; other files are left.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "src/file/file_db.h"
#include "tools/fixtures/cmtp_writer.h"
#include "tools/fixtures/column_table_writer.h"
#include "tools/fixtures/db_table_writer.h"
#include "tools/fixtures/effect_writer.h"
#include "tools/fixtures/enemy_writer.h"
#include "tools/fixtures/gctd_writer.h"
#include "tools/fixtures/gsgm_writer.h"
#include "tools/fixtures/gsgt_writer.h"
#include "tools/fixtures/human_info_writer.h"
#include "tools/fixtures/image_writer.h"
#include "tools/fixtures/mail_writer.h"
#include "tools/fixtures/map_writer.h"
#include "tools/fixtures/name_list_writer.h"
#include "tools/fixtures/parc_writer.h"
#include "tools/fixtures/reloc_table_writer.h"
#include "tools/fixtures/sbb_writer.h"
#include "tools/fixtures/shader_blob_writer.h"
#include "tools/fixtures/shader_container_writer.h"
#include "tools/fixtures/shader_set_writer.h"
#include "tools/fixtures/sllz_writer.h"
#include "tools/fixtures/small_data_writer.h"
#include "tools/fixtures/sound/sound_writer.h"
#include "tools/fixtures/sound_def_writer.h"
#include "tools/fixtures/stage_data_writer.h"
#include "tools/fixtures/stage_range_writer.h"
#include "tools/fixtures/stage_text_writer.h"
#include "tools/fixtures/tec_writer.h"
#include "tools/fixtures/text_table_writer.h"
#include "tools/fixtures/vibration_writer.h"
#include "tools/fixtures/zact_writer.h"

namespace {

namespace fsys = std::filesystem;
using fixtures::byte_order;
using fixtures::bytes;

fsys::path g_root;

void write(const std::string& target, const std::string& name, const std::string& data) {
    const fsys::path folder = g_root / target;
    fsys::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << data;
}

void write(const std::string& target, const std::string& name, const bytes& data) {
    write(target, name, std::string(data.begin(), data.end()));
}

bytes text_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

void archives() {
    const bytes text = text_bytes("a small member that compresses, compresses, compresses");
    for (const byte_order order : {byte_order::little, byte_order::big}) {
        const std::string suffix = order == byte_order::little ? "_le" : "_be";
        fixtures::parc_options options;
        options.order = order;
        const bytes inner =
            fixtures::parc_write({{"inner.txt", text_bytes("nested"), {}}}, options);
        write("archive_fuzz", "members" + suffix,
              fixtures::parc_write(
                  {
                      {"readme.txt", text_bytes("plain"), {}},
                      {"Data/stage.bin", fixtures::parc_pattern(300, 7),
                       fixtures::parc_packing::sllz_v1},
                      {"Data/deflated.bin", text, fixtures::parc_packing::sllz_v2},
                      {"empty/", {}, {}},
                      {"nested.par", inner, {}},
                  },
                  options));
    }
    write("archive_fuzz", "no_members", fixtures::parc_write({}));
}

void sllz_blocks() {
    using fixtures::v1_item;
    const bytes text = text_bytes("abcabcabcabc -- the same words, the same words, again");
    // The first byte picks the mode: 0-5 decode the rest, 6 and 7 encode it.
    auto with_mode = [](std::uint8_t mode, const bytes& rest) {
        bytes out{mode};
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    const std::vector<v1_item> items = {v1_item::lit('a'), v1_item::lit('b'), v1_item::cp(6, 2),
                                        v1_item::lit('c')};
    write("sllz_fuzz", "decode_v1_le", with_mode(0, fixtures::sllz_v1(items)));
    write("sllz_fuzz", "decode_v1_be", with_mode(1, fixtures::sllz_v1(items, byte_order::big)));
    fixtures::v2_options options;
    options.chunk_raw = 16;  // several chunks
    write("sllz_fuzz", "decode_v2_le",
          with_mode(2, fixtures::sllz_v2(text.data(), text.size(), options)));
    options.order = byte_order::big;
    write("sllz_fuzz", "decode_v2_be",
          with_mode(3, fixtures::sllz_v2(text.data(), text.size(), options)));
    write("sllz_fuzz", "encode_v1", with_mode(6, text));
    write("sllz_fuzz", "encode_v2", with_mode(7, text));
}

void text_tables() {
    // The first byte picks the encoding (bits 0-1: Shift-JIS, 8-bit, UTF-16,
    // UTF-8) and the comma grammar (bit 2).
    const fixtures::table_rows rows = {
        {"id", "name", "note"}, {"1", "first", "with \"quotes\""}, {"2", "", "two\nlines"}};
    struct seed {
        const char* name;
        char mode;
        fixtures::table_format format;
    };
    const seed seeds[] = {
        {"tabs_sjis", 0, {fixtures::table_encoding::sjis, false}},
        {"csv_latin1", 5, {fixtures::table_encoding::latin1, true, false}},
        {"csv_utf16", 6, {fixtures::table_encoding::utf16le_bom, true, true, false}},
        {"tabs_utf8", 3, {fixtures::table_encoding::utf8_bom, false, true, true, true}},
    };
    for (const seed& s : seeds) {
        write("text_table_fuzz", s.name, s.mode + fixtures::text_table_bytes(rows, s.format));
    }
}

void column_tables() {
    namespace ct = fixtures::column_table;
    const std::vector<ct::column> columns = {
        ct::dense({"alpha", "beta", "gamma"}),
        ct::pooled({"x", "y"}, {0, 1, 0}),
        ct::sparse({{0, "first"}, {2, "third"}}),
        ct::values(ct::int6, {1, 2, 3}),
        ct::condition_lists({{ct::condition(1, 2, true)}, {}, {ct::condition(3, 4, false)}}),
        ct::values(ct::pair, {ct::pair_cell(1, 2), ct::pair_cell(3, 4), 0}),
    };
    for (const byte_order order : {byte_order::little, byte_order::big}) {
        ct::options options;
        options.order = order;
        write("column_table_fuzz", order == byte_order::little ? "table_le" : "table_be",
              ct::build(columns, 3, options));
    }
}

void db_tables() {
    using fixtures::db_cell;
    using fixtures::db_column;
    auto column = [](std::uint8_t type, std::vector<db_cell> cells) {
        db_column c;
        c.type = type;
        c.cells = std::move(cells);
        return c;
    };
    fixtures::db_writer columns;
    fixtures::db_table t;
    t.rows = 2;
    t.strings = {"zero", "one"};
    t.row_names = {"first", "second"};
    t.columns = {
        column(db::k_col_u32, {db_cell::u(1), db_cell::u(2)}),
        column(db::k_col_f32, {db_cell::f32(1.5f), db_cell::f32(-2.0f)}),
        column(db::k_col_nested, {db_cell::nested(1), db_cell::u(0)}),
    };
    columns.add(t);
    fixtures::db_table nested;
    nested.rows = 1;
    nested.columns = {column(db::k_col_u32, {db_cell::u(9)})};
    columns.add(nested);
    write("db_table_fuzz", "column_layout", columns.build().bytes);

    fixtures::db_writer rows;
    fixtures::db_table r;
    r.row_layout = true;
    r.rows = 2;
    r.fields = {{db::k_col_u32, 0}, {db::k_col_f32, 4}};
    r.records = {{db_cell::u(5), db_cell::f32(0.5f)}, {db_cell::u(6), db_cell::f32(1.0f)}};
    rows.add(r);
    write("db_table_fuzz", "row_layout", rows.build().bytes);
}

void ini_files() {
    write("ini_fuzz", "settings",
          "[System]\r\nversion_number=1\r\n\r\n[GraphicSettings]\r\nresolution_x=1280\r\n"
          "ui_scale_x=\"1.000000\"\r\nname=\"a b\"\r\n");
    write("ini_fuzz", "odd_lines",
          "\xEF\xBB\xBF# comment\nstray=before any header\n[ A ]\n  key  =  \"q\"  \nx=1\nx=2\n"
          "[broken\n[A]\nno equals sign\r\n[]\nlost=1\r\n");
    write("ini_fuzz", "empty", "");
}

// The first byte is the list's capacity, the rest the text.
void util_texts() {
    write("util_text_fuzz", "list", std::string("\x08,,a,0x10,"));
    write("util_text_fuzz", "sjis",
          std::string("\x02"
                      "abc\x82\x61z,1F,G1"));
    write("util_text_fuzz", "lead_at_end", std::string("\x00\x81", 2));
    std::string many = "\x03";
    for (int i = 0; i < 300; ++i) {
        many += "1,";
    }
    write("util_text_fuzz", "many", many);
}

// A node count, four floats per node, three bytes per edge, then query points.
void path_groups() {
    auto floats = [](std::initializer_list<float> v) {
        return std::string(reinterpret_cast<const char*>(std::data(v)), v.size() * sizeof(float));
    };
    std::string chain = "\x03";
    chain += floats({0, 0, 0, 1, 10, 0, 0, 2, 20, 0, 0, 1});
    chain += std::string("\x00\x01\x00\x01\x02\x08", 6);
    chain += floats({5, 0, 0.5f, 15, 0, 0, -3, 0, 40});
    write("path_group_fuzz", "chain", chain);
    std::string loop = "\x02";
    loop += floats({1, 1, 1, 1, 1, 1, 1, 1});
    loop += std::string("\x00\x01\x04\x01\x00\x00", 6);
    loop += floats({1, 1, 1, 2, 2, 2});
    write("path_group_fuzz", "zero_length_loop", loop);
}

// A timing row, a counter value, then 32-byte save records.
void trap_records() {
    auto record = [](std::initializer_list<std::int32_t> v) {
        return std::string(reinterpret_cast<const char*>(std::data(v)),
                           v.size() * sizeof(std::int32_t));
    };
    write("trap_restore_fuzz", "waiting",
          std::string("\x00\x14", 2) + record({0, 2, 2, 0, 0, -1, 5, 0}));
    write("trap_restore_fuzz", "caught_then_bad",
          std::string("\x03\x28", 2) + record({0, 3, 3, 1, 1, 1, 0, 0}) +
              record({0, 7, 1, -1, 0, 0, 0, 0}));
}

void enemy_files() {
    write("enemy_fuzz", "placement",
          fixtures::enemy_placement_write({1.0f, 2.0f, 3.0f, 90.0f, {"abc", "de"}, {1, 2, 3}}));
    write("enemy_fuzz", "placement_no_names",
          fixtures::enemy_placement_write({0, 0, 0, -45.0f, {}, {}}));
    write("enemy_fuzz", "name_list", fixtures::enemy_name_list_write({"A", "Bee", "C"}));
}

void reloc_tables() {
    using fixtures::byte_order;
    fixtures::property_desc p;
    p.sets = {{"none", {0}},
              {"a", {1, 2}, 0, 3, {{1, 1, 2, {1, 2, 3, 4, 5}}, {2, 5, 0, {6, 7}, 1, 0xFF}}}};
    p.motions = {"m0", "m1", "a"};
    p.banks = {"Default"};
    const fixtures::action_set_desc a{
        {"s0", "s1"}, {"idle", "walk"}, {2, 3}, {"a", "b", "none"}, {0, 0, 1}};
    for (byte_order order : {byte_order::little, byte_order::big}) {
        const std::string tag = order == byte_order::big ? "_be" : "_le";
        write("reloc_table_fuzz", "command" + tag,
              fixtures::fighter_command_write({{{1, 2}, {{3}, {4, 5}}}, {{}, {}, 0}}, order));
        write("reloc_table_fuzz", "finishing" + tag,
              fixtures::finishing_move_write({{"a", {{1}, {2, 3}}}, {"b", {}}}, order));
        write("reloc_table_fuzz", "property" + tag, fixtures::motion_property_write(p, order));
        write("reloc_table_fuzz", "action_set" + tag, fixtures::action_set_write(a, order));
    }
}

void vertex_formats() {
    write("gs_vertex_format_fuzz", "one", std::string("GSNTDVTX2"));
    write("gs_vertex_format_fuzz", "streams", std::string("GSVTXGS1VTX_GSNVTX__GS3DVTX0"));
    write("gs_vertex_format_fuzz", "slots", std::string("GS2P4hW4hINhTsBuDhSfVTX3_4n04h2"));
    write("gs_vertex_format_fuzz", "word", std::string("\x03\x00\x00\x18\x2F\xFF\xFF\xFF", 8));
}

void packed_bytecode() {
    write("gs_bytecode_fuzz", "forms",
          std::string("\x01\xBF\x60\x40\x40\x20\x00\xE0\x20\x00\x00\xC1\xFF\xFF\xFF\xFF", 16));
    write("gs_bytecode_fuzz", "zeros", std::string("\x3F\x3F\x01", 3));
    write("gs_bytecode_fuzz", "truncated", std::string("\xDF\x01\x02", 3));
}

void shader_containers() {
    const char* magics[6] = {"GSVS", "GSPS", "GSGS", "GSHS", "GSDS", "GSCS"};
    for (std::uint8_t stage = 0; stage < 6; ++stage) {
        fixtures::container_plan plan;
        plan.magic = magics[stage];
        plan.bindings = {1, 2};
        plan.format_name = stage == 0 ? "GSNTDVTX2" : "";
        bytes data{stage};
        const bytes c = fixtures::write_shader_container(plan);
        data.insert(data.end(), c.begin(), c.end());
        write("gs_shader_container_fuzz", std::string(magics[stage]), data);
    }
}

// A stage container of `magic` around a blob of `stage`.
bytes stage_container(const char* magic, fixtures::shader_stage stage, std::uint8_t key) {
    fixtures::blob_plan blob;
    blob.stage = stage;
    if (stage == fixtures::shader_stage::hull || stage == fixtures::shader_stage::domain) {
        blob.control_points = 3;
    }
    fixtures::container_plan plan;
    plan.magic = magic;
    plan.key[0] = key;
    plan.format_name = stage == fixtures::shader_stage::vertex ? "GSDVTX1" : "";
    plan.blob = fixtures::write_shader_blob(blob);
    return fixtures::write_shader_container(plan);
}

void effects() {
    using fixtures::shader_stage;
    fixtures::effect_plan plain;
    plain.name = "fx_plain";
    plain.vertex = stage_container("GSVS", shader_stage::vertex, 1);
    plain.pixel = stage_container("GSPS", shader_stage::pixel, 1);
    fixtures::effect_plan geometry = plain;
    geometry.name = "fx_geometry";
    geometry.geometry = stage_container("GSGS", shader_stage::geometry, 2);
    fixtures::effect_plan tessellated = plain;
    tessellated.name = "fx_tessellated";
    tessellated.hull = stage_container("GSHS", shader_stage::hull, 3);
    tessellated.domain = stage_container("GSDS", shader_stage::domain, 4);
    const bytes written[] = {fixtures::write_effect(plain), fixtures::write_effect(geometry),
                             fixtures::write_effect(tessellated)};
    const char* names[] = {"plain", "geometry", "tessellated"};
    for (int i = 0; i < 3; ++i) {
        write("gs_effect_fuzz", names[i], written[i]);
    }
    write("gs_shader_archive_fuzz", "effects",
          fixtures::parc_write({{"plain.fxo", written[0]},
                                {"sub/geometry.FXO", written[1], fixtures::parc_packing::sllz_v2},
                                {"tessellated.fxo", written[2]},
                                {"notes.txt", text_bytes("not an effect")}}));
    write("gs_shader_archive_fuzz", "empty", fixtures::parc_write({}));
}

void shader_blobs() {
    using fixtures::shader_stage;
    fixtures::blob_plan vs;
    vs.inputs = {{"POSITION", 0, 0, 3, 0, 7}, {"TEXCOORD", 0, 0, 3, 1, 3}};
    vs.outputs = {{"SV_Position", 0, 1, 3, 0, 15}, {"TEXCOORD", 0, 0, 3, 1, 3}};
    write("shader_blob_fuzz", "vertex", fixtures::write_shader_blob(vs));
    fixtures::blob_plan ps;
    ps.stage = shader_stage::pixel;
    ps.inputs = vs.outputs;
    ps.outputs = {{"SV_Target", 0, 64, 3, 0, 15}};
    write("shader_blob_fuzz", "pixel", fixtures::write_shader_blob(ps));
    fixtures::blob_plan hs;
    hs.stage = shader_stage::hull;
    hs.control_points = 3;
    hs.patch_constants = {{"SV_TessFactor", 0, 13, 3, 0, 1},
                          {"SV_InsideTessFactor", 0, 14, 3, 1, 1}};
    write("shader_blob_fuzz", "hull", fixtures::write_shader_blob(hs));
    fixtures::blob_plan cs;
    cs.stage = shader_stage::compute;
    cs.group[0] = 8;
    cs.group[1] = 8;
    cs.group[2] = 1;
    write("shader_blob_fuzz", "compute", fixtures::write_shader_blob(cs));
}

void gctd_files() {
    for (std::uint32_t version : {0x10003u, 0x10008u}) {
        for (bool big : {false, true}) {
            fixtures::gctd_plan plan = fixtures::gctd_sample(12, 2);
            plan.version = version;
            plan.big_endian = big;
            write("gct_fuzz", (big ? "big_" : "little_") + std::to_string(version),
                  fixtures::gctd_file(plan));
        }
    }
    write("gct_fuzz", "empty", fixtures::gctd_file(fixtures::gctd_sample(0, 0)));
}

void gsgm_files() {
    for (const std::uint32_t version : {0x10008u, 0x20004u, 0x30002u, 0x30007u, 0x40002u}) {
        for (const bool big : {false, true}) {
            const bool wide = version == 0x30007u;
            char name[32];
            std::snprintf(name, sizeof name, "model_%x%s", version, big ? "_be" : "_le");
            write("gsgm_fuzz", name,
                  fixtures::gsgm_file(fixtures::gsgm_sample(version, big, wide)));
        }
    }
    write("gsgm_fuzz", "empty", fixtures::gsgm_file(fixtures::gsgm_plan{}));
}

void cmtp_files() {
    for (const std::uint32_t version : {0x10000u, 0x20000u}) {
        for (const bool big : {false, true}) {
            fixtures::cmtp_plan plan;
            plan.big_endian = big;
            plan.version = version;
            for (const std::uint32_t flags : {0x4u, 0x2u, 0x1u, 0x0u}) {
                fixtures::cmtp_key a{{0, 1, 2, 3}, {0, 0, 0.5f, 0.5f}, {0, 0, 0, 16384}};
                fixtures::cmtp_key b{{4, 5, 6, 7}, {1, 1, 0, 0.7f}, {0, 11585, 0, 11585}};
                plan.paths.push_back({flags, flags | 0x10000u, {a, b}, {{{1, 2}}, {{3, 4}}}});
            }
            plan.paths.push_back({9, 0, {}, {}});
            char name[32];
            std::snprintf(name, sizeof name, "paths_%x%s", version, big ? "_be" : "_le");
            write("cmtp_fuzz", name, fixtures::cmtp_file(plan));
        }
    }
    write("cmtp_fuzz", "empty", fixtures::cmtp_file(fixtures::cmtp_plan{}));
}

void gmt_clip_files() {
    // The motion file, then the cut: start 10 and 10 frames, or 3 and 40.
    for (const bool big : {false, true}) {
        bytes file = fixtures::write_gsgt(fixtures::gsgt_sample(big));
        bytes narrow = file;
        narrow.insert(narrow.end(), {10, 0, 10, 0});
        file.insert(file.end(), {3, 0, 40, 0});
        write("gmt_clip_fuzz", big ? "sample_be_10_20" : "sample_le_10_20", narrow);
        write("gmt_clip_fuzz", big ? "sample_be_3_43" : "sample_le_3_43", file);
    }
}

void gsgt_files() {
    write("gsgt_fuzz", "motions_le", fixtures::write_gsgt(fixtures::gsgt_sample(false)));
    write("gsgt_fuzz", "motions_be", fixtures::write_gsgt(fixtures::gsgt_sample(true)));
    bytes empty = fixtures::write_gsgt(fixtures::gsgt_file{});
    empty.push_back(0);
    write("gsgt_fuzz", "empty", empty);
}

void vibration_files() {
    fixtures::vibration_pattern_plan once;
    once.lists[0] = {{0, 1}, {4, 0}, {8, 0}};
    once.lists[1] = {{0, 90}, {2, 200}, {2, 30}, {8, 0}};
    fixtures::vibration_pattern_plan endless = once;
    endless.loops = 0;
    endless.pause = 3;
    fixtures::vibration_pattern_plan absent;
    absent.present = false;
    write("vibration_fuzz", "little", fixtures::vibration_file({once, absent, endless}, false));
    write("vibration_fuzz", "big", fixtures::vibration_file({endless, once}, true));
    write("vibration_fuzz", "empty_table", fixtures::vibration_file({}, false));
}

void binding_values() {
    for (const char* v : {"16,87", ",87", "12", "16,87,5", "32,300", "16, 87"}) {
        std::string name;
        for (const char* c = v; *c != '\0'; ++c) {
            name += (*c >= '0' && *c <= '9') ? *c : '_';
        }
        write("binding_value_fuzz", "v" + name, std::string(v));
    }
}

void sound_files() {
    fixtures::sound_project project;
    project.aisac_names = {{"distance", 1}, {"filter", 7}};
    project.categories = {{"se", 1.0f}, {"voice", 0.5f}};
    platform::sound_engine::bus_setting dsp;
    dsp.name = "DspBusSetting_0";
    dsp.buses[1].effect = platform::sound_engine::bus_effect::reverb;
    project.bus_settings = {dsp};
    fixtures::cue_plan plain;
    plain.wave = {fixtures::waveform::sine, 64, 48000, 2, 0.5f};
    plain.user_data = "near=4.0";
    plain.aisacs = {{1, platform::sound_engine::aisac_target::volume, {{0, 1}, {1, 0}}}};
    fixtures::cue_plan banked;
    banked.wave = {fixtures::waveform::ramp, 32, 24000, 1, 0.5f};
    banked.wave.in_bank = true;
    banked.loops = true;
    for (const byte_order order : {byte_order::little, byte_order::big}) {
        const std::string suffix = order == byte_order::little ? "_le" : "_be";
        write("sound_settings_fuzz", "project" + suffix,
              fixtures::make_sound_project(project, order));
        const auto files = fixtures::make_cue_sheet({plain, banked}, 0x2c68, order);
        write("cue_sheet_fuzz", "sheet" + suffix, files.sheet);
        write("wave_bank_fuzz", "bank" + suffix, files.bank);
    }
    const auto samples = fixtures::make_samples(plain.wave);
    write("wav_fuzz", "pcm16", fixtures::make_wav(samples, 2, 48000));
    write("wav_fuzz", "float32", fixtures::make_wav(samples, 2, 44100, true));
}

// Small images of every kind the decoders know: each TGA type, BMP bit count
// and run-length form, PIC packet type, PVRT layout and DDS shape.
void image_files() {
    auto ramp = [](std::size_t n, std::uint8_t step) {
        bytes out(n);
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = std::uint8_t(i * step / 3);  // runs of equal bytes
        }
        return out;
    };
    for (std::uint8_t type : {1, 2, 3, 9, 10, 11}) {
        fixtures::tga_plan plan;
        plan.type = type;
        plan.width = 5;
        plan.height = 3;
        plan.descriptor = type % 2 ? 0x00 : 0x30;
        plan.depth = type % 8 == 2 ? 16 : 8;
        if (type % 8 == 1) {
            plan.map_first = 1;
            plan.map_length = 4;
            plan.map_bits = 24;
            plan.map = ramp(12, 20);
        }
        plan.pixels = ramp(5 * 3 * plan.depth / 8, type % 8 == 1 ? 1 : 40);
        for (std::uint8_t& p : plan.pixels) {
            p = type % 8 == 1 ? std::uint8_t(p % 5) : p;
        }
        write("tga_fuzz", "type" + std::to_string(type), fixtures::tga_file(plan));
        plan.depth = 32;
        plan.map_bits = plan.map_bits != 0 ? 32 : 0;
        if (type % 8 != 1) {
            plan.pixels = ramp(5 * 3 * 4, 30);
            plan.footer = true;
            write("tga_fuzz", "type" + std::to_string(type) + "_32", fixtures::tga_file(plan));
        }
    }
    for (std::uint16_t bits : {1, 4, 8, 16, 24, 32}) {
        fixtures::bmp_plan plan;
        plan.width = 5;
        plan.height = bits % 2 ? 3 : -3;
        plan.bits = bits;
        if (bits <= 8) {
            plan.palette.assign(std::size_t{1} << bits, 0x406080);
        }
        if (bits == 16 || bits == 32) {
            plan.compression = 3;
            plan.header_size = 56;
            plan.masks = bits == 16 ? std::array<std::uint32_t, 4>{0x0F00, 0xF0, 0xF, 0xF000}
                                    : std::array<std::uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0};
        }
        const std::size_t row = (5 * bits + 7) / 8;
        std::vector<bytes> rows(3, ramp(row, 1));
        plan.data = fixtures::bmp_rows(rows);
        write("bmp_fuzz", "bits" + std::to_string(bits), fixtures::bmp_file(plan));
    }
    for (std::uint16_t bits : {4, 8}) {
        fixtures::bmp_plan plan;
        plan.width = 6;
        plan.height = 3;
        plan.bits = bits;
        plan.compression = bits == 8 ? 1 : 2;
        plan.palette.assign(std::size_t{1} << bits, 0x102030);
        // A run, a literal of three, end of line, a delta, a run, end of bitmap.
        plan.data = bits == 8 ? bytes{3, 0x12, 0, 3, 1, 2, 3, 0, 0, 0, 0, 2, 1, 1, 2, 5, 0, 1}
                              : bytes{3, 0x12, 0, 3, 0x12, 0x30, 0, 0, 0, 2, 1, 1, 2, 5, 0, 1};
        write("bmp_fuzz", "rle" + std::to_string(bits), fixtures::bmp_file(plan));
    }
    fixtures::pic_plan pic;
    pic.width = 6;
    pic.height = 2;
    pic.packets = {{1, 8, 0, 0xE0}, {0, 8, 2, 0x10}};
    for (int y = 0; y < 2; ++y) {
        const bytes rgb = ramp(18, 9);
        pic.data.insert(pic.data.end(), rgb.begin(), rgb.end());
        pic.data.insert(pic.data.end(), {1, 7, 8, 129, 9, 128, 0, 2, 10});
    }
    write("pic_fuzz", "plain_and_runs", fixtures::pic_file(pic));
    struct pvrt_seed {
        const char* name;
        std::uint8_t type;
        std::uint8_t layout;
        std::uint16_t width;
        std::uint16_t height;
        std::size_t bytes;
        bool gbix;
    };
    const pvrt_seed pvrts[] = {
        {"twiddled", 0, 1, 8, 8, 128, false},
        {"rectangle", 2, 13, 8, 4, 64, true},
        {"vq", 1, 3, 4, 4, 2048 + 4, false},
        {"small_vq", 1, 16, 4, 4, 128 + 4, false},
        {"palette256", 6, 5, 4, 2, 1024 + 8, false},
        {"palette16", 6, 6, 4, 2, 64 + 8, true},
        {"rows", 1, 9, 3, 3, 18, true},
    };
    for (const pvrt_seed& seed : pvrts) {
        fixtures::pvrt_plan plan;
        plan.gbix = seed.gbix;
        plan.pixel_type = seed.type;
        plan.layout = seed.layout;
        plan.width = seed.width;
        plan.height = seed.height;
        plan.data = ramp(seed.bytes, 1);
        if (seed.layout == 6 || seed.layout == 16) {
            for (std::size_t i = seed.bytes - 8; i < seed.bytes; ++i) {
                plan.data[i] = std::uint8_t(i % 16);
            }
        }
        write("pvrt_fuzz", seed.name, fixtures::pvrt_file(plan));
    }
    fixtures::dds_plan dxt1;
    dxt1.width = dxt1.height = 8;
    dxt1.mip_count = 4;
    dxt1.fourcc = fixtures::fourcc("DXT1");
    dxt1.data = ramp(32 + 8 * 3, 7);
    write("dds_fuzz", "dxt1_mips", fixtures::dds_file(dxt1));
    fixtures::dds_plan cube = dxt1;
    cube.fourcc = fixtures::fourcc("BC4U");
    cube.caps2 = 0xFE00;
    cube.data = ramp(6 * 56, 5);
    write("dds_fuzz", "bc4_cube", fixtures::dds_file(cube));
    fixtures::dds_plan xgxr = dxt1;
    xgxr.fourcc = fixtures::fourcc("DXT5");
    xgxr.bit_count = fixtures::fourcc("xGxR");
    xgxr.data = ramp(64 + 16 * 3, 3);
    write("dds_fuzz", "bc3_xgxr", fixtures::dds_file(xgxr));
    const std::array<std::uint32_t, 4> legacy[] = {{0xF800, 0x7E0, 0x1F, 0},
                                                   {0x7C00, 0x3E0, 0x1F, 0x8000},
                                                   {0xF00, 0xF0, 0xF, 0xF000},
                                                   {0xFF, 0, 0, 0},
                                                   {0xFF, 0, 0, 0xFF00}};
    for (std::size_t i = 0; i < 5; ++i) {
        fixtures::dds_plan plan;
        plan.width = plan.height = 4;
        plan.mip_count = 3;
        plan.bit_count = i == 3 ? 8 : 16;
        plan.pf_flags = 0x40;
        plan.masks = legacy[i];
        plan.data = ramp(21 * 2, 11);
        write("dds_fuzz", "legacy" + std::to_string(i), fixtures::dds_file(plan));
    }
    fixtures::dds_plan volume;
    volume.dx10 = true;
    volume.dxgi = 28;
    volume.dimension = 4;
    volume.width = volume.height = volume.depth = 2;
    volume.mip_count = 2;
    volume.data = ramp(36, 13);
    write("dds_fuzz", "dx10_volume", fixtures::dds_file(volume));
}

void sound_def_files() {
    namespace sd = fixtures::sound_def;
    for (const byte_order order : {byte_order::little, byte_order::big}) {
        const std::string suffix = order == byte_order::little ? "_le" : "_be";
        write("sound_def_fuzz", "sample" + suffix, sd::build(sd::sample(), order));
        sd::content small;
        small.rows = {{"shared"}};
        small.sheets = {{1, 0, 1}};
        small.voice_kinds = {{1, 1}};
        sd::cue_table t;
        t.cues = {{1, 2}};
        t.maps = {std::vector<std::uint32_t>{0xFFFE0000u}};
        small.cue_tables = {t};
        small.random_lists = {{0x00010000u, 0x00010001u}};
        small.scenes = {{"only", {{1.0f, 3, 4}}}};
        write("sound_def_fuzz", "small" + suffix, sd::build(small, order));
    }
    write("sound_def_fuzz", "empty_le", sd::build({}, byte_order::little));
}

void script_texts() {
    write("script_fuzz", "params",
          std::string("near_dist = 4.5; far_vol=0.1f; category = SE_Battle; reverb_cue = 0x10"));
    write("script_fuzz", "quoted", std::string("label = \"a;b\"; pos = (1; 2); x = -12; ; y ="));
}

// Camera data text; those with an event area start with 48 bytes of floats
// (centre, half extents, rotation, the player's x and z).
void camera_data_texts() {
    const float area[12] = {0.0f, 0.0f, 5.0f, 2.0f, 0.0f, 5.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.5f, 4.0f};
    const std::string head(reinterpret_cast<const char*>(area), sizeof area);
    write("camera_data_fuzz", "fixed",
          head +
              "ID 3 NAME FIXED LINEAR 0.5 CAM 0 PERS 40 PX 1 PY 2 PZ 12 IX 0 IY 1 IZ 5 "
              "CAM 1 PERS 55 PX -1 PY 2 PZ -2 IX 0 IY 1 IZ 5");
    write("camera_data_fuzz", "chase",
          head +
              "NAME CHASE INID 3 CURVESPEED 4 CAM 0 PERS 40 PX 0 PY 2 PZ 0 CAM 1 PERS 50 PX 5 "
              "PY 3 PZ 5 CAM 2 PERS 45 PX 10 PY 2 PZ 0 IX 0 IY 1 IZ 0");
    write("camera_data_fuzz", "quad",
          head +
              "NAME QUAD MINH 0.5 MAXH 2 INIH 3 OFSY 1.5 CAM 0 PERS 40 PX 0 PY 3 PZ 0 CAM 1 "
              "PERS 50 PX 4 PY 3 PZ 0 CAM 2 PERS 60 PX 0 PY 3 PZ 10 CAM 3 PERS 70 PX 4 PY 3 PZ 10");
    write("camera_data_fuzz", "path_plain",
          std::string("NAME PATH NOCHAIN 1 CAM 0 PERS 40 PX 0 PY 2 PZ 0 CAM 1 PERS 40 PX 3 PY 2"));
    write("camera_data_fuzz", "no_lens", std::string("NAME BOTH CAM 0 PX 1 CAM 3 PERS -1000"));
}

// Occluder blocks for the occlusion pass: a frame byte, a view matrix and
// 256-byte records of which only the four world corners (at bytes 48, 96,
// 144 and 192) are given.
void occluder_blocks() {
    auto floats = [](bytes& out, std::initializer_list<float> values) {
        for (float v : values) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
            out.insert(out.end(), p, p + sizeof v);
        }
    };
    auto frame = [&](std::uint8_t flags) {
        bytes out{flags};
        floats(out, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
        return out;
    };
    // A quad from (x0, y0) to (x1, y1) at depth z, facing the eye or away.
    auto quad = [&](bytes& out, float x0, float y0, float x1, float y1, float z, bool facing) {
        const std::size_t at = out.size();
        out.resize(at + 256, 0);
        const float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (int k = 0; k < 4; ++k) {
            const int c = facing ? k : (4 - k) % 4;
            const float v[4] = {corners[c][0], corners[c][1], z, 1.0f};
            std::memcpy(out.data() + at + 48 + 48 * k, v, sizeof v);
        }
    };
    bytes one = frame(0);
    quad(one, -5, -5, 5, 5, -10, true);
    write("submit_occluders_fuzz", "one_wall", one);
    bytes nested = frame(0x30);
    quad(nested, -1, -1, 1, 1, -30, true);
    quad(nested, -5, -5, 5, 5, -10, true);
    quad(nested, 4, -2, 9, 3, -12, true);
    write("submit_occluders_fuzz", "nested_four_threads", nested);
    bytes mixed = frame(0x12);
    quad(mixed, -3, -1, -2, 1, -5, true);
    quad(mixed, -1, -1, 0, 1, -15, false);
    quad(mixed, 1, -1, 2, 1, -30, true);
    quad(mixed, 0, 0, 0, 0, -20, true);
    write("submit_occluders_fuzz", "event_mixed", mixed);
    bytes cut = frame(0x01);
    quad(cut, -5, -5, 5, 5, -0.05f, true);
    cut.resize(cut.size() + 100, 0);
    write("submit_occluders_fuzz", "truncated_culling_off", cut);
}

}  // namespace

// Mail tables: records with texts, bodies, data and value arrays.
void mail_tables() {
    namespace mail = fixtures::mail;
    mail::record full;
    full.texts = {{0, "from"}, {1, "subject"}, {10, "a0"}, {14, "b1"}};
    full.lines = {"first line", "", "last"};
    full.value = 5;
    full.data7 = {1, 2, 3, 4};
    full.values = {7, 8};
    write("mail_table_fuzz", "records", mail::build({full, mail::record{}}, 3));
    write("mail_table_fuzz", "empty", mail::build({}));
}

void tec_and_zact_files() {
    namespace tec = fixtures::tec;
    tec::table t;
    t.keys = {tec::key("TYPE"), tec::key("SPE0")};
    t.rows = {{tec::text("fast"), tec::real(1.5f)}, {tec::word(tec::k_empty_string), tec::word(7)}};
    write("tec_fuzz", "table_le", tec::build(t));
    write("tec_fuzz", "table_be", tec::build(t, byte_order::big));
    write("zact_fuzz", "records", fixtures::zact::build({{1, 0x01020304u}, {2, 5}}));
    write("zact_fuzz", "empty", fixtures::zact::build({}));
}

// Member paths of character archives, each followed by a NUL and a name list.
void chara_members() {
    const bytes list_le = fixtures::name_list_write({"c_skin", "c_eye"});
    const bytes list_be = fixtures::name_list_write({"c_skin"}, byte_order::big);
    const struct {
        const char* name;
        std::string path;
        bytes list;
    } seeds[] = {
        {"part_list_le", "data/chara_arc/set/face/f01/05.thl", list_le},
        {"part_list_be", "data/chara_arc/set/tops/t01/99.thl", list_be},
        {"shared_texture", "data/chara_arc/set/face/dds/c_lip.dds", {}},
        {"no_part_folder", "data/chara_arc/set/hair/h.gmd",
         bytes(list_le.begin(), list_le.begin() + 20)},
        {"old_kind", "data/chara_arc/set/old/o01/o.gmd", {}},
    };
    for (const auto& seed : seeds) {
        bytes input(seed.path.begin(), seed.path.end());
        input.push_back(0);
        input.insert(input.end(), seed.list.begin(), seed.list.end());
        write("chara_arc_fuzz", seed.name, input);
    }
}

// Human-info files in both byte orders (one cut short) and edit-colour files.
void resident_character_files() {
    fixtures::human_info_plan plan;
    plan.entries.resize(2);
    plan.entries[1].words = {1, 2, 3, 4, 5};
    plan.groups = {{1, "hair", {10, 20}}, {2, "none", {}}, {3, "skin", {7}}};
    const bytes le = fixtures::human_info_write(plan);
    write("human_info_fuzz", "info_le", le);
    write("human_info_fuzz", "info_be",
          fixtures::human_info_write(plan, fixtures::byte_order::big));
    write("human_info_fuzz", "info_cut", bytes(le.begin(), le.end() - 3));
    const fixtures::dedit_record r = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
    write("human_info_fuzz", "colours", fixtures::dedit_color_write({{r, r, r}, {}, {r}}));
}

// Shader-set archive pairs: the scene archive's length (32-bit little-endian),
// the scene archive, then the particle archive.
void shader_set_archives() {
    using fixtures::shader_member_kind;
    const bytes scene =
        fixtures::write_shader_set_archive({{"fx_grass_test", shader_member_kind::effect},
                                            {"vs_grass_instancing", shader_member_kind::vertex},
                                            {"ps_texture", shader_member_kind::pixel}});
    const bytes particle = fixtures::write_shader_set_archive(
        {{"vs_ptc_bill_xx_xx_x_x_x_x", shader_member_kind::vertex},
         {"ps_ptc_xx_x_x_x_x", shader_member_kind::pixel}});
    const auto pair = [](const bytes& a, const bytes& b) {
        bytes out(4);
        const auto n = static_cast<std::uint32_t>(a.size());
        for (int i = 0; i < 4; ++i) {
            out[i] = static_cast<std::uint8_t>(n >> (8 * i));
        }
        out.insert(out.end(), a.begin(), a.end());
        out.insert(out.end(), b.begin(), b.end());
        return out;
    };
    write("shader_set_fuzz", "few_members", pair(scene, particle));
    write("shader_set_fuzz", "no_scene_archive", pair({}, particle));
    write("shader_set_fuzz", "empty_archives",
          pair(fixtures::parc_write({}), fixtures::parc_write({})));
}

void map_files() {
    fixtures::map_info info;
    fixtures::map_sheet town;
    town.map_id = 7;
    town.name = "town";
    town.records = 2;
    town.groups = {{{"north", "south"}, {"shop"}, {"gate"}, {"bridge"}}};
    town.heights = {0, 10, 10, 20};
    town.areas = {0, 1, 0};
    town.values = {1, 2, 3, 4, 5};
    town.values3 = {9};
    info.sheets = {town};
    info.categories = {{4, 1, 2, 3}};
    info.blocks = {{{1, 2}, 0x41424344, 0}};
    info.common_records = 3;
    write("map_data_fuzz", "map_info", fixtures::map_info_write(info));
    fixtures::imb_record record;
    record.kind = 9;
    record.condition = {0, 0, 0, 1};
    record.texts[0] = "item";
    write("map_data_fuzz", "imb_record", fixtures::imb_record_write(record));
    write(
        "map_data_fuzz", "player_pos",
        fixtures::player_pos_write({{"start", 1, {}}, {"gate", 2, std::vector<float>(16, 1.0f)}}));
    write("map_data_fuzz", "occluder", fixtures::occluder_write({1, {5}, {1, 2}, {{1.0f, 2.0f}}}));
}

// Stage profile lists and area files (CR LF and LF, with and without the
// last line end), and stage range files.
void stage_files() {
    const std::vector<fixtures::stage_profile_section> profile = {
        {"", {"# blocks", "top"}},
        {"MDLNRM", {"[D]{H}(B)<S300>town_a", "", "[N-"}},
        {"ARINFO", {"<SO012>area"}},
        {"ISRDAT ", {"<SX007>range"}},
    };
    write("stage_text_fuzz", "profile_crlf", fixtures::stage_profile_write(profile));
    write("stage_text_fuzz", "profile_lf_open",
          fixtures::stage_profile_write(profile, {false, false}));
    fixtures::stage_area_desc a1;
    a1.id = 1;
    a1.groups = {{3, 5}, {7, 9}};
    a1.corners = {{{0, 0, 0}, {0, 0, 10}, {10, 0, 10}, {10, 0, 0}}};
    a1.has_height = true;
    a1.height = 5;
    fixtures::stage_area_desc a3 = a1;
    a3.id = 3;
    a3.groups = {{1}, {}, {2}};
    a3.has_height = false;
    const std::vector<fixtures::stage_area_set> sets = {{"chase", {{1, {{3}}}, {3, {{1}, {}}}}},
                                                        {"night", {{3, {{1}}}}}};
    write("stage_text_fuzz", "area_crlf", fixtures::stage_area_write({a1, a3}, sets));
    write("stage_text_fuzz", "area_lf_open",
          fixtures::stage_area_write({a1, a3}, {}, {false, false}));

    fixtures::stage_range range;
    range.table_a = {{1, 2, 3, 4}};
    range.table_b = {{5, 6, 7, 8}};
    range.block = {1.0f, 2.0f, 3.0f, 0.0f, 4.0f, 5.0f, 6.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f};
    range.id = 7;
    range.kind = 3;
    range.order = 2;
    range.pairs = {{10, 1}, {14, 0}, {14, 1}};
    range.names = {"lamp", "bench"};
    write("stage_range_fuzz", "helper_kind", fixtures::stage_range_write(range));
    range.kind = 1;
    range.pairs.clear();
    range.names.clear();
    write("stage_range_fuzz", "plain", fixtures::stage_range_write(range));
}

void stage_data_files() {
    std::array<float, 48> vectors{};
    vectors[0] = 1.0f;
    fixtures::stage_layout_entry entry;
    entry.id = 3;
    entry.points = {{1, 2, 3, 1, 0, 0, 1, 0}};
    entry.has_extra = true;
    entry.has_tail = true;
    entry.tail_values = {4, 5};
    const char* t = "stage_block_fuzz";
    write(t, "config", fixtures::stage_config_write(1, 1, 2, 3, {9, 9}));
    write(t, "layout", fixtures::stage_layout_write({entry, {}}));
    write(t, "street_map", fixtures::street_map_write(16, 2, {{0, 0}, {15, 1}}));
    write(t, "shading_be", fixtures::stage_shading_write(1.0f, vectors, true));
    write(t, "shading_le", fixtures::stage_shading_write(1.0f, vectors, false));
    write(t, "switch_tree_be",
          fixtures::switch_tree_write({'S', 'W', 'T', 'R'}, 0, {0, 0, 0, 32, 0, 0}, {1, 2}, true));
    write(t, "switch_tree_le",
          fixtures::switch_tree_write({'S', 'W', 'T', 'R'}, 0, {0, 0, 0, 36, 0, 0}, {1, 2}, false));
    write(t, "stage_flag", fixtures::stage_flag_write(1, 132, {{1, 2}, {3}}));
    write(t, "street_name",
          fixtures::street_name_write({{"STID_A", {{1, "one"}, {2, ""}}}, {"STID_B", {}}}));

    fixtures::scenario_file scenario;
    fixtures::scenario_node chapter;
    chapter.name = "ch1";
    chapter.position_id = 1;
    fixtures::scenario_node sequence;
    sequence.kind = 5;
    sequence.position_id = 2;
    sequence.entries = {"a", "b"};
    sequence.continuations = {3};
    fixtures::scenario_node other;
    other.kind = 3;
    other.position_id = 3;
    other.continuations = {2};
    chapter.children = {sequence, other};
    scenario.top = {chapter};
    scenario.commands = {0x80000001u, 4, 0x80000006u, 0x80000020u, 8, 1, 7};
    scenario.extra_ids = {9};
    scenario.table7 = {1};
    write("scenario_pos_fuzz", "scenario", fixtures::scenario_write(scenario));
}

// 2D scene files: the sample scene in both byte orders, a small one, and
// the damage knobs the check must refuse.
void scene_files() {
    const fixtures::sbb_scene sample = fixtures::sbb_sample_scene();
    write("sbb_fuzz", "sample_le", fixtures::sbb_write(sample));
    write("sbb_fuzz", "sample_be", fixtures::sbb_write(sample, byte_order::big));
    fixtures::sbb_scene one;
    one.flags = 4;
    one.groups.resize(1);
    one.groups[0].classes.resize(1);
    one.groups[0].classes[0].casts.resize(1);
    write("sbb_fuzz", "one_cast", fixtures::sbb_write(one));
    fixtures::sbb_knobs cycle;
    cycle.sibling_cycle = true;
    write("sbb_fuzz", "sibling_cycle", fixtures::sbb_write(sample, byte_order::big, cycle));
    fixtures::sbb_knobs shared;
    shared.shared_subtree = true;
    write("sbb_fuzz", "shared_subtree", fixtures::sbb_write(sample, byte_order::little, shared));
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    archives();
    sllz_blocks();
    text_tables();
    column_tables();
    db_tables();
    ini_files();
    util_texts();
    path_groups();
    trap_records();
    enemy_files();
    reloc_tables();
    shader_blobs();
    vertex_formats();
    packed_bytecode();
    shader_containers();
    effects();
    sound_files();
    vibration_files();
    gctd_files();
    gsgm_files();
    cmtp_files();
    gmt_clip_files();
    gsgt_files();
    binding_values();
    image_files();
    sound_def_files();
    script_texts();
    camera_data_texts();
    chara_members();
    occluder_blocks();
    mail_tables();
    tec_and_zact_files();
    resident_character_files();
    shader_set_archives();
    map_files();
    stage_files();
    stage_data_files();
    scene_files();
    return 0;
}
