// libFuzzer target for keyed parameter tables (".tec"): the input is handed,
// as a loaded block of exactly its size, to the table's parse hook; every read
// and search is then made over the view, with keys and rows inside and outside
// the table. Every string handed out must be terminated inside the block (or
// be the built-in empty string). The big-endian swap runs over a second copy.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/data_file_fuzz.h"
#include "fuzz/fuzz_check.h"
#include "src/file/file_tec.h"

namespace {

constexpr std::size_t k_max_input = 1 << 16;

using fuzz::check;

bool holds_text(const std::uint8_t* begin, std::size_t size, const char* text) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text);
    if (p < begin || p >= begin + size) {
        return *text == '\0';  // the built-in ""
    }
    return std::memchr(p, 0, static_cast<std::size_t>(begin + size - p)) != nullptr;
}

void view(std::uint8_t* data, std::size_t size) {
    CFileTec f("fuzz/lm.tec", 2, FILE_MODE_READ);
    fuzz::parse(f, data, size);
    const TecView& v = f.view;
    const vmk::u32 columns = v.column_count < 8 ? v.column_count : 8;
    const vmk::u32 rows = v.row_count < 32 ? v.row_count : 32;
    for (vmk::u32 c = 0; c <= columns; ++c) {
        for (vmk::u32 r = 0; r <= rows; ++r) {
            const char* s = v.GetString(c, r);
            check(holds_text(data, size, s));
            (void)v.GetFloat(c, r);
            (void)v.GetInt(c, r);
            check(v.FindRowByString(c, s) <= r || v.FindRowByString(c, s) == TEC_NOT_FOUND);
        }
        if (c < v.column_count) {
            const vmk::u32 key = v.keys[c];
            check(v.FindColumn(key) <= c);
            check(holds_text(data, size, v.GetStringByKey(key, 0)));
            (void)v.FindRowByKeyString(key, "");
        }
    }
    check(v.FindColumn(0xFFu) == TEC_NOT_FOUND || v.column_count != 0);
}

void swap(std::uint8_t* data, std::size_t size) {
    if (size < TEC_PREFIX_BYTES) {
        return;
    }
    const auto bytes = static_cast<vmk::u32>(size - TEC_PREFIX_BYTES);
    if (TecView::SwapTable(data + TEC_PREFIX_BYTES, bytes)) {
        TecView v;
        check(v.Init(data + TEC_PREFIX_BYTES, bytes));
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
    fuzz::run_each(bytes, size, {view, swap});
    return 0;
}
