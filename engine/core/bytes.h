// Byte order and unaligned access for the engine: the platform's one copy
// (platform/bytes/bytes.h) under the engine's names.
#pragma once

#include "engine/core/types.h"
#include "platform/bytes/bytes.h"

namespace vmk {

using platform::bytes::byte_order;
using platform::bytes::byte_swap;
using platform::bytes::load_be16;
using platform::bytes::load_be32;
using platform::bytes::load_be64;
using platform::bytes::load_le16;
using platform::bytes::load_le32;
using platform::bytes::load_le64;
using platform::bytes::load_u16;
using platform::bytes::load_u32;
using platform::bytes::load_u64;
using platform::bytes::load_unaligned;
using platform::bytes::store_be16;
using platform::bytes::store_be32;
using platform::bytes::store_be64;
using platform::bytes::store_le16;
using platform::bytes::store_le32;
using platform::bytes::store_le64;
using platform::bytes::store_u16;
using platform::bytes::store_u32;
using platform::bytes::store_u64;
using platform::bytes::store_unaligned;

}  // namespace vmk
