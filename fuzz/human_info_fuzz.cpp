// libFuzzer target for the resident character data files: the human-info file
// and the edit-colour file.
//
// The input, as a block of exactly its size, goes to the human-info file's
// parse hook (through a characters' service that reads every group value and
// entry record it is handed) and, in a fresh copy, to the edit-colour file's
// parse hook, whose tables then answer picks of every group and index with
// both kinds of seed. An image the fix accepts must hold every range it
// handed out; a refused one must be left as it came; a pick must leave the
// shared random state alone unless the shared seed asked for a step.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/bytes.h"
#include "engine/core/rand15.h"
#include "fuzz/data_file_fuzz.h"
#include "fuzz/fuzz_check.h"
#include "src/file/dedit_color.h"
#include "src/file/human_info.h"
#include "src/human/human_service.h"

namespace {

constexpr std::size_t k_max_input = 1 << 16;

using fuzz::check;
using fuzz::parse;

const std::uint8_t* g_begin = nullptr;
const std::uint8_t* g_end = nullptr;

bool inside(const void* p, std::size_t bytes) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return b >= g_begin && b + bytes <= g_end;
}

class reading_characters final : public human::service {
public:
    void info_register_groups(vmk::u32 count, const void* records, const vmk::u8* counts,
                              const vmk::u8* const* values) override {
        for (vmk::u32 g = 0; g < count; ++g) {
            check(inside(static_cast<const vmk::u8*>(records) + g * k_human_info_group,
                         k_human_info_group));
            check(inside(counts + g, 1));
            check((values[g] == nullptr) == (counts[g] == 0));
            for (vmk::u32 v = 0; v < counts[g]; ++v) {
                sum += vmk::load_u32(values[g] + v * 4);
            }
        }
    }
    void* info_create_entry(const void* record) override {
        check(inside(record, k_human_info_entry));
        sum += vmk::load_u16(record);
        return nullptr;
    }
    vmk::u32 sum = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::data_file_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > k_max_input) {
        return 0;
    }
    const std::unique_ptr<std::uint8_t[]> copy = fuzz::exact_copy(bytes, size);
    g_begin = copy.get();
    g_end = copy.get() + size;

    reading_characters characters;
    human::service* previous = human::install_seam(&characters);
    {
        CFileHumanInfo info("fuzz/info.bin");
        parse(info, copy.get(), size);
        if (info.tables.values == nullptr) {
            check(size == 0 || std::memcmp(copy.get(), bytes, size) == 0);
        } else {
            check(inside(info.tables.entries,
                         std::size_t{info.tables.entry_count} * k_human_info_entry));
            check(inside(info.tables.counts, info.tables.group_count));
        }
    }
    human::install_seam(previous);

    if (size != 0) {
        std::memcpy(copy.get(), bytes, size);
    }
    CFileDeditColor colours("fuzz/dedit_color.bin");
    parse(colours, copy.get(), size);
    if (colours.groups == nullptr) {
        return 0;
    }
    vmk::rand15_set_state(0x1234);
    vmk::u32 c[3] = {};
    for (vmk::u32 g = 0; g <= colours.group_count && g < 256; ++g) {
        for (vmk::u32 index : {0u, 1u, 254u, 255u}) {
            const vmk::u32 before = vmk::rand15_state();
            colours.GetColors(static_cast<vmk::u8>(g), static_cast<vmk::u8>(index), &c[0], &c[1],
                              &c[2], 0x4321);
            check(vmk::rand15_state() == before);
            colours.GetColors(static_cast<vmk::u8>(g), static_cast<vmk::u8>(index), &c[0], &c[1],
                              &c[2], 0xFFFFFF);
            check(index == 255 || vmk::rand15_state() == before);
        }
    }
    return 0;
}
