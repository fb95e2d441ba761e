#include "engine/gs/gs_device_texture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string_view>
#include <vector>

#include "tests/engine/gs/gs_fixture.h"

namespace vmk {
namespace {

namespace gpu = platform::gpu;

constexpr gs_format k_rgba = 0x8110CD9C;  // R8G8B8A8_UNORM
constexpr gs_format k_bc1 = 0xA0E347;

class DeviceTexture : public gs_test::core_fixture {
protected:
    void TearDown() override {
        for (cgs_device_texture* t : made_) {
            t->release();
        }
        core_fixture::TearDown();
    }
    cgs_device_texture& fresh() {
        records_.emplace_back();
        made_.push_back(&records_.back());
        return records_.back();
    }
    gpu::D3D11_TEXTURE2D_DESC desc2d(const cgs_device_texture& t) {
        gpu::D3D11_TEXTURE2D_DESC d{};
        static_cast<gpu::ID3D11Texture2D*>(t.resource)->GetDesc(&d);
        return d;
    }
    gpu::D3D11_SHADER_RESOURCE_VIEW_DESC srv(const cgs_device_texture& t, u32 slot = 0) {
        gpu::D3D11_SHADER_RESOURCE_VIEW_DESC d{};
        t.views[slot]->GetDesc(&d);
        return d;
    }
    // The bytes of one subresource of a 2D texture, read through a staging copy.
    std::vector<u8> read_back(const cgs_device_texture& t, u32 mip, u32 rows, u32 row_bytes) {
        cgs_device_texture& staging = fresh();
        EXPECT_EQ(staging.create_2d(nullptr, t.width, t.height, t.mip_count(), t.format,
                                    k_usage_staging_read_write),
                  k_ok);
        immediate->CopyResource(staging.resource, t.resource);
        u32 pitch = 0;
        auto* p = static_cast<const u8*>(staging.map(immediate, gs_make_subresource(mip, 0, 0),
                                                     gpu::D3D11_MAP_READ, &pitch, nullptr));
        std::vector<u8> out;
        if (p != nullptr) {
            for (u32 y = 0; y < rows; ++y) {
                out.insert(out.end(), p + pitch * y, p + pitch * y + row_bytes);
            }
            staging.unmap(immediate, gs_make_subresource(mip, 0, 0));
        }
        return out;
    }

private:
    std::deque<cgs_device_texture> records_;
    std::vector<cgs_device_texture*> made_;
};

TEST_F(DeviceTexture, MipCounts) {
    EXPECT_EQ(gs_texture_mip_count(1, 1, 1, 0), 1u);
    EXPECT_EQ(gs_texture_mip_count(256, 64, 1, 0), 9u);
    EXPECT_EQ(gs_texture_mip_count(256, 64, 1, 4), 4u);
    EXPECT_EQ(gs_texture_mip_count(256, 64, 1, 12), 9u);
    EXPECT_EQ(gs_texture_mip_count(4, 4, 64, 0), 7u);

    cgs_device_texture& t = fresh();
    ASSERT_EQ(t.create_2d(nullptr, 256, 64, 0, k_rgba, k_usage_shader_resource), k_ok);
    EXPECT_EQ(desc2d(t).MipLevels, 9u);
    EXPECT_EQ(t.mip_count(), 9u);
    EXPECT_EQ(t.size1, 255u | (63u << 14) | (9u << 28));
    EXPECT_EQ(t.flags, k_usage_shader_resource | k_dimension_2d);
    // An immutable texture needs its data: the device's refusal comes back.
    EXPECT_TRUE(failed(fresh().create_2d(nullptr, 4, 4, 1, k_rgba, k_usage_loaded_texture)));
}

TEST_F(DeviceTexture, CubeArrayIsTwelveSlicesWithACubeArrayView) {
    cgs_device_texture& t = fresh();
    ASSERT_EQ(t.create_cube_array(nullptr, 16, 2, 1, k_rgba, k_usage_shader_resource), k_ok);
    const auto d = desc2d(t);
    EXPECT_EQ(d.ArraySize, 12u);
    EXPECT_EQ(d.MiscFlags, gpu::UINT(gpu::D3D11_RESOURCE_MISC_TEXTURECUBE));
    const auto v = srv(t);
    EXPECT_EQ(v.ViewDimension, gpu::D3D11_SRV_DIMENSION_TEXTURECUBEARRAY);
    EXPECT_EQ(v.TextureCubeArray.NumCubes, 2u);
    EXPECT_EQ(t.array_count(), 12u);
    EXPECT_EQ(t.subresource_index(gs_make_subresource(0, 1, 2)), 8);  // face 2 of cube 1
}

TEST_F(DeviceTexture, ResourceFormatIsTypedOnlyForUnorderedAccess) {
    cgs_device_texture& plain = fresh();
    ASSERT_EQ(plain.create_2d(nullptr, 8, 8, 1, k_rgba, k_usage_shader_resource), k_ok);
    EXPECT_EQ(desc2d(plain).Format, gpu::DXGI_FORMAT_R8G8B8A8_TYPELESS);
    EXPECT_EQ(srv(plain).Format, gpu::DXGI_FORMAT_R8G8B8A8_UNORM);
    cgs_device_texture& uav = fresh();
    ASSERT_EQ(uav.create_uav_2d(8, 8, k_rgba, k_usage_unordered_access), k_ok);
    EXPECT_EQ(desc2d(uav).Format, gpu::DXGI_FORMAT_R8G8B8A8_UNORM);
    EXPECT_NE(uav.uav, nullptr);
    EXPECT_EQ(uav.flags & k_view_kind_mask, k_view_kind_unordered_access);
    EXPECT_EQ(uav.mip_count(), 1u);
}

TEST_F(DeviceTexture, PerMipViews) {
    cgs_device_texture& t = fresh();
    ASSERT_EQ(t.create_2d(nullptr, 16, 16, 3, k_rgba, k_usage_shader_resource, true), k_ok);
    EXPECT_EQ(srv(t, k_texture_whole_view_slot).Texture2D.MipLevels, 3u);
    for (u32 level = 0; level < 3; ++level) {
        EXPECT_EQ(srv(t, level).Texture2D.MostDetailedMip, level);
        EXPECT_EQ(srv(t, level).Texture2D.MipLevels, 1u);
    }
    EXPECT_EQ(t.views[3], nullptr);
    // Fifteen levels would need slot 14 twice.
    EXPECT_EQ(fresh().create_2d(nullptr, 16384, 4, 0, k_rgba, k_usage_shader_resource, true),
              k_fail);
}

TEST_F(DeviceTexture, ViewRecords) {
    cgs_device_texture& t = fresh();
    ASSERT_EQ(t.create_2d(nullptr, 64, 32, 0, k_rgba, k_usage_shader_resource), k_ok);
    cgs_device_texture& mip2 = fresh();
    ASSERT_EQ(gs_create_mip_view(&mip2, t, gs_make_subresource(2, 0, 0), 0), k_ok);
    EXPECT_EQ(mip2.width, 16);
    EXPECT_EQ(mip2.height, 8);
    EXPECT_NE(mip2.size2 & k_size2_single_mip, 0u);
    EXPECT_EQ(mip2.flags >> 16 & 0xFF, 0x48u);
    EXPECT_EQ(mip2.resource, t.resource);
    EXPECT_EQ(srv(mip2).Texture2D.MostDetailedMip, 2u);

    cgs_device_texture& whole = fresh();
    ASSERT_EQ(gs_create_texture_view(&whole, t, k_subresource_all, 0, false), k_ok);
    EXPECT_EQ(whole.width, 64);
    EXPECT_EQ(whole.size2 & k_size2_single_mip, 0u);
    // Releasing a view record leaves the source's resource alone.
    whole.release();
    EXPECT_EQ(whole.resource, nullptr);
    cgs_device_texture& again = fresh();
    EXPECT_EQ(gs_create_texture_view(&again, t, gs_make_subresource(1, 0, 0), 0, false), k_ok);
    // A selector past the texture is refused.
    EXPECT_EQ(gs_create_texture_view(&fresh(), t, gs_make_subresource(7, 0, 0), 0, false), k_fail);

    cgs_device_texture& cube = fresh();
    ASSERT_EQ(cube.create_cube(nullptr, 8, 1, k_rgba, k_usage_shader_resource), k_ok);
    cgs_device_texture& face = fresh();
    ASSERT_EQ(gs_create_texture_view(&face, cube, gs_make_subresource(0, 0, 3), 0, true), k_ok);
    EXPECT_EQ(srv(face).ViewDimension, gpu::D3D11_SRV_DIMENSION_TEXTURE2DARRAY);
    EXPECT_EQ(srv(face).Texture2DArray.FirstArraySlice, 3u);
    EXPECT_EQ(face.flags >> 16 & 0xFF, 0x58u);

    cgs_device_texture& target = fresh();
    ASSERT_EQ(target.create_2d(nullptr, 8, 8, 2, k_rgba, k_usage_unordered_access), k_ok);
    cgs_device_texture& uav = fresh();
    ASSERT_EQ(gs_create_uav_view(&uav, target, gs_make_subresource(1, 0, 0)), k_ok);
    EXPECT_NE(uav.uav, nullptr);
    EXPECT_EQ(uav.flags >> 16 & 0xFF, 0x4Bu);
    EXPECT_EQ(uav.width, 4);
}

TEST_F(DeviceTexture, RejectedArgumentsLeaveTheRecordEmpty) {
    struct row {
        const char* name;
        u32 width, height, depth, array;
        gs_format format;
        gs_texture_flags flags;
    };
    const row rows[] = {
        {"no format", 4, 4, 1, 1, 0, k_usage_shader_resource | k_dimension_2d},
        {"no dimension", 4, 4, 1, 1, k_rgba, k_usage_shader_resource},
        {"width 0", 0, 4, 1, 1, k_rgba, k_usage_shader_resource | k_dimension_2d},
        {"height 16385", 4, 16385, 1, 1, k_rgba, k_usage_shader_resource | k_dimension_2d},
        {"depth 2049", 4, 4, 2049, 1, k_rgba, k_usage_shader_resource | k_dimension_3d},
        {"array 0", 4, 4, 1, 0, k_rgba,
         k_usage_shader_resource | k_dimension_2d | k_texture_array_bit},
        {"cube of 342 × 6 slices", 4, 4, 1, 342, k_rgba,
         k_usage_shader_resource | k_dimension_2d | k_texture_cube_bit | k_texture_array_bit},
        {"cube not square", 4, 8, 1, 1, k_rgba,
         k_usage_shader_resource | k_dimension_2d | k_texture_cube_bit},
    };
    for (const row& r : rows) {
        cgs_device_texture& t = fresh();
        EXPECT_EQ(t.create(nullptr, r.width, r.height, r.depth, 0, r.array, r.format, r.flags),
                  k_fail)
            << r.name;
        EXPECT_EQ(t.resource, nullptr) << r.name;
        EXPECT_EQ(t.size1, 0u) << r.name;
    }
}

TEST_F(DeviceTexture, InitialDataAndUpdatesUseTheLevelPitches) {
    // 8 × 4 RGBA, 2 levels: 32-byte rows, then 16-byte rows.
    std::vector<u8> block(8 * 4 * 4 + 4 * 2 * 4);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = u8(i * 3 + 1);
    }
    cgs_device_texture& t = fresh();
    ASSERT_EQ(t.create_2d(block.data(), 8, 4, 2, k_rgba, k_usage_shader_resource), k_ok);
    EXPECT_EQ(read_back(t, 1, 2, 16), std::vector<u8>(block.begin() + 128, block.end()));

    std::vector<u8> second(block.rbegin(), block.rend());
    gpu::recording::clear_trace(immediate);
    ASSERT_EQ(t.update(immediate, gs_make_subresource(0xFF, 0, 0), second.data()), k_ok);
    u32 updates = 0;
    for (const auto& e : gpu::recording::trace(immediate)) {
        if (std::string_view(e.op) == "UpdateSubresource") {
            EXPECT_EQ(e.args[1], updates);  // subresources 0, then 1
            ++updates;
        }
    }
    EXPECT_EQ(updates, 2u);
    EXPECT_EQ(read_back(t, 0, 4, 32), std::vector<u8>(second.begin(), second.begin() + 128));
    EXPECT_EQ(read_back(t, 1, 2, 16), std::vector<u8>(second.begin() + 128, second.end()));

    // One level of one slice of an array.
    cgs_device_texture& a = fresh();
    ASSERT_EQ(a.create_2d_array(nullptr, 4, 4, 3, 1, k_bc1, k_usage_shader_resource), k_ok);
    gpu::recording::clear_trace(immediate);
    const std::vector<u8> bc(8, 0x5A);
    ASSERT_EQ(a.update(immediate, gs_make_subresource(0, 2, 0), bc.data()), k_ok);
    const auto& trace = gpu::recording::trace(immediate);
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(std::string_view(trace.back().op), "UpdateSubresource");
    EXPECT_EQ(trace.back().args[1], 2u);
    EXPECT_TRUE(gpu::recording::warnings(immediate).empty());
}

TEST_F(DeviceTexture, SubresourceTablesAndMaps) {
    gpu::D3D11_SUBRESOURCE_DATA records[6];
    const u8 base[1] = {};
    // BC1 16 × 8 × 2 slices × 3 levels: rows of 4 and 2 blocks, then one.
    EXPECT_EQ(gs_subresource_table(base, k_bc1, 2, 16, 8, 1, 3, 2, records), 2u * (64 + 16 + 8));
    EXPECT_EQ(records[0].SysMemPitch, 32u);
    EXPECT_EQ(records[1].SysMemPitch, 16u);
    EXPECT_EQ(records[2].SysMemPitch, 8u);
    EXPECT_EQ(static_cast<const u8*>(records[3].pSysMem), base + 88);
    EXPECT_EQ(records[0].SysMemSlicePitch, 0u);
    // A volume: slice pitches, data advancing by the level's depth.
    EXPECT_EQ(gs_subresource_table(base, k_rgba, 3, 4, 4, 4, 2, 1, records), 4u * (64 + 8));
    EXPECT_EQ(records[0].SysMemSlicePitch, 64u);
    EXPECT_EQ(static_cast<const u8*>(records[1].pSysMem), base + 256);

    cgs_device_texture& s = fresh();
    ASSERT_EQ(s.create_2d_array(nullptr, 4, 4, 2, 2, k_rgba, k_usage_staging_read_write), k_ok);
    u32 pitch = 0;
    void* p = s.map(immediate, gs_make_subresource(1, 1, 0), gpu::D3D11_MAP_WRITE, &pitch, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_GE(pitch, 8u);
    s.unmap(immediate, gs_make_subresource(1, 1, 0));
    EXPECT_EQ(s.subresource_index(gs_make_subresource(1, 1, 0)), 3);
    EXPECT_EQ(s.map(immediate, gs_make_subresource(0, 2, 0), gpu::D3D11_MAP_WRITE, &pitch, nullptr),
              nullptr);
    EXPECT_EQ(pitch, 0u);
}

TEST_F(DeviceTexture, FormatSupportForTargetsWithUnorderedAccess) {
    EXPECT_TRUE(gs_format_supports_rt_uav(64, 64, 1, k_rgba, 0));
    EXPECT_FALSE(gs_format_supports_rt_uav(64, 64, 1, k_bc1, 0));
    EXPECT_FALSE(gs_format_supports_rt_uav(64, 64, 1, 0, 0));
}

}  // namespace
}  // namespace vmk
