// libFuzzer target for the stage block's text files: the profile list and the
// area file.
//
// The input is handed, as a loaded block of exactly its size, to each parse
// hook. Every entry name must be a text inside the profile's kept copy, entry
// kinds known or 45; every area table must hold ascending ids and neighbour
// lists within their bounds, and every query over the tables (point tests,
// neighbour tests, each extra set chosen by name and index) must stay inside.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/data_file_fuzz.h"
#include "fuzz/fuzz_check.h"
#include "src/file/file_stage_area.h"
#include "src/file/file_stage_profile.h"

namespace {

constexpr std::size_t k_max_input = 1 << 16;

using fuzz::check;

void profile(std::uint8_t* data, std::size_t size) {
    CFileStageProfile f("fuzz/profile.txt", 5, FILE_MODE_READ, 0);
    fuzz::parse(f, data, size);
    check(f.entry_count == 0 || f.entries != nullptr);
    for (vmk::u32 i = 0; i < f.entry_count; ++i) {
        const StageProfileEntry& e = f.entries[i];
        check(e.kind <= k_stage_profile_unknown_kind);
        check(std::strlen(e.name) < k_stage_profile_line_limit);
        const char* next = f.NextLine(e.name);
        check(next != nullptr && next >= e.name);
    }
}

void check_table(const CFileStageArea& f, const StageArea* table) {
    for (vmk::u32 i = 0; i < f.area_count; ++i) {
        const StageArea& a = table[i];
        check(i == 0 || a.id > table[i - 1].id);
        check(a.neighbour_count <= k_stage_area_neighbours);
        check(a.bounds[0] == 0 && a.bounds[k_stage_area_groups] == a.neighbour_count);
        for (vmk::u32 g = 0; g < k_stage_area_groups; ++g) {
            check(a.bounds[g] <= a.bounds[g + 1]);
            a.IsNeighbour(a.id, g);
        }
        a.Contains(a.centre);
    }
}

void area(std::uint8_t* data, std::size_t size) {
    CFileStageArea f("fuzz/area.txt", 5, FILE_MODE_READ, 0);
    fuzz::parse(f, data, size);
    f.flags.fetch_or(FILE_LOADED);
    if (f.current == nullptr) {
        return;
    }
    check_table(f, f.main_table);
    for (vmk::u32 k = 0; k < f.set_count && k < 16; ++k) {
        check_table(f, f.sets[k].areas);
        f.SelectExtraByIndex(static_cast<vmk::s32>(k));
        for (vmk::u32 id = 0; id < 256; id += 7) {
            const StageArea* a = f.FindArea(id);
            check(a == nullptr || a->id == id);
        }
    }
    f.SelectExtra("chase");
    f.ResetExtra();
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
    fuzz::run_each(bytes, size, {profile, area});
    return 0;
}
