#include "platform/gpu/formats.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace platform::gpu::formats {
namespace {

constexpr UINT k_format_count = 100;

constexpr info plain(UINT8 bytes, DXGI_FORMAT family) {
    info i;
    i.bytes = bytes;
    i.family = family;
    return i;
}
constexpr info channels(UINT8 count, UINT8 bits, numeric kind, DXGI_FORMAT family,
                        bool bgra = false) {
    info i;
    i.bytes = static_cast<UINT8>(count * bits / 8);
    i.channels = count;
    i.bits = bits;
    i.kind = kind;
    i.family = family;
    i.bgra = bgra;
    return i;
}
constexpr info compressed(UINT8 bytes, DXGI_FORMAT family) {
    info i = plain(bytes, family);
    i.block = true;
    return i;
}
constexpr info depth(UINT8 bytes, DXGI_FORMAT family) {
    info i = plain(bytes, family);
    i.depth = true;
    return i;
}

// Groups of four: typeless, then its typed members in their numeric order.
constexpr std::array<info, k_format_count> build() {
    std::array<info, k_format_count> t{};
    using N = numeric;
    auto group4 = [&t](UINT first, UINT8 count, UINT8 bits) {
        const auto fam = static_cast<DXGI_FORMAT>(first);
        t[first] = plain(static_cast<UINT8>(count * bits / 8), fam);
        t[first + 1] = channels(count, bits, N::floating, fam);
        t[first + 2] = channels(count, bits, N::uint, fam);
        t[first + 3] = channels(count, bits, N::sint, fam);
    };
    group4(1, 4, 32);
    group4(5, 3, 32);
    // R16G16B16A16: typeless, float, unorm, uint, snorm, sint.
    auto group6 = [&t](UINT first, UINT8 count, UINT8 bits, bool floating) {
        const auto fam = static_cast<DXGI_FORMAT>(first);
        t[first] = plain(static_cast<UINT8>(count * bits / 8), fam);
        UINT at = first + 1;
        if (floating) {
            t[at++] = channels(count, bits, N::floating, fam);
        }
        t[at++] = channels(count, bits, N::unorm, fam);
        if (!floating && bits == 8 && count == 4) {
            t[at++] = channels(count, bits, N::srgb, fam);
        }
        t[at++] = channels(count, bits, N::uint, fam);
        t[at++] = channels(count, bits, N::snorm, fam);
        t[at++] = channels(count, bits, N::sint, fam);
    };
    group6(9, 4, 16, true);
    group4(15, 2, 32);
    t[19] = plain(8, DXGI_FORMAT_R32G8X24_TYPELESS);
    t[20] = depth(8, DXGI_FORMAT_R32G8X24_TYPELESS);
    t[21] = plain(8, DXGI_FORMAT_R32G8X24_TYPELESS);
    t[22] = plain(8, DXGI_FORMAT_R32G8X24_TYPELESS);
    t[23] = plain(4, DXGI_FORMAT_R10G10B10A2_TYPELESS);
    t[24] = plain(4, DXGI_FORMAT_R10G10B10A2_TYPELESS);
    t[24].kind = N::unorm;
    t[25] = plain(4, DXGI_FORMAT_R10G10B10A2_TYPELESS);
    t[25].kind = N::uint;
    t[26] = plain(4, DXGI_FORMAT_R11G11B10_FLOAT);
    group6(27, 4, 8, false);
    group6(33, 2, 16, true);
    t[39] = plain(4, DXGI_FORMAT_R32_TYPELESS);
    t[40] = depth(4, DXGI_FORMAT_R32_TYPELESS);
    t[41] = channels(1, 32, N::floating, DXGI_FORMAT_R32_TYPELESS);
    t[42] = channels(1, 32, N::uint, DXGI_FORMAT_R32_TYPELESS);
    t[43] = channels(1, 32, N::sint, DXGI_FORMAT_R32_TYPELESS);
    t[44] = plain(4, DXGI_FORMAT_R24G8_TYPELESS);
    t[45] = depth(4, DXGI_FORMAT_R24G8_TYPELESS);
    t[46] = plain(4, DXGI_FORMAT_R24G8_TYPELESS);
    t[47] = plain(4, DXGI_FORMAT_R24G8_TYPELESS);
    group6(48, 2, 8, false);
    t[53] = plain(2, DXGI_FORMAT_R16_TYPELESS);
    t[54] = channels(1, 16, N::floating, DXGI_FORMAT_R16_TYPELESS);
    t[55] = depth(2, DXGI_FORMAT_R16_TYPELESS);
    t[56] = channels(1, 16, N::unorm, DXGI_FORMAT_R16_TYPELESS);
    t[57] = channels(1, 16, N::uint, DXGI_FORMAT_R16_TYPELESS);
    t[58] = channels(1, 16, N::snorm, DXGI_FORMAT_R16_TYPELESS);
    t[59] = channels(1, 16, N::sint, DXGI_FORMAT_R16_TYPELESS);
    group6(60, 1, 8, false);
    t[65] = channels(1, 8, N::unorm, DXGI_FORMAT_A8_UNORM);
    // 66 (1-bit) is not offered.
    t[67] = plain(4, DXGI_FORMAT_R9G9B9E5_SHAREDEXP);
    t[68] = plain(4, DXGI_FORMAT_R8G8_B8G8_UNORM);
    t[69] = plain(4, DXGI_FORMAT_G8R8_G8B8_UNORM);
    for (UINT f = 70; f <= 84; ++f) {
        const UINT first = f <= 72 ? 70 : f <= 75 ? 73 : f <= 78 ? 76 : f <= 81 ? 79 : 82;
        const UINT8 bytes = (first == 70 || first == 79) ? 8 : 16;
        t[f] = compressed(bytes, static_cast<DXGI_FORMAT>(first));
    }
    t[85] = plain(2, DXGI_FORMAT_B5G6R5_UNORM);
    t[86] = plain(2, DXGI_FORMAT_B5G5R5A1_UNORM);
    t[87] = channels(4, 8, N::unorm, DXGI_FORMAT_B8G8R8A8_TYPELESS, true);
    t[88] = channels(4, 8, N::unorm, DXGI_FORMAT_B8G8R8X8_TYPELESS, true);
    t[89] = plain(4, DXGI_FORMAT_R10G10B10A2_TYPELESS);
    t[90] = plain(4, DXGI_FORMAT_B8G8R8A8_TYPELESS);
    t[91] = channels(4, 8, N::srgb, DXGI_FORMAT_B8G8R8A8_TYPELESS, true);
    t[92] = plain(4, DXGI_FORMAT_B8G8R8X8_TYPELESS);
    t[93] = channels(4, 8, N::srgb, DXGI_FORMAT_B8G8R8X8_TYPELESS, true);
    for (UINT f = 94; f <= 99; ++f) {
        t[f] = compressed(16, static_cast<DXGI_FORMAT>(f <= 96 ? 94 : 97));
    }
    return t;
}

constexpr std::array<info, k_format_count> k_table = build();
const info k_unknown{};

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

float linear_to_srgb(float v) {
    v = clamp01(v);
    return v <= 0.0031308f ? v * 12.92f : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}
float srgb_to_linear(float v) {
    return v <= 0.04045f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f);
}

template <class T>
void store(UINT8* out, T v) {
    std::memcpy(out, &v, sizeof(T));
}
template <class T>
T load(const UINT8* in) {
    T v;
    std::memcpy(&v, in, sizeof(T));
    return v;
}

// One channel's bits from a float, per kind and width.
std::uint32_t encode_channel(float v, numeric kind, UINT bits) {
    const double max_u = bits == 32 ? 4294967295.0 : double((std::uint64_t{1} << bits) - 1);
    const double max_s = double((std::uint64_t{1} << (bits - 1)) - 1);
    switch (kind) {
        case numeric::unorm:
            return static_cast<std::uint32_t>(std::lround(clamp01(v) * max_u));
        case numeric::srgb:
            return static_cast<std::uint32_t>(std::lround(linear_to_srgb(v) * max_u));
        case numeric::snorm:
            return static_cast<std::uint32_t>(
                static_cast<std::int32_t>(std::lround(std::clamp(v, -1.0f, 1.0f) * max_s)));
        case numeric::uint:
            return static_cast<std::uint32_t>(std::clamp(double(v), 0.0, max_u));
        case numeric::sint:
            return static_cast<std::uint32_t>(
                static_cast<std::int32_t>(std::clamp(double(v), -max_s - 1, max_s)));
        case numeric::floating:
            if (bits == 16) {
                return float_to_half(v);
            }
            return load<std::uint32_t>(reinterpret_cast<const UINT8*>(&v));
        case numeric::none:
            break;
    }
    return 0;
}

float decode_channel(std::uint32_t b, numeric kind, UINT bits) {
    const double max_u = bits == 32 ? 4294967295.0 : double((std::uint64_t{1} << bits) - 1);
    const double max_s = double((std::uint64_t{1} << (bits - 1)) - 1);
    const auto sign_extend = [bits](std::uint32_t x) {
        const std::uint32_t m = bits == 32 ? 0 : 1u << (bits - 1);
        return bits == 32 ? static_cast<std::int32_t>(x) : static_cast<std::int32_t>((x ^ m) - m);
    };
    switch (kind) {
        case numeric::unorm:
            return static_cast<float>(b / max_u);
        case numeric::srgb:
            return srgb_to_linear(static_cast<float>(b / max_u));
        case numeric::snorm:
            return std::max(-1.0f, static_cast<float>(sign_extend(b) / max_s));
        case numeric::uint:
            return static_cast<float>(b);
        case numeric::sint:
            return static_cast<float>(sign_extend(b));
        case numeric::floating:
            if (bits == 16) {
                return half_to_float(static_cast<UINT16>(b));
            }
            return load<float>(reinterpret_cast<const UINT8*>(&b));
        case numeric::none:
            break;
    }
    return 0;
}

void put_bits(UINT8* out, UINT bits, UINT index, std::uint32_t v) {
    switch (bits) {
        case 8:
            out[index] = static_cast<UINT8>(v);
            break;
        case 16:
            store<std::uint16_t>(out + 2 * index, static_cast<std::uint16_t>(v));
            break;
        default:
            store<std::uint32_t>(out + 4 * index, v);
            break;
    }
}
std::uint32_t get_bits(const UINT8* in, UINT bits, UINT index) {
    switch (bits) {
        case 8:
            return in[index];
        case 16:
            return load<std::uint16_t>(in + 2 * index);
        default:
            return load<std::uint32_t>(in + 4 * index);
    }
}

}  // namespace

const info& describe(DXGI_FORMAT f) { return f < k_format_count ? k_table[f] : k_unknown; }
bool known(DXGI_FORMAT f) { return describe(f).bytes != 0; }
bool typeless(DXGI_FORMAT f) {
    const info& i = describe(f);
    return i.bytes != 0 && i.family == f && (f != DXGI_FORMAT_A8_UNORM) &&
           f != DXGI_FORMAT_R11G11B10_FLOAT && f != DXGI_FORMAT_R9G9B9E5_SHAREDEXP &&
           f != DXGI_FORMAT_R8G8_B8G8_UNORM && f != DXGI_FORMAT_G8R8_G8B8_UNORM &&
           f != DXGI_FORMAT_B5G6R5_UNORM && f != DXGI_FORMAT_B5G5R5A1_UNORM;
}

bool view_compatible(DXGI_FORMAT resource, DXGI_FORMAT view) {
    if (resource == view) {
        return known(view);
    }
    return known(view) && typeless(resource) && describe(view).family == resource;
}

bool copy_compatible(DXGI_FORMAT a, DXGI_FORMAT b) {
    return known(a) && known(b) && (a == b || describe(a).family == describe(b).family);
}

bool encode(DXGI_FORMAT f, const float in[4], UINT8* out) {
    const info& i = describe(f);
    if (f == DXGI_FORMAT_R10G10B10A2_UNORM) {
        std::uint32_t v = 0;
        for (UINT c = 0; c < 3; ++c) {
            v |= encode_channel(in[c], numeric::unorm, 10) << (10 * c);
        }
        v |= encode_channel(in[3], numeric::unorm, 2) << 30;
        store(out, v);
        return true;
    }
    if (i.channels == 0) {
        return false;
    }
    for (UINT c = 0; c < i.channels; ++c) {
        // BGRA stores blue first: channel c of the element holds source
        // channel (2 - c) for the first three.
        const UINT src = i.bgra && c < 3 ? 2 - c : c;
        // A8 keeps alpha; X8 channels store 0... as written through unorm.
        const float v = f == DXGI_FORMAT_A8_UNORM ? in[3] : in[src];
        put_bits(out, i.bits, c, encode_channel(v, i.kind, i.bits));
    }
    return true;
}

bool decode(DXGI_FORMAT f, const UINT8* in, float out[4]) {
    const info& i = describe(f);
    out[0] = out[1] = out[2] = 0.0f;
    out[3] = 1.0f;
    if (f == DXGI_FORMAT_R10G10B10A2_UNORM) {
        const auto v = load<std::uint32_t>(in);
        for (UINT c = 0; c < 3; ++c) {
            out[c] = decode_channel((v >> (10 * c)) & 0x3FF, numeric::unorm, 10);
        }
        out[3] = decode_channel(v >> 30, numeric::unorm, 2);
        return true;
    }
    if (i.channels == 0) {
        return false;
    }
    for (UINT c = 0; c < i.channels; ++c) {
        const UINT dst = i.bgra && c < 3 ? 2 - c : c;
        const float v = decode_channel(get_bits(in, i.bits, c), i.kind, i.bits);
        if (f == DXGI_FORMAT_A8_UNORM) {
            out[3] = v;
        } else {
            out[dst] = v;
        }
    }
    return true;
}

bool encode_uint(DXGI_FORMAT f, const UINT in[4], UINT8* out) {
    const info& i = describe(f);
    if (i.channels == 0) {
        return false;
    }
    for (UINT c = 0; c < i.channels; ++c) {
        const UINT src = i.bgra && c < 3 ? 2 - c : c;
        put_bits(out, i.bits, c, in[src]);
    }
    return true;
}

float half_to_float(UINT16 h) {
    const std::uint32_t sign = std::uint32_t(h >> 15) << 31;
    const std::uint32_t exp = (h >> 10) & 0x1F;
    std::uint32_t man = h & 0x3FF;
    std::uint32_t bits;
    if (exp == 0) {
        if (man == 0) {
            bits = sign;
        } else {
            // Subnormal: normalise.
            int e = -1;
            do {
                ++e;
                man <<= 1;
            } while ((man & 0x400) == 0);
            bits = sign | std::uint32_t(127 - 15 - e) << 23 | (man & 0x3FF) << 13;
        }
    } else if (exp == 31) {
        bits = sign | 0x7F800000 | man << 13;
    } else {
        bits = sign | (exp + 127 - 15) << 23 | man << 13;
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

UINT16 float_to_half(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const std::uint32_t sign = (bits >> 16) & 0x8000;
    const std::int32_t exp = static_cast<std::int32_t>((bits >> 23) & 0xFF) - 127 + 15;
    std::uint32_t man = bits & 0x7FFFFF;
    if (((bits >> 23) & 0xFF) == 0xFF) {
        return static_cast<UINT16>(sign | 0x7C00 | (man != 0 ? 0x200 : 0));
    }
    if (exp >= 31) {
        return static_cast<UINT16>(sign | 0x7C00);
    }
    if (exp <= 0) {
        if (exp < -10) {
            return static_cast<UINT16>(sign);
        }
        man |= 0x800000;
        const UINT shift = static_cast<UINT>(14 - exp);
        std::uint32_t h = man >> shift;
        // Round to nearest even.
        const std::uint32_t rest = man & ((1u << shift) - 1);
        const std::uint32_t half = 1u << (shift - 1);
        if (rest > half || (rest == half && (h & 1) != 0)) {
            ++h;
        }
        return static_cast<UINT16>(sign | h);
    }
    std::uint32_t h = sign | static_cast<std::uint32_t>(exp) << 10 | man >> 13;
    const std::uint32_t rest = man & 0x1FFF;
    if (rest > 0x1000 || (rest == 0x1000 && (h & 1) != 0)) {
        ++h;  // may carry into the exponent, which is the right answer
    }
    return static_cast<UINT16>(h);
}

}  // namespace platform::gpu::formats
