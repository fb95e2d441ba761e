// Writes the seed corpus of every fuzz target (fuzz/corpus/<target>/) with our
// own fixture writers: small, valid inputs of each format, in both byte
// orders where a format has two, that the fuzzers start from and CI replays.
//
//   build/default/tools/fuzz_seeds fuzz/corpus
//
// Existing seeds of the same names are overwritten; other files are left.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/file/file_db.h"
#include "tools/fixtures/column_table_writer.h"
#include "tools/fixtures/db_table_writer.h"
#include "tools/fixtures/enemy_writer.h"
#include "tools/fixtures/gctd_writer.h"
#include "tools/fixtures/parc_writer.h"
#include "tools/fixtures/shader_blob_writer.h"
#include "tools/fixtures/shader_container_writer.h"
#include "tools/fixtures/sllz_writer.h"
#include "tools/fixtures/sound/sound_writer.h"
#include "tools/fixtures/text_table_writer.h"
#include "tools/fixtures/vibration_writer.h"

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

void enemy_files() {
    write("enemy_fuzz", "placement",
          fixtures::enemy_placement_write({1.0f, 2.0f, 3.0f, 90.0f, {"abc", "de"}, {1, 2, 3}}));
    write("enemy_fuzz", "placement_no_names",
          fixtures::enemy_placement_write({0, 0, 0, -45.0f, {}, {}}));
    write("enemy_fuzz", "name_list", fixtures::enemy_name_list_write({"A", "Bee", "C"}));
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

}  // namespace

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
    enemy_files();
    shader_blobs();
    vertex_formats();
    packed_bytecode();
    shader_containers();
    sound_files();
    vibration_files();
    gctd_files();
    binding_values();
    return 0;
}
