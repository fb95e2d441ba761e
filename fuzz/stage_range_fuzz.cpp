// libFuzzer target for stage range files.
//
// The input is handed, as a loaded block of exactly its size, to the parse
// hook; a file that loads must have its tables, block, pairs and names inside
// the block, build an instance with one record per pair, and swap back to
// the bytes it was loaded from (the resolved reactor pair aside).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/data_file_fuzz.h"
#include "fuzz/fuzz_check.h"
#include "src/file/file_stage_range.h"

namespace {

constexpr std::size_t k_max_input = 1 << 16;

using fuzz::check;

bool inside(const std::uint8_t* begin, std::size_t size, const void* p, std::size_t bytes) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return b >= begin && bytes <= size && b <= begin + size - bytes;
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
    std::unique_ptr<std::uint8_t[]> copy = fuzz::exact_copy(bytes, size);
    CFileStageRange f("fuzz/range.bin", 5, FILE_MODE_READ, 0);
    fuzz::parse(f, copy.get(), size);
    if (f.header == nullptr) {
        check(f.kind == 0 && f.order == 0);
        check(std::memcmp(copy.get(), bytes, size) == 0);
        return 0;
    }
    for (vmk::u32 i = 0; i < f.TableCount(); ++i) {
        check(inside(copy.get(), size, f.TableA(i), 16));
        check(inside(copy.get(), size, f.TableB(i), 16));
    }
    for (vmk::u32 i = 0; i < f.PairCount(); ++i) {
        check(inside(copy.get(), size, f.Pair(i), 4));
    }
    for (vmk::u32 i = 0; i < f.NameCount(); ++i) {
        const char* name = f.Name(i);
        check(
            inside(copy.get(), size, name, 1) &&
            std::memchr(name, 0, copy.get() + size - reinterpret_cast<const std::uint8_t*>(name)) !=
                nullptr);
    }
    StageRangeInstance instance;
    check(f.BuildInstance(instance));
    check(instance.params.size() == f.PairCount());
    f.SwapBack();
    check(f.header == nullptr);
    return 0;
}
