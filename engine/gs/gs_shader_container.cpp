#include "engine/gs/gs_shader_container.h"

#include <cstring>

#include "engine/core/bytes.h"
#include "engine/gs/gs_vertex_format.h"

namespace vmk {

namespace {

constexpr const char* k_magics[k_shader_stage_count] = {"GSVS", "GSPS", "GSGS",
                                                        "GSHS", "GSDS", "GSCS"};
constexpr const char* k_what = "gs: shader container";

}  // namespace

const char* gs_stage_magic(gs_shader_stage stage) {
    const u32 i = static_cast<u32>(stage);
    return i < k_shader_stage_count ? k_magics[i] : "";
}

refusal gs_stage_container_check(const void* data, u64 size, gs_shader_stage stage,
                                 gs_stage_container& out) {
    out = {};
    out.stage = stage;
    const u8* p = static_cast<const u8*>(data);
    if (p == nullptr || size < 64) {
        return {"header past the end", 0};
    }
    if (std::memcmp(p, gs_stage_magic(stage), 4) != 0) {
        return {"wrong magic for the stage", 0};
    }
    out.version = load_le32(p + 8);
    if (out.version <= k_stage_min_version) {
        return {"version 0x50000 or below", 8};
    }
    out.resource_word = load_le64(p + 16);
    out.binding_count = static_cast<u32>(out.resource_word >> 32) & 0xF;
    if (out.binding_count > k_stage_max_bindings) {
        return {"more than 15 binding words", 16};
    }
    if (64 + 4 * u64{out.binding_count} > size) {
        return {"binding words past the end", 64};
    }
    for (u32 i = 0; i < out.binding_count; ++i) {
        out.bindings[i] = load_le32(p + 64 + 4 * i);
    }
    std::memcpy(out.key.bytes, p + 32, 16);
    out.shader_word = load_le64(p + 48);
    if (stage == gs_shader_stage::vertex) {
        if (size < k_vertex_header_bytes) {
            return {"vertex descriptors and format name past the end", 128};
        }
        for (u32 i = 0; i < 32; ++i) {
            out.descriptors[i] = load_le32(p + 128 + 4 * i);
        }
        const char* name = reinterpret_cast<const char*>(p + 256);
        if (std::memchr(name, 0, 128) == nullptr) {
            return {"vertex format name not terminated", 256};
        }
        out.format_name = name;
        if (name[0] != 0 && gs_vertex_format_parse(name).count == 0) {
            return {"vertex format name unreadable", 256};
        }
        for (u32 i = 0; i < 32; ++i) {
            const u32 d = out.descriptors[i];
            if (d != 0 && ((d & 0x7F) > 64 || ((d >> 7) & 0xF) > 9)) {
                return {"vertex element descriptor out of range", 128 + 4 * u64{i}};
            }
        }
    }
    const u64 offset = load_le32(p + 24);
    const u64 length = load_le32(p + 28);
    if (length == 0) {
        return {"no bytecode", 28};
    }
    if (offset > size || length > size - offset) {
        return {"bytecode past the end", 24};
    }
    out.bytecode = p + offset;
    out.bytecode_size = static_cast<u32>(length);
    return {};
}

bool gs_stage_container_read(const void* data, u64 size, gs_shader_stage stage,
                             gs_stage_container& out, const char* name) {
    const refusal why = gs_stage_container_check(data, size, stage, out);
    if (why) {
        report_refusal(k_what, why, size, name, data);
        return false;
    }
    return true;
}

}  // namespace vmk
