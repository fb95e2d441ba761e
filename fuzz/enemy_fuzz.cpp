// libFuzzer target for the enemy files and the binary archive reader.
//
// The input is handed, as a loaded block of exactly its size, to the parse
// hooks of a placement file and of a name list, and read field by field
// through the binary archive reader. Every name taken must end inside the
// input; the placement names must lie where the checks said.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/data_file_fuzz.h"
#include "fuzz/fuzz_check.h"
#include "src/file/file_enemy_dispose.h"
#include "src/memory/alloc.h"
#include "src/serializer/archive/archive_binary.h"

namespace {

constexpr std::size_t k_max_input = 1 << 16;

using fuzz::check;
using fuzz::parse;

bool inside(const char* p, const std::uint8_t* block, std::size_t size) {
    const auto* b = reinterpret_cast<const char*>(block);
    return p >= b && p < b + size && std::strlen(p) < static_cast<std::size_t>(b + size - p);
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
    const std::unique_ptr<std::uint8_t[]> copy = fuzz::exact_copy(bytes, size);

    {
        CFileEnemyDispose placement("fuzz/placement.bin", k_heap_instance, FILE_MODE_READ, 0);
        parse(placement, copy.get(), size);
        for (vmk::u32 i = 0; i < placement.name_count; ++i) {
            check(inside(placement.names[i], copy.get(), size));
        }
        placement.RequestCharacters();
        check((placement.name_count == 0) == (placement.no_names != 0));
        const std::uint8_t extra[3] = {1, 2, 3};
        const char* more[1] = {"x"};
        placement.AppendNames(3, extra, more, 1);
    }
    {
        CFileEnemyNameList list("fuzz/names.bin", k_heap_instance, FILE_MODE_READ, 0);
        parse(list, copy.get(), size);
        for (vmk::u32 i = 0; i < list.name_count; ++i) {
            check(inside(list.names[i], copy.get(), size));
        }
        const char* picked = list.PickRandom();
        check((picked == nullptr) == (list.name_count == 0));
    }
    {
        mem_heap_scope heap(k_heap_instance);
        CArchiveBinaryReader reader(copy.get(), static_cast<vmk::u32>(size));
        vmk::u32 words[4];
        for (std::size_t i = 0; i < size / 4 + 2; ++i) {
            const vmk::u32 before = reader.Position();
            if ((i & 3) == 3) {
                reader.Value128(words);
            } else {
                reader.Value32(&words[0]);
            }
            check(reader.Position() <= reader.Size() || reader.Position() == before);
        }
    }
    return 0;
}
