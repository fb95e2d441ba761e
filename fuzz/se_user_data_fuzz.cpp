// libFuzzer target for the cue user-data reader of the sound effects.
//
// The input is a text (cut at its first NUL). The copy into the 256-byte
// buffer must end inside it, keep a prefix of the text and lose at most the
// three bytes of a character cut by the buffer's end; reading the copy with
// the rule-script reader and looking every parameter name up must stay within
// bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "src/basic/script/script.h"
#include "src/sound/se_params.h"

namespace {

using fuzz::check;

constexpr std::size_t k_max_input = 1 << 12;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > k_max_input) {
        return 0;
    }
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    char buffer[snd::k_se_user_data_bytes];
    const std::size_t n = snd::se_user_data_copy(text.c_str(), buffer);
    const std::size_t length = std::strlen(text.c_str());
    check(n < snd::k_se_user_data_bytes);
    check(buffer[n] == '\0');
    check(std::memcmp(buffer, text.c_str(), n) == 0);
    if (length < snd::k_se_user_data_bytes) {
        check(n == length);
    } else {
        check(n + 3 >= snd::k_se_user_data_bytes - 1);
    }
    const script::statement_list list = script_text_parse(buffer);
    for (const char* name : {"near_dist", "near_vol", "far_dist", "far_vol", "reverb_cue",
                             "reverb_track", "category"}) {
        if (const script::value* v = script_value_find(list, name)) {
            check(std::strlen(v->text) <= script::k_name_chars);
        }
    }
    return 0;
}
