// libFuzzer target for the text-table parser: the first byte picks the
// grammar and encoding, the rest is the file's bytes.
#include <cstddef>
#include <cstdint>

#include "engine/core/services/text_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static const vmk::u32 k_encodings[] = {vmk::k_text_table_sjis, vmk::k_text_table_latin1,
                                           vmk::k_text_table_utf16, vmk::k_text_table_utf8};
    const vmk::u32 flags =
        k_encodings[data[0] & 3] | ((data[0] & 4) != 0 ? vmk::k_text_table_csv : 0);
    vmk::text_table* table = vmk::text_table::create(nullptr);
    if (table == nullptr) {
        return 0;
    }
    table->parse(data + 1, size - 1, flags);
    table->release();
    return 0;
}
