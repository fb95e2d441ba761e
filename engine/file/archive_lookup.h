// The archive lookup an open asks first: whether a mounted archive covers a
// path, and which member it names.
#pragma once

#include "engine/core/handle.h"
#include "engine/core/types.h"

namespace vmk {

// -1 when no mounted archive covers `path`; 0 when the member was found
// (archive handle and entry index written); any other value when an archive
// covers the path but lacks the member (that archive's handle written). The
// path is normalised first; one whose normal form is longer than 259
// characters lies in no archive. Either out pointer may be null.
s32 archive_lookup(handle* out_archive, u32* out_entry, const char* path);

}  // namespace vmk
