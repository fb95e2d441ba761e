// What the recording backend knows of each format: element (or 4×4 block)
// size, cast family, and how its channels encode, so that clears and
// resolves write the bytes a GPU would.
#pragma once

#include "platform/gpu/gpu_types.h"

namespace platform::gpu::formats {

enum class numeric : UINT8 { none, unorm, snorm, uint, sint, floating, srgb };

struct info {
    UINT8 bytes = 0;  // per element, or per 4×4 block when `block`
    bool block = false;
    bool depth = false;  // a depth-stencil view format
    // Uniform channels (count × bits, red first unless `bgra`); 0 channels
    // for formats that clears and resolves do not encode.
    UINT8 channels = 0;
    UINT8 bits = 0;
    numeric kind = numeric::none;
    bool bgra = false;
    DXGI_FORMAT family = DXGI_FORMAT_UNKNOWN;  // the typeless format of its cast group
};

// Unknown formats answer bytes 0.
const info& describe(DXGI_FORMAT f);
bool known(DXGI_FORMAT f);
bool typeless(DXGI_FORMAT f);
// True when a view of format `view` may look at a resource of format
// `resource` (equal, or the resource is typeless and the view in its group).
bool view_compatible(DXGI_FORMAT resource, DXGI_FORMAT view);
// Copies between resources need equal formats or one cast group.
bool copy_compatible(DXGI_FORMAT a, DXGI_FORMAT b);

// Encodes four floats into one element (false: the format is not encoded
// here). Decodes one element into four floats (missing channels read 0, alpha
// 1).
bool encode(DXGI_FORMAT f, const float in[4], UINT8* out);
bool decode(DXGI_FORMAT f, const UINT8* in, float out[4]);
// Integer clears of unordered-access views: each channel's low bits.
bool encode_uint(DXGI_FORMAT f, const UINT in[4], UINT8* out);

float half_to_float(UINT16 h);
UINT16 float_to_half(float f);

}  // namespace platform::gpu::formats
