// libFuzzer target for vertex format texts and words.
//
// The input is read twice: as a format text, and (its first eight bytes) as
// a format word. Every stream a text yields must write a text that reads
// back to the same word; every word, valid or not, must be measured,
// described, swapped and converted within buffers of the size it states.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/gs/gs_vertex_format.h"
#include "fuzz/fuzz_check.h"

using fuzz::check;
using namespace vmk;

namespace {

void exercise_word(u64 word) {
    const u32 size = gs_vertex_size(word);
    u32 elements[k_vertex_max_elements];
    const u32 n = gs_vertex_elements_from_word(word, elements);
    check((size == 0) == (n == 0));
    u32 end = 0;
    for (u32 i = 0; i < n; ++i) {
        end = (elements[i] >> 24) * 4 + ((elements[i] >> 14) & 0x1F) + 1;
    }
    check(end == size);
    char text[k_vertex_format_text_max];
    check(gs_vertex_format_text(word, text, sizeof text) != 0);
    if (size == 0) {
        return;
    }
    // Two vertices each way, in buffers of exactly the stated size.
    std::vector<std::uint8_t> data(2 * size, 0x3C);
    gs_vertex_swap(data.data(), word, 2, 0, 2);
    const u64 wide = gs_vertex_format_parse("GSP4W4INTBDfSfVTX8_44444444").words[0];
    std::vector<std::uint8_t> other(2 * gs_vertex_size(wide));
    check(gs_vertex_convert(other.data(), wide, data.data(), word, 2) == 2);
    check(gs_vertex_convert(data.data(), word, other.data(), wide, 2) == 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const gs_vertex_format_list list = gs_vertex_format_parse(text.c_str());
    check(list.count <= k_vertex_max_streams);
    for (u32 i = 0; i < list.count; ++i) {
        char again[k_vertex_format_text_max];
        check(gs_vertex_format_text(list.words[i], again, sizeof again) != 0);
        const gs_vertex_format_list back = gs_vertex_format_parse(again);
        check(back.count == 1 && back.words[0] == list.words[i]);
        exercise_word(list.words[i]);
    }
    u32 elements[k_vertex_max_elements];
    check(gs_vertex_elements_from_text(elements, text.c_str()) <= k_vertex_max_elements);
    if (size >= 8) {
        u64 word;
        std::memcpy(&word, data, 8);
        exercise_word(word);
    }
    return 0;
}
