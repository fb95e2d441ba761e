#include "platform/gpu/gl_formats.h"

namespace platform::gpu::detail::gl {
namespace {

format colour(GLenum internal, GLenum client, GLenum type) {
    return {internal, client, type, false, false, false, false, false};
}
format integer(GLenum internal, GLenum client, GLenum type, bool is_signed) {
    return {internal, client, type, false, false, false, true, is_signed};
}
format packed(GLenum internal) { return {internal, 0, 0, true, false, false, false, false}; }
format depth(GLenum internal, GLenum client, GLenum type, bool stencil) {
    return {internal, client, type, false, true, stencil, false, false};
}

format typed(DXGI_FORMAT f) {
    switch (f) {
        case DXGI_FORMAT_R32G32B32A32_FLOAT:
            return colour(GL_RGBA32F, GL_RGBA, GL_FLOAT);
        case DXGI_FORMAT_R32G32B32A32_UINT:
            return integer(GL_RGBA32UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT, false);
        case DXGI_FORMAT_R32G32B32A32_SINT:
            return integer(GL_RGBA32I, GL_RGBA_INTEGER, GL_INT, true);
        case DXGI_FORMAT_R32G32B32_FLOAT:
            return colour(GL_RGB32F, GL_RGB, GL_FLOAT);
        case DXGI_FORMAT_R16G16B16A16_FLOAT:
            return colour(GL_RGBA16F, GL_RGBA, GL_HALF_FLOAT);
        case DXGI_FORMAT_R16G16B16A16_UNORM:
            return colour(GL_RGBA16, GL_RGBA, GL_UNSIGNED_SHORT);
        case DXGI_FORMAT_R16G16B16A16_SNORM:
            return colour(GL_RGBA16_SNORM, GL_RGBA, GL_SHORT);
        case DXGI_FORMAT_R16G16B16A16_UINT:
            return integer(GL_RGBA16UI, GL_RGBA_INTEGER, GL_UNSIGNED_SHORT, false);
        case DXGI_FORMAT_R16G16B16A16_SINT:
            return integer(GL_RGBA16I, GL_RGBA_INTEGER, GL_SHORT, true);
        case DXGI_FORMAT_R32G32_FLOAT:
            return colour(GL_RG32F, GL_RG, GL_FLOAT);
        case DXGI_FORMAT_R32G32_UINT:
            return integer(GL_RG32UI, GL_RG_INTEGER, GL_UNSIGNED_INT, false);
        case DXGI_FORMAT_R32G32_SINT:
            return integer(GL_RG32I, GL_RG_INTEGER, GL_INT, true);
        case DXGI_FORMAT_R10G10B10A2_UNORM:
            return colour(GL_RGB10_A2, GL_RGBA, GL_UNSIGNED_INT_2_10_10_10_REV);
        case DXGI_FORMAT_R10G10B10A2_UINT:
            return integer(GL_RGB10_A2UI, GL_RGBA_INTEGER, GL_UNSIGNED_INT_2_10_10_10_REV, false);
        case DXGI_FORMAT_R11G11B10_FLOAT:
            return colour(GL_R11F_G11F_B10F, GL_RGB, GL_UNSIGNED_INT_10F_11F_11F_REV);
        case DXGI_FORMAT_R8G8B8A8_UNORM:
            return colour(GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
        case DXGI_FORMAT_R8G8B8A8_UNORM_SRGB:
            return colour(GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE);
        case DXGI_FORMAT_R8G8B8A8_SNORM:
            return colour(GL_RGBA8_SNORM, GL_RGBA, GL_BYTE);
        case DXGI_FORMAT_R8G8B8A8_UINT:
            return integer(GL_RGBA8UI, GL_RGBA_INTEGER, GL_UNSIGNED_BYTE, false);
        case DXGI_FORMAT_R8G8B8A8_SINT:
            return integer(GL_RGBA8I, GL_RGBA_INTEGER, GL_BYTE, true);
        case DXGI_FORMAT_B8G8R8A8_UNORM:
            return colour(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
            return colour(GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE);
        case DXGI_FORMAT_R16G16_FLOAT:
            return colour(GL_RG16F, GL_RG, GL_HALF_FLOAT);
        case DXGI_FORMAT_R16G16_UNORM:
            return colour(GL_RG16, GL_RG, GL_UNSIGNED_SHORT);
        case DXGI_FORMAT_R16G16_SNORM:
            return colour(GL_RG16_SNORM, GL_RG, GL_SHORT);
        case DXGI_FORMAT_R16G16_UINT:
            return integer(GL_RG16UI, GL_RG_INTEGER, GL_UNSIGNED_SHORT, false);
        case DXGI_FORMAT_R16G16_SINT:
            return integer(GL_RG16I, GL_RG_INTEGER, GL_SHORT, true);
        case DXGI_FORMAT_R32_FLOAT:
            return colour(GL_R32F, GL_RED, GL_FLOAT);
        case DXGI_FORMAT_R32_UINT:
            return integer(GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, false);
        case DXGI_FORMAT_R32_SINT:
            return integer(GL_R32I, GL_RED_INTEGER, GL_INT, true);
        case DXGI_FORMAT_R8G8_UNORM:
            return colour(GL_RG8, GL_RG, GL_UNSIGNED_BYTE);
        case DXGI_FORMAT_R8G8_SNORM:
            return colour(GL_RG8_SNORM, GL_RG, GL_BYTE);
        case DXGI_FORMAT_R8G8_UINT:
            return integer(GL_RG8UI, GL_RG_INTEGER, GL_UNSIGNED_BYTE, false);
        case DXGI_FORMAT_R8G8_SINT:
            return integer(GL_RG8I, GL_RG_INTEGER, GL_BYTE, true);
        case DXGI_FORMAT_R16_FLOAT:
            return colour(GL_R16F, GL_RED, GL_HALF_FLOAT);
        case DXGI_FORMAT_R16_UNORM:
            return colour(GL_R16, GL_RED, GL_UNSIGNED_SHORT);
        case DXGI_FORMAT_R16_SNORM:
            return colour(GL_R16_SNORM, GL_RED, GL_SHORT);
        case DXGI_FORMAT_R16_UINT:
            return integer(GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, false);
        case DXGI_FORMAT_R16_SINT:
            return integer(GL_R16I, GL_RED_INTEGER, GL_SHORT, true);
        case DXGI_FORMAT_R8_UNORM:
            return colour(GL_R8, GL_RED, GL_UNSIGNED_BYTE);
        case DXGI_FORMAT_R8_SNORM:
            return colour(GL_R8_SNORM, GL_RED, GL_BYTE);
        case DXGI_FORMAT_R8_UINT:
            return integer(GL_R8UI, GL_RED_INTEGER, GL_UNSIGNED_BYTE, false);
        case DXGI_FORMAT_R8_SINT:
            return integer(GL_R8I, GL_RED_INTEGER, GL_BYTE, true);
        case DXGI_FORMAT_R9G9B9E5_SHAREDEXP:
            return colour(GL_RGB9_E5, GL_RGB, GL_UNSIGNED_INT_5_9_9_9_REV);
        case DXGI_FORMAT_B5G5R5A1_UNORM:
            return colour(GL_RGB5_A1, GL_BGRA, GL_UNSIGNED_SHORT_1_5_5_5_REV);
        case DXGI_FORMAT_B8G8R8X8_UNORM:
            return colour(GL_RGBA8, GL_BGRA, GL_UNSIGNED_BYTE);
        case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB:
            return colour(GL_SRGB8_ALPHA8, GL_BGRA, GL_UNSIGNED_BYTE);
        case DXGI_FORMAT_B5G6R5_UNORM:
            return colour(GL_RGB565, GL_RGB, GL_UNSIGNED_SHORT_5_6_5);
        case DXGI_FORMAT_D32_FLOAT:
            return depth(GL_DEPTH_COMPONENT32F, GL_DEPTH_COMPONENT, GL_FLOAT, false);
        case DXGI_FORMAT_D16_UNORM:
            return depth(GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, false);
        case DXGI_FORMAT_D24_UNORM_S8_UINT:
            return depth(GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, true);
        case DXGI_FORMAT_D32_FLOAT_S8X24_UINT:
            return depth(GL_DEPTH32F_STENCIL8, GL_DEPTH_STENCIL, GL_FLOAT_32_UNSIGNED_INT_24_8_REV,
                         true);
        case DXGI_FORMAT_BC1_UNORM:
            return packed(GL_COMPRESSED_RGBA_S3TC_DXT1_EXT);
        case DXGI_FORMAT_BC1_UNORM_SRGB:
            return packed(GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT1_EXT);
        case DXGI_FORMAT_BC2_UNORM:
            return packed(GL_COMPRESSED_RGBA_S3TC_DXT3_EXT);
        case DXGI_FORMAT_BC2_UNORM_SRGB:
            return packed(GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT3_EXT);
        case DXGI_FORMAT_BC3_UNORM:
            return packed(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT);
        case DXGI_FORMAT_BC3_UNORM_SRGB:
            return packed(GL_COMPRESSED_SRGB_ALPHA_S3TC_DXT5_EXT);
        case DXGI_FORMAT_BC4_UNORM:
            return packed(GL_COMPRESSED_RED_RGTC1);
        case DXGI_FORMAT_BC4_SNORM:
            return packed(GL_COMPRESSED_SIGNED_RED_RGTC1);
        case DXGI_FORMAT_BC5_UNORM:
            return packed(GL_COMPRESSED_RG_RGTC2);
        case DXGI_FORMAT_BC5_SNORM:
            return packed(GL_COMPRESSED_SIGNED_RG_RGTC2);
        case DXGI_FORMAT_BC6H_UF16:
            return packed(GL_COMPRESSED_RGB_BPTC_UNSIGNED_FLOAT);
        case DXGI_FORMAT_BC6H_SF16:
            return packed(GL_COMPRESSED_RGB_BPTC_SIGNED_FLOAT);
        case DXGI_FORMAT_BC7_UNORM:
            return packed(GL_COMPRESSED_RGBA_BPTC_UNORM);
        case DXGI_FORMAT_BC7_UNORM_SRGB:
            return packed(GL_COMPRESSED_SRGB_ALPHA_BPTC_UNORM);
        default:
            return {};
    }
}

}  // namespace

format storage(DXGI_FORMAT f, bool depth_bound) {
    switch (f) {
        case DXGI_FORMAT_R32G32B32A32_TYPELESS:
            return typed(DXGI_FORMAT_R32G32B32A32_FLOAT);
        case DXGI_FORMAT_R32G32B32_TYPELESS:
            return typed(DXGI_FORMAT_R32G32B32_FLOAT);
        case DXGI_FORMAT_R16G16B16A16_TYPELESS:
            return typed(DXGI_FORMAT_R16G16B16A16_FLOAT);
        case DXGI_FORMAT_R32G32_TYPELESS:
            return typed(DXGI_FORMAT_R32G32_FLOAT);
        case DXGI_FORMAT_R32G8X24_TYPELESS:
            return typed(DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
        case DXGI_FORMAT_R10G10B10A2_TYPELESS:
            return typed(DXGI_FORMAT_R10G10B10A2_UNORM);
        case DXGI_FORMAT_R8G8B8A8_TYPELESS:
            return typed(DXGI_FORMAT_R8G8B8A8_UNORM);
        case DXGI_FORMAT_B8G8R8X8_TYPELESS:
            return typed(DXGI_FORMAT_B8G8R8X8_UNORM);
        case DXGI_FORMAT_B8G8R8A8_TYPELESS:
            return typed(DXGI_FORMAT_B8G8R8A8_UNORM);
        case DXGI_FORMAT_R16G16_TYPELESS:
            return typed(DXGI_FORMAT_R16G16_FLOAT);
        case DXGI_FORMAT_R32_TYPELESS:
            return typed(depth_bound ? DXGI_FORMAT_D32_FLOAT : DXGI_FORMAT_R32_FLOAT);
        case DXGI_FORMAT_R24G8_TYPELESS:
            return typed(DXGI_FORMAT_D24_UNORM_S8_UINT);
        case DXGI_FORMAT_R8G8_TYPELESS:
            return typed(DXGI_FORMAT_R8G8_UNORM);
        case DXGI_FORMAT_R16_TYPELESS:
            return typed(depth_bound ? DXGI_FORMAT_D16_UNORM : DXGI_FORMAT_R16_UNORM);
        case DXGI_FORMAT_R8_TYPELESS:
            return typed(DXGI_FORMAT_R8_UNORM);
        case DXGI_FORMAT_BC1_TYPELESS:
            return typed(DXGI_FORMAT_BC1_UNORM);
        case DXGI_FORMAT_BC2_TYPELESS:
            return typed(DXGI_FORMAT_BC2_UNORM);
        case DXGI_FORMAT_BC3_TYPELESS:
            return typed(DXGI_FORMAT_BC3_UNORM);
        case DXGI_FORMAT_BC4_TYPELESS:
            return typed(DXGI_FORMAT_BC4_UNORM);
        case DXGI_FORMAT_BC5_TYPELESS:
            return typed(DXGI_FORMAT_BC5_UNORM);
        case DXGI_FORMAT_BC6H_TYPELESS:
            return typed(DXGI_FORMAT_BC6H_UF16);
        case DXGI_FORMAT_BC7_TYPELESS:
            return typed(DXGI_FORMAT_BC7_UNORM);
        default:
            return typed(f);
    }
}

format view(DXGI_FORMAT f) {
    switch (f) {
        // Views of depth textures read their depth (or stencil) as stored.
        case DXGI_FORMAT_R24_UNORM_X8_TYPELESS:
        case DXGI_FORMAT_X24_TYPELESS_G8_UINT:
            return typed(DXGI_FORMAT_D24_UNORM_S8_UINT);
        case DXGI_FORMAT_R32_FLOAT_X8X24_TYPELESS:
        case DXGI_FORMAT_X32_TYPELESS_G8X24_UINT:
            return typed(DXGI_FORMAT_D32_FLOAT_S8X24_UINT);
        default:
            return typed(f);
    }
}

attribute vertex(DXGI_FORMAT f) {
    switch (f) {
        case DXGI_FORMAT_R32G32B32A32_FLOAT:
            return {4, GL_FLOAT, false, false};
        case DXGI_FORMAT_R32G32B32_FLOAT:
            return {3, GL_FLOAT, false, false};
        case DXGI_FORMAT_R32G32_FLOAT:
            return {2, GL_FLOAT, false, false};
        case DXGI_FORMAT_R32_FLOAT:
            return {1, GL_FLOAT, false, false};
        case DXGI_FORMAT_R32G32B32A32_UINT:
            return {4, GL_UNSIGNED_INT, false, true};
        case DXGI_FORMAT_R32G32B32_UINT:
            return {3, GL_UNSIGNED_INT, false, true};
        case DXGI_FORMAT_R32G32_UINT:
            return {2, GL_UNSIGNED_INT, false, true};
        case DXGI_FORMAT_R32_UINT:
            return {1, GL_UNSIGNED_INT, false, true};
        case DXGI_FORMAT_R32G32B32A32_SINT:
            return {4, GL_INT, false, true};
        case DXGI_FORMAT_R32G32B32_SINT:
            return {3, GL_INT, false, true};
        case DXGI_FORMAT_R32G32_SINT:
            return {2, GL_INT, false, true};
        case DXGI_FORMAT_R32_SINT:
            return {1, GL_INT, false, true};
        case DXGI_FORMAT_R16G16B16A16_FLOAT:
            return {4, GL_HALF_FLOAT, false, false};
        case DXGI_FORMAT_R16G16_FLOAT:
            return {2, GL_HALF_FLOAT, false, false};
        case DXGI_FORMAT_R16G16B16A16_UNORM:
            return {4, GL_UNSIGNED_SHORT, true, false};
        case DXGI_FORMAT_R16G16_UNORM:
            return {2, GL_UNSIGNED_SHORT, true, false};
        case DXGI_FORMAT_R16G16B16A16_SNORM:
            return {4, GL_SHORT, true, false};
        case DXGI_FORMAT_R16G16_SNORM:
            return {2, GL_SHORT, true, false};
        case DXGI_FORMAT_R16G16B16A16_UINT:
            return {4, GL_UNSIGNED_SHORT, false, true};
        case DXGI_FORMAT_R16G16_UINT:
            return {2, GL_UNSIGNED_SHORT, false, true};
        case DXGI_FORMAT_R16G16B16A16_SINT:
            return {4, GL_SHORT, false, true};
        case DXGI_FORMAT_R16G16_SINT:
            return {2, GL_SHORT, false, true};
        case DXGI_FORMAT_R8G8B8A8_UNORM:
            return {4, GL_UNSIGNED_BYTE, true, false};
        case DXGI_FORMAT_R8G8B8A8_SNORM:
            return {4, GL_BYTE, true, false};
        case DXGI_FORMAT_R8G8B8A8_UINT:
            return {4, GL_UNSIGNED_BYTE, false, true};
        case DXGI_FORMAT_R8G8B8A8_SINT:
            return {4, GL_BYTE, false, true};
        case DXGI_FORMAT_B8G8R8A8_UNORM:
            return {GL_BGRA, GL_UNSIGNED_BYTE, true, false};
        case DXGI_FORMAT_R8G8_UNORM:
            return {2, GL_UNSIGNED_BYTE, true, false};
        case DXGI_FORMAT_R8G8_UINT:
            return {2, GL_UNSIGNED_BYTE, false, true};
        case DXGI_FORMAT_R10G10B10A2_UNORM:
            return {4, GL_UNSIGNED_INT_2_10_10_10_REV, true, false};
        case DXGI_FORMAT_R11G11B10_FLOAT:
            return {3, GL_UNSIGNED_INT_10F_11F_11F_REV, false, false};
        default:
            return {};
    }
}

}  // namespace platform::gpu::detail::gl
