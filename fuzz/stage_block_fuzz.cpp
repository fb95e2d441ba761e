// libFuzzer target for the stage's binary data files: a stage block's
// configuration, path layout, street bitmap, shading and switch tree, and the
// town-wide stage flag and street name files.
//
// The input is handed, as a loaded block of exactly its size, to each parse
// hook; every query is then made over what loaded. Every record, point, text
// and cell handed out must lie inside the block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/data_file_fuzz.h"
#include "fuzz/fuzz_check.h"
#include "src/file/file_stage_block_data.h"
#include "src/file/file_stage_flag.h"
#include "src/sequence/sequence_service.h"

namespace {

constexpr std::size_t k_max_input = 1 << 16;

using fuzz::check;
using block = fuzz::block_view;
using fuzz::parse;

// A few stage names for the street name file to match.
class story final : public seq::service {
public:
    const char* GetStageName(vmk::u32 id) override {
        static const char* const names[] = {"STID_A", "STID_B", "", "A"};
        return id < 4 ? names[id] : nullptr;
    }
};

void config(std::uint8_t* data, std::size_t size) {
    const block b{data, size};
    CFileStageConfig f("fuzz/CONFIG", 5, FILE_MODE_READ, 0);
    parse(f, data, size);
    if (f.GetHeader() != nullptr) {
        check(b.holds(f.GetHeader(), 16) && b.holds(f.GetBody(), f.GetBodySize()));
    }
}

void layout(std::uint8_t* data, std::size_t size) {
    const block b{data, size};
    CFileStageLayout f("fuzz/PRGLAY", 5, FILE_MODE_READ, 0);
    parse(f, data, size);
    for (vmk::u32 i = 0; i < f.GetEntryCount() && i < 64; ++i) {
        const StageLayoutEntry* e = f.GetEntry(i);
        check(b.holds(e, sizeof *e));
        f.FindNextEntry(e->id, i);
        for (vmk::u32 p = 0; p <= e->point_count && p < 16; ++p) {
            const float* v = f.GetPointVector(i, p);
            check(v == nullptr || b.holds(v, 16));
        }
        check(e->Extra() == nullptr || b.holds(e->Extra(), 32));
        if (const StageLayoutTail* t = e->Tail()) {
            check(b.holds(t, 36) && b.holds(t->values, 4 * std::size_t{t->count}));
        }
    }
    f.FindEntry(7);
}

void street_map(std::uint8_t* data, std::size_t size) {
    CFileStreetMap f("fuzz/STRMAP", 5, FILE_MODE_READ, 0);
    parse(f, data, size);
    // Cells around every edge: the asan build catches a read past the rows.
    const float w = f.header == nullptr ? 8.0f : f.header->width;
    const float h = f.header == nullptr ? 8.0f : f.header->height;
    const float xs[] = {-257.0f, -256.0f, -256.5f, w - 257.0f, w - 256.0f, w - 255.5f, 1e9f};
    const float zs[] = {-257.0f, -256.0f, h - 257.0f, h - 256.0f, h - 255.0f};
    for (float x : xs) {
        for (float z : zs) {
            const vmk::u32 street = f.TestPoint(x, z);
            check(street <= 1);
        }
    }
}

void shading(std::uint8_t* data, std::size_t size) {
    CFileStageShading f("fuzz/STGSHL", 5, FILE_MODE_READ, 0);
    parse(f, data, size);
    check(f.data == nullptr);
}

void switch_tree(std::uint8_t* data, std::size_t size) {
    const block b{data, size};
    CFileSwitchTree f("fuzz/SWTREE", 5, FILE_MODE_READ, 0);
    parse(f, data, size);
    if (f.GetData() != nullptr) {
        check(b.holds(f.GetWords(), f.GetDataBytes()));
        check(f.GetLinked() == nullptr || b.holds(f.GetLinked(), 1));
    }
}

void stage_flag(std::uint8_t* data, std::size_t size) {
    const block b{data, size};
    CFileStageFlag f("fuzz/stage_flag.dat", 5, FILE_MODE_READ);
    parse(f, data, size);
    for (vmk::u32 i = 0; i < static_cast<vmk::u32>(f.record_count) && i < 64; ++i) {
        check(b.holds(f.GetRecord(i), static_cast<std::size_t>(f.record_size)));
    }
}

void street_names(std::uint8_t* data, std::size_t size) {
    const block b{data, size};
    CFileStreetName f("fuzz/street_name.dat", 5, FILE_MODE_READ, 0);
    parse(f, data, size);
    for (vmk::s32 stage = 0; stage < 4; ++stage) {
        for (vmk::u32 key = 0; key < 256; ++key) {
            const char* text = f.Find(stage, static_cast<vmk::u8>(key));
            check(text == nullptr || (key != 0xFF && b.holds(text, std::strlen(text) + 1)));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::data_file_fuzz_init();
    static story names;
    seq::install_seam(&names);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > k_max_input) {
        return 0;
    }
    fuzz::run_each(bytes, size,
                   {config, layout, street_map, shading, switch_tree, stage_flag, street_names});
    return 0;
}
