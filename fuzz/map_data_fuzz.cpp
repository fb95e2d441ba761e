// libFuzzer target for the map information file, the map records and the
// small big-endian data files (player positions, effect parameters, stage
// occluders).
//
// The input is handed, as a loaded block of exactly its size, to each parse
// hook (and to the record swap); every query is then made over the loaded
// tables. Every name, table and record handed out must lie inside the block.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/data_file_fuzz.h"
#include "fuzz/fuzz_check.h"
#include "src/file/be_fixup.h"
#include "src/file/file_handover.h"
#include "src/file/file_map_info.h"
#include "src/file/file_small_data.h"
#include "src/file/gfx/file_map_par.h"

namespace {

constexpr std::size_t k_max_input = 1 << 16;

using fuzz::check;
using block = fuzz::block_view;

using fuzz::parse;

void map_info(std::uint8_t* data, std::size_t size) {
    const block b{data, size};
    CFileMapInfo f("fuzz/map_cmn.bin");
    parse(f, data, size);
    if (f.header == nullptr) {
        return;
    }
    const auto* entries = be_fixup_target<const MapInfoEntry>(&f.header[0]);
    for (vmk::u32 i = 0; entries != nullptr && i < f.header[1] && i < 64; ++i) {
        check(b.holds(&entries[i], sizeof(MapInfoEntry)));
        const vmk::u32 id = entries[i].map_id;
        if (const char* name = f.GetName(id)) {
            check(b.holds_text(name));
        }
        const MapInfoEntry* e = f.FindEntry(id);
        for (vmk::u32 g = 1; e != nullptr && g <= 4; ++g) {
            for (vmk::u32 k = 0; k <= e->Count(g) && k < 8; ++k) {
                const char* item = e->ItemName(g, k);
                check(item == nullptr || b.holds_text(item));
            }
        }
        for (vmk::u32 k = 0; k < 8; ++k) {
            const float* pair = f.GetGroup1Pair(id, k);
            check(pair == nullptr || b.holds(pair, 8));
            f.GetGroup1Scale(id, k);
            f.GetGroup3Value(id, k);
            for (vmk::u32 kind :
                 {MAP_KIND_GROUP1, MAP_KIND_GROUP2, MAP_KIND_GROUP3, MAP_KIND_GROUP4}) {
                f.GetGroupValue(id, kind, k);
                f.GetItemValue(id, kind, k);
            }
        }
    }
    for (vmk::u32 key = 0; key < 256; key += 17) {
        f.GetCategoryColor(static_cast<vmk::u8>(key));
    }
    for (vmk::u32 i = 0; i < 8; ++i) {
        const vmk::u32* rec = f.GetSecondRecord(i);
        check(rec == nullptr || b.holds(rec, 32));
    }
}

void record(std::uint8_t* data, std::size_t size) {
    const block b{data, size};
    vmk::refusal why;
    if (!map_imb_record_swap(data, static_cast<vmk::u32>(size), &why)) {
        check(static_cast<bool>(why));
        return;
    }
    const auto* r = reinterpret_cast<const MapImbRecord*>(data);
    for (vmk::u32 i = 0; i < 3; ++i) {
        check(r->Target(i) == nullptr || b.holds(r->Target(i), 1));
    }
    check(r->Condition() == nullptr || b.holds(r->Condition(), 1));
}

void player_positions(std::uint8_t* data, std::size_t size) {
    const block b{data, size};
    CFilePlayerPos f("fuzz/player_pos.bin", 2, FILE_MODE_READ, 0);
    parse(f, data, size);
    for (vmk::u32 i = 0; i < f.GetCount() && i < 64; ++i) {
        const PlayerPosRecord* r = f.GetRecord(i);
        check(b.holds(r, sizeof *r));
        check(r->Name() == nullptr || b.holds_text(r->Name()));
        check(r->Matrix() == nullptr || b.holds(r->Matrix(), 64));
    }
    f.FindIndex("start");
}

void effect_parameters(std::uint8_t* data, std::size_t size) {
    const block b{data, size};
    CFileMep f("fuzz/a.mep", 10, FILE_MODE_READ, 0);
    parse(f, data, size);
    check(f.GetWords() == nullptr || b.holds(f.GetWords(), 4 * std::size_t{f.GetWordCount()}));
}

void occluders(std::uint8_t* data, std::size_t size) {
    const block b{data, size};
    CFileOccluder f("fuzz/occluder.bin", 5, FILE_MODE_READ, 0);
    parse(f, data, size);
    for (vmk::u32 i = 0; i < f.count; ++i) {
        check(b.holds(f.records[i], OCCLUDER_RECORD_BYTES));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::data_file_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > k_max_input) {
        return 0;
    }
    fuzz::run_each(bytes, size, {map_info, record, player_positions, effect_parameters, occluders});
    return 0;
}
