// libFuzzer target for the zact info file: the input is handed, as a loaded
// block of exactly its size, to the parse hook; a loaded file must hold as
// many records as the input has room for, each readable whole.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/data_file_fuzz.h"
#include "fuzz/fuzz_check.h"
#include "src/file/file_zact_info.h"

namespace {

constexpr std::size_t k_max_input = 1 << 16;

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
    CFileZactInfo f("fuzz/zact_info.bin", 2, FILE_MODE_READ);
    fuzz::parse(f, copy.get(), size);
    fuzz::check(f.record_count == 0 ||
                (size >= ZACT_HEADER_BYTES &&
                 f.record_count <= (size - ZACT_HEADER_BYTES) / ZACT_RECORD_BYTES));
    vmk::u32 sum = 0;
    for (vmk::u32 i = 0; i < f.record_count; ++i) {
        const ZactRecord* r = f.GetRecord(i);
        fuzz::check(r != nullptr);
        sum += r->value + r->head[0] + r->tail[11];
    }
    fuzz::check(f.GetRecord(f.record_count) == nullptr);
    (void)sum;
    f.flags.fetch_or(FILE_LOADED);
    return 0;
}
