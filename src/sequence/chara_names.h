// The running story's character names.
#pragma once

#include "engine/core/types.h"

namespace seq {

// Entry n of the playable characters' name table (0-4); null for any other n.
const char* get_chara_name(vmk::u32 n);

}  // namespace seq
