// libFuzzer target for the rule-script reader.
//
// The input is a text (cut at its first NUL). Every statement read must have
// a name of at most 30 lower-case-or-other characters that a lookup finds
// again, and name values must be lower-cased and cut the same way.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "src/basic/script/script.h"

namespace {

using fuzz::check;

constexpr std::size_t k_max_input = 1 << 12;

bool stored_form(const char* text) {
    const std::size_t n = std::strlen(text);
    if (n > script::k_name_chars) {
        return false;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] >= 'A' && text[i] <= 'Z') {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > k_max_input) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    const script::statement_list list = script_text_parse(text.c_str());
    for (const script::statement& s : list) {
        check(s.name[0] != '\0' && stored_form(s.name));
        check(stored_form(s.v.text));
        const script::value* const found = script_value_find(list, s.name);
        check(found != nullptr);
    }
    return 0;
}
