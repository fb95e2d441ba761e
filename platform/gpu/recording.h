// What the recording backend shows to tests: the call trace of each context,
// its warnings, and the scripting of queries and device loss.
//
// Trace: one entry {op, args} per call, in call order, per context. Objects
// appear as their interface pointer's value (`arg(p)`), everything else as
// its number. A command list executed on the immediate context appears there
// call by call, in order, between "ExecuteCommandList" and
// "ExecuteCommandList end". A draw or dispatch whose checks fail (input layout
// against the vertex shader, stages, buffers, targets of one size and sample
// count) and any other call refused as a whole is a warning entry instead
// (op "warning", the reason in `note`). The null backend keeps no trace but
// counts warnings the same.
//
// Calls here are for the thread that owns the context.
#pragma once

#include <string>
#include <vector>

#include "platform/gpu/gpu.h"

namespace platform::gpu::recording {

struct trace_entry {
    const char* op = "";
    UINT arg_count = 0;
    UINT64 args[6] = {};
    std::string note;  // warnings: the reason

    bool warning() const;
};

template <class T>
UINT64 arg(T* object) {
    return static_cast<UINT64>(reinterpret_cast<std::uintptr_t>(object));
}

// The trace of a context (empty on the null backend).
const std::vector<trace_entry>& trace(ID3D11DeviceContext* context);
void clear_trace(ID3D11DeviceContext* context);
// The reasons of the warnings since the last clear, and their count (the
// count is kept on the null backend too).
std::vector<std::string> warnings(ID3D11DeviceContext* context);
UINT64 warning_count(ID3D11DeviceContext* context);
// The recorded calls of a command list.
SIZE_T command_count(ID3D11CommandList* list);

// Queries answer S_FALSE `polls_before_data` times after End, then their
// data: occlusion queries the vertices (times instances) drawn between Begin
// and End, timestamps a tick that rises by `timestamp_step` per End,
// disjoint queries `frequency` and `disjoint`.
struct query_script {
    UINT polls_before_data = 0;
    UINT64 timestamp_step = 1000;
    UINT64 frequency = 1000000000;
    bool disjoint = false;
};
void script_queries(ID3D11Device* device, const query_script& script);
// From now on the device is removed: GetDeviceRemovedReason, GetData and
// Present answer `reason` (DXGI_ERROR_DEVICE_REMOVED or the like).
void remove_device(ID3D11Device* device, HRESULT reason);

}  // namespace platform::gpu::recording
