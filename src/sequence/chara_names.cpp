#include "src/sequence/chara_names.h"

#include "src/string_tbl/text_copies.h"

namespace seq {

const char* get_chara_name(vmk::u32 n) { return string_tbl::chara_name(n); }

}  // namespace seq
