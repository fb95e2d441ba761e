// Version-1 SLLZ stream decoding, resumable at any input byte: the loop shared
// by the one-shot decoder and SllzStream.
#pragma once

#include <cstddef>

#include "engine/core/types.h"

namespace vmk::sllz_detail {

// Where the decoding of a stream resumes when the next input arrives.
enum v1_resume : u8 {
    k_v1_first_flag = 0,  // before the first flag byte
    k_v1_item = 1,        // before taking the next flag bit
    k_v1_refill = 2,      // the eighth bit was taken; the next flag byte is due
    k_v1_copy_b0 = 3,     // a copy's first byte is due
    k_v1_copy_b1 = 4,     // a copy's second byte is due (first one in b0)
    k_v1_literal = 5,     // a literal byte is due
};

struct v1_state {
    u32 pos = 0;  // output bytes written
    u8 flag = 0;
    u8 bits = 0;  // flag bits left
    u8 resume = k_v1_first_flag;
    u8 b0 = 0;   // pending first byte of a copy
    u8 bit = 0;  // the taken bit of an item whose data is pending
};

// Decodes from [*input, end) into output until `raw_size` bytes are written (0)
// or the input runs out (k_sllz_more, state saved); k_fail for a copy that
// reaches before the output start or past raw_size. *input advances over the
// bytes taken.
result v1_run(v1_state& state, const u8** input, const u8* end, u8* output, u32 raw_size);

}  // namespace vmk::sllz_detail
