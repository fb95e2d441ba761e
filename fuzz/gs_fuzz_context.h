// The graphics-system context the shader fuzz targets run over: one context
// with slot tables of the given capacities over a recording device, made
// current and kept for the whole run. Refused inputs are the common case in
// a fuzz run, so the debug output is dropped: their lines would only slow the
// run down. Call once, from LLVMFuzzerInitialize, after the engine started.
#pragma once

#include "engine/gs/gs_system.h"
#include "engine/tvmx/device.h"
#include "fuzz/fuzz_check.h"
#include "platform/debug_output/debug_output.h"
#include "platform/gpu/recording.h"

namespace fuzz {

inline vmk::cgs_system* start_gs_context(const vmk::u32 (&capacities)[vmk::k_gs_slot_table_count],
                                         ::tvmx::cdevice& device) {
    auto* system = new vmk::cgs_system;
    check(vmk::gs_slot_tables_create(*system, capacities));
    platform::gpu::set_backend(platform::gpu::backend_kind::recording);
    ::tvmx_device_params params;
    params.buffer_count = 2;
    check(::tvmx_create_device(&device, &params, nullptr) == platform::gpu::S_OK);
    vmk::gs_device_calls calls;
    calls.d3d_device = []() -> platform::gpu::ID3D11Device* { return ::tvmx::g_device; };
    vmk::gs_install_device_calls(calls);
    vmk::g_cgs_system.store(system);
    platform::debug_output::set_sink([](const char*, void*) {}, nullptr);
    return system;
}

}  // namespace fuzz
