#include "pc/display_manager.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/gs/render_core.h"
#include "platform/window/lasting.h"

namespace {

constexpr vmk::u32 k_min_width = 800;
constexpr vmk::u32 k_min_height = 600;
constexpr float k_min_rate = 29.9f;
constexpr float k_same_rate = 0.0001f;
constexpr float k_low_rate = 59.0f;
constexpr vmk::s64 k_as_large_as_possible = 2147483647;

// The fallback sizes after the desktop's own, and the four rates each gets.
constexpr DisplayPair k_fallback_sizes[] = {{800, 600},   {1280, 720},  {1440, 900},  {1600, 900},
                                            {1680, 1050}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
constexpr DisplayPair k_fallback_rates[] = {
    {60000, 1000}, {30000, 1000}, {50000, 1000}, {120000, 1000}};

// A desktop extent from a rectangle the system gave; a reversed one is empty.
vmk::u32 extent(vmk::s32 low, vmk::s32 high) {
    const vmk::s64 d = static_cast<vmk::s64>(high) - low;
    return d > 0 ? static_cast<vmk::u32>(d) : 0;
}

// Ascending by width, then height, then rate; stable.
void sort_by_size_and_rate(DisplayModeList& list) {
    const auto before = [](const DisplayModeDesc& a, const DisplayModeDesc& b) {
        if (a.width != b.width) {
            return a.width < b.width;
        }
        if (a.height != b.height) {
            return a.height < b.height;
        }
        return display_modes::RefreshRate(a) < display_modes::RefreshRate(b);
    };
    std::stable_sort(list.begin(), list.end(), before);
}

void remove_low_rates(DisplayModeList& list) {
    for (vmk::u32 i = 0; i < list.count();) {
        if (display_modes::RefreshRate(list[i]) < k_min_rate) {
            list.erase(i);
        } else {
            ++i;
        }
    }
}

// The key of a closest-mode search: size (0 = as large as possible) and target rate.
struct search_key {
    vmk::s64 width;
    vmk::s64 height;
    vmk::u32 numerator;
    vmk::u32 denominator;
};

search_key make_key(vmk::u32 width, vmk::u32 height, vmk::u32 numerator, vmk::u32 denominator) {
    return search_key{width == 0 ? k_as_large_as_possible : static_cast<vmk::s64>(width),
                      height == 0 ? k_as_large_as_possible : static_cast<vmk::s64>(height),
                      numerator, denominator};
}

// True when `a` ranks before `b` for `key`.
bool ranks_before(const DisplayModeDesc& a, const DisplayModeDesc& b, const search_key& key) {
    const float ra = display_modes::RefreshRate(a);
    const float rb = display_modes::RefreshRate(b);
    if (key.numerator == 0 || key.denominator == 0) {
        if (ra != rb) {
            return ra > rb;
        }
    } else {
        const float target =
            static_cast<float>(key.numerator) / static_cast<float>(key.denominator);
        const float da = std::fabs(ra - target);
        const float db = std::fabs(rb - target);
        if (da != db) {
            return da < db;
        }
    }
    const vmk::s64 wa = std::llabs(static_cast<vmk::s64>(a.width) - key.width);
    const vmk::s64 wb = std::llabs(static_cast<vmk::s64>(b.width) - key.width);
    if (wa != wb) {
        return wa < wb;
    }
    const vmk::s64 ha = std::llabs(static_cast<vmk::s64>(a.height) - key.height);
    const vmk::s64 hb = std::llabs(static_cast<vmk::s64>(b.height) - key.height);
    return ha < hb;
}

// The first entry after ordering by `key`; among entries that rank equal the
// later one in the list comes first.
const DisplayModeDesc& first_ranked(const DisplayModeList& list, const search_key& key) {
    const DisplayModeDesc* best = &list[0];
    for (vmk::u32 i = 1; i < list.count(); ++i) {
        if (!ranks_before(*best, list[i], key)) {
            best = &list[i];
        }
    }
    return *best;
}

bool same_description(const DisplayOutputDesc& a, const DisplayOutputDesc& b) {
    for (int i = 0; i < 32; ++i) {
        if (a.device_name[i] != b.device_name[i]) {
            return false;
        }
        if (a.device_name[i] == u'\0') {
            break;
        }
    }
    return a.attached == b.attached && a.desktop == b.desktop &&
           a.monitor_token == b.monitor_token && a.rotation == b.rotation;
}

bool same_name(const char16_t (&a)[32], const char16_t (&b)[32]) {
    for (int i = 0; i < 32; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
        if (a[i] == u'\0') {
            return true;
        }
    }
    return true;
}

bool contains(const DisplayArray<vmk::u32, 16>& list, vmk::u32 value) {
    for (const vmk::u32 v : list) {
        if (v == value) {
            return true;
        }
    }
    return false;
}

vmk::s32 clamp_index(vmk::s32 value, vmk::u32 count) {
    if (value < 0 || count == 0) {
        return 0;
    }
    return static_cast<vmk::u32>(value) >= count ? static_cast<vmk::s32>(count - 1) : value;
}

}  // namespace

namespace display_modes {

float RefreshRate(const DisplayModeDesc& mode) {
    if (mode.refresh_denominator == 0) {
        return 0.0f;
    }
    return static_cast<float>(mode.refresh_numerator) /
           static_cast<float>(mode.refresh_denominator);
}

void BuildModeList(const platform::display::mode* modes, vmk::u32 count, vmk::u32 adapter,
                   vmk::u32 output, DisplayModeList& out) {
    out.Reset();
    for (vmk::u32 i = 0; i < count; ++i) {
        const platform::display::mode& m = modes[i];
        if (m.width < k_min_width || m.height < k_min_height) {
            continue;
        }
        const DisplayModeDesc entry{
            m.width, m.height, m.refresh_numerator, m.refresh_denominator, k_window_mode_fullscreen,
            adapter, output};
        // A repeat of the entry kept before it (another pixel format, say).
        if (!out.empty()) {
            const DisplayModeDesc& previous = out.back();
            if (previous.width == entry.width && previous.height == entry.height &&
                std::fabs(RefreshRate(previous) - RefreshRate(entry)) < k_same_rate) {
                continue;
            }
        }
        out.push_back(entry);
    }
    sort_by_size_and_rate(out);
    remove_low_rates(out);
}

void BuildFallbackList(vmk::u32 desktop_width, vmk::u32 desktop_height, vmk::u32 adapter,
                       vmk::u32 output, DisplayModeList& out) {
    out.Reset();
    auto add_size = [&](vmk::u32 width, vmk::u32 height) {
        for (const DisplayPair& rate : k_fallback_rates) {
            out.push_back(DisplayModeDesc{width, height, rate.first, rate.second,
                                          k_window_mode_fullscreen, adapter, output});
        }
    };
    add_size(desktop_width, desktop_height);
    for (const DisplayPair& size : k_fallback_sizes) {
        add_size(size.first, size.second);
    }
    sort_by_size_and_rate(out);
    remove_low_rates(out);
}

void BuildWindowLists(const DisplayModeList& modes, vmk::u32 desktop_width, vmk::u32 desktop_height,
                      vmk::u32 adapter, vmk::u32 output, DisplayModeList& window_sizes,
                      DisplayModeList& desktop_modes) {
    window_sizes.Reset();
    desktop_modes.Reset();
    DisplayModeList fitting;
    for (const DisplayModeDesc& m : modes) {
        if (m.width <= desktop_width && m.height <= desktop_height) {
            DisplayModeDesc entry = m;
            entry.window_mode = k_window_mode_windowed;
            fitting.push_back(entry);
        }
    }
    std::stable_sort(fitting.begin(), fitting.end(),
                     [](const DisplayModeDesc& a, const DisplayModeDesc& b) {
                         return a.width != b.width ? a.width < b.width : a.height < b.height;
                     });
    for (const DisplayModeDesc& m : fitting) {
        if (window_sizes.empty() || window_sizes.back().width != m.width ||
            window_sizes.back().height != m.height) {
            window_sizes.push_back(m);
        }
    }
    const DisplayModeDesc* desktop = nullptr;
    for (const DisplayModeDesc& m : modes) {
        if (m.width == desktop_width && m.height == desktop_height) {
            desktop = &m;
        }
    }
    if (desktop != nullptr) {
        DisplayModeDesc entry = *desktop;
        entry.window_mode = k_window_mode_borderless;
        desktop_modes.push_back(entry);
    } else {
        const vmk::u32 a = modes.empty() ? adapter : modes[0].adapter;
        const vmk::u32 o = modes.empty() ? output : modes[0].output;
        desktop_modes.push_back(
            DisplayModeDesc{desktop_width, desktop_height, 0, 0, k_window_mode_borderless, a, o});
    }
}

DisplayModeDesc ClosestMode(const DisplayModeList& modes, const DisplayModeDesc& request) {
    if (modes.empty()) {
        return request;
    }
    const DisplayModeDesc first =
        first_ranked(modes, make_key(request.width, request.height, 60, 1));
    if (RefreshRate(first) >= k_low_rate) {
        return first;
    }
    // A request without a denominator never counts as a low rate.
    const bool request_low = request.refresh_denominator != 0 && RefreshRate(request) < k_low_rate;
    if (!request_low) {
        return request;
    }
    return first_ranked(modes, make_key(first.width, first.height, 30, 1));
}

}  // namespace display_modes

// Never destroyed: the process's exit runs after the engine's heaps, which
// hold the lists, are gone (the shell's exit teardown frees them before).
CDisplayManager& CDisplayManager::Instance() {
    static platform::lasting<CDisplayManager> instance;
    return instance.get();
}

CDisplayManager::CDisplayManager() = default;
CDisplayManager::~CDisplayManager() = default;

// ---------------------------------------------------------------------------
// Enumeration

vmk::u32 CDisplayManager::Enumerate(const DisplayWindowDesc* desc) {
    if (desc != nullptr) {
        window = desc->window;
        window_desc = *desc;
        has_window_desc = true;
    }
    return EnumerateAdapters(adapters, false);
}

vmk::u32 CDisplayManager::EnumerateInto(DisplayAdapterList& list) {
    return EnumerateAdapters(list, true);
}

vmk::u32 CDisplayManager::EnumerateAdapters(DisplayAdapterList& list, bool rescan) {
    platform::display::backend& system = platform::display::current();
    list.Reset();
    {
        DisplayAdapterInfo first;
        if (system.adapter(0, &first.description) != platform::display::status::ok) {
            return 1;
        }
        first.index = 0;
        list.push_back(static_cast<DisplayAdapterInfo&&>(first));
    }
    for (DisplayAdapterInfo& adapter : list) {
        // 1. The attached outputs.
        adapter.outputs.Reset();
        if (system.adapter(adapter.index, nullptr) == platform::display::status::ok) {
            for (vmk::u32 i = 0;; ++i) {
                DisplayOutputDesc desc;
                const platform::display::status st = system.output(adapter.index, i, &desc);
                if (st == platform::display::status::not_found) {
                    break;
                }
                if (st != platform::display::status::ok) {
                    return 1;
                }
                if (!desc.attached) {
                    continue;
                }
                if (rescan) {
                    // Only monitors the manager lists now; a new one waits for
                    // the next full enumeration, which skips it once.
                    bool known = false;
                    if (!adapters.empty()) {
                        for (const DisplayOutputInfo& o : adapters[0].outputs) {
                            known = known || o.monitor == desc.monitor_token;
                        }
                    }
                    if (!known) {
                        if (!contains(exclusions, i)) {
                            exclusions.push_back(i);
                        }
                        continue;
                    }
                } else if (contains(exclusions, i)) {
                    continue;
                }
                DisplayOutputInfo output;
                output.display_index = i;
                output.system_index = i;
                output.desktop = desc.desktop;
                for (int k = 0; k < 32; ++k) {
                    output.device_name[k] = k < 31 ? desc.device_name[k] : u'\0';
                }
                output.monitor = desc.monitor_token;
                output.description = desc;
                adapter.outputs.push_back(static_cast<DisplayOutputInfo&&>(output));
            }
        }
        if (!rescan) {
            exclusions.Clear();
        }

        // 2. List 0 from the system.
        bool query_failed = false;
        std::vector<platform::display::mode> system_modes;
        for (DisplayOutputInfo& output : adapter.outputs) {
            output.modes.Reset();
            if (system.output(adapter.index, output.system_index, nullptr) !=
                platform::display::status::ok) {
                return 1;
            }
            system_modes.clear();
            if (system.modes(adapter.index, output.system_index, &system_modes) !=
                platform::display::status::ok) {
                query_failed = true;
                continue;
            }
            display_modes::BuildModeList(system_modes.data(),
                                         static_cast<vmk::u32>(system_modes.size()), adapter.index,
                                         output.display_index, output.modes);
        }
        if (system.remote_session()) {
            fallback = 1;
        }

        // 3. The fixed list when the system's cannot be had or trusted.
        if (query_failed || fallback != 0) {
            fallback = 1;
            for (DisplayOutputInfo& output : adapter.outputs) {
                display_modes::BuildFallbackList(extent(output.desktop.left, output.desktop.right),
                                                 extent(output.desktop.top, output.desktop.bottom),
                                                 adapter.index, output.display_index, output.modes);
            }
        }

        // 4. Outputs without a usable mode are dropped.
        for (vmk::u32 i = 0; i < adapter.outputs.count();) {
            if (adapter.outputs[i].modes.empty()) {
                adapter.outputs.erase(i);
            } else {
                ++i;
            }
        }

        // 5. Window sizes and the desktop mode.
        for (DisplayOutputInfo& output : adapter.outputs) {
            display_modes::BuildWindowLists(
                output.modes, extent(output.desktop.left, output.desktop.right),
                extent(output.desktop.top, output.desktop.bottom), adapter.index,
                output.display_index, output.window_sizes, output.desktop_modes);
        }

        // 6. Display indices are positions.
        for (vmk::u32 i = 0; i < adapter.outputs.count(); ++i) {
            DisplayOutputInfo& output = adapter.outputs[i];
            output.display_index = i;
            for (vmk::u32 kind = 0; kind < 3; ++kind) {
                for (DisplayModeDesc& m : output.list(kind)) {
                    m.output = i;
                }
            }
        }
    }
    return list.empty() || list[0].outputs.empty() ? 1 : 0;
}

bool CDisplayManager::HasDisplayChanged() {
    if (change_settle_ms != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(change_settle_ms));
    }
    exclusions.Clear();
    DisplayAdapterList now;
    if (EnumerateInto(now) != 0) {
        return false;
    }
    if (adapters.empty() || now.empty()) {
        return true;
    }
    const DisplayOutputList& before = adapters[0].outputs;
    const DisplayOutputList& after = now[0].outputs;
    if (before.count() == 0 || before.count() != after.count()) {
        return true;
    }
    for (vmk::u32 i = 0; i < before.count(); ++i) {
        if (before[i].display_index != after[i].display_index ||
            !same_description(before[i].description, after[i].description)) {
            return true;
        }
    }
    return false;
}

vmk::u32 CDisplayManager::Reenumerate() {
    ReleaseAdapters();
    return Enumerate(has_window_desc ? &window_desc : nullptr);
}

void CDisplayManager::ReleaseAdapters() { adapters.Clear(); }

// ---------------------------------------------------------------------------
// Queries

const DisplayOutputInfo* CDisplayManager::FindOutput(vmk::u32 adapter, vmk::u32 output) const {
    if (adapter >= adapters.count() || output >= adapters[adapter].outputs.count()) {
        return nullptr;
    }
    return &adapters[adapter].outputs[output];
}

vmk::u32 CDisplayManager::GetAdapters(DisplayAdapterList& out) const {
    out.Clear();
    for (const DisplayAdapterInfo& a : adapters) {
        if (!a.outputs.empty()) {
            out.push_back(a);
        }
    }
    return out.empty() ? 1 : 0;
}

vmk::u32 CDisplayManager::GetAdapter(vmk::u32 adapter, DisplayAdapterInfo& out) const {
    if (adapter >= adapters.count()) {
        return 1;
    }
    out = adapters[adapter];
    return 0;
}

bool CDisplayManager::AdapterExists(vmk::u32 adapter) const { return adapter < adapters.count(); }

bool CDisplayManager::HasOutput(vmk::u32 adapter, vmk::u32 output) const {
    return FindOutput(adapter, output) != nullptr;
}

void CDisplayManager::GetOutput(DisplayOutputInfo& out, vmk::u32 adapter, vmk::u32 output) const {
    if (const DisplayOutputInfo* o = FindOutput(adapter, output); o != nullptr) {
        out = *o;
    } else {
        out = DisplayOutputInfo{};
    }
}

vmk::u32 CDisplayManager::CopyList(vmk::u32 adapter, vmk::u32 output, vmk::u32 kind,
                                   DisplayModeList& out) const {
    out.Clear();
    const DisplayOutputInfo* o = FindOutput(adapter, output);
    if (o == nullptr) {
        return 1;
    }
    out = o->list(kind);
    return 0;
}

vmk::u32 CDisplayManager::GetModeList(vmk::u32 adapter, vmk::u32 output,
                                      DisplayModeList& out) const {
    return CopyList(adapter, output, 0, out);
}

vmk::u32 CDisplayManager::GetWindowedModeList(vmk::u32 adapter, vmk::u32 output,
                                              DisplayModeList& out) const {
    return CopyList(adapter, output, 1, out);
}

vmk::u32 CDisplayManager::GetDesktopModeList(vmk::u32 adapter, vmk::u32 output,
                                             DisplayModeList& out) const {
    return CopyList(adapter, output, 2, out);
}

vmk::u32 CDisplayManager::GetDesktopMode(vmk::u32 output, DisplayModeDesc& out) const {
    const DisplayOutputInfo* o = FindOutput(0, output);
    if (o == nullptr || o->desktop_modes.empty()) {
        return 1;
    }
    out = o->desktop_modes[0];
    return 0;
}

vmk::u32 CDisplayManager::GetResolutions(vmk::u32 adapter, vmk::u32 output,
                                         DisplayPairList& out) const {
    const DisplayOutputInfo* o = FindOutput(adapter, output);
    if (o == nullptr) {
        return 1;
    }
    for (const DisplayModeDesc& m : o->modes) {
        const DisplayPair size{m.width, m.height};
        bool present = false;
        for (const DisplayPair& p : out) {
            present = present || p == size;
        }
        if (!present) {
            out.push_back(size);
        }
    }
    return 0;
}

vmk::u32 CDisplayManager::GetRefreshRates(vmk::u32 adapter, vmk::u32 output, vmk::u32 width,
                                          vmk::u32 height, DisplayPairList& out) const {
    out.Clear();
    const DisplayOutputInfo* o = FindOutput(adapter, output);
    if (o == nullptr) {
        return 1;
    }
    for (const DisplayModeDesc& m : o->modes) {
        if (m.width == width && m.height == height) {
            out.push_back(DisplayPair{m.refresh_numerator, m.refresh_denominator});
        }
    }
    if (out.empty() && !o->modes.empty()) {
        out.push_back(DisplayPair{o->modes[0].refresh_numerator, o->modes[0].refresh_denominator});
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Mode searches

vmk::u32 CDisplayManager::FindExactMode(vmk::u32 adapter, vmk::u32 output,
                                        const DisplayModeDesc& request,
                                        DisplayModeDesc& out) const {
    const DisplayOutputInfo* o = FindOutput(adapter, output);
    if (o == nullptr) {
        return 1;
    }
    for (const DisplayModeDesc& m : o->modes) {
        if (m.width == request.width && m.height == request.height &&
            m.refresh_numerator == request.refresh_numerator &&
            m.refresh_denominator == request.refresh_denominator && m.adapter == request.adapter &&
            m.output == request.output) {
            out = m;
            return 0;
        }
    }
    return 1;
}

vmk::u32 CDisplayManager::FindClosestMode(vmk::u32 adapter, vmk::u32 output,
                                          const DisplayModeDesc& request,
                                          DisplayModeDesc& out) const {
    DisplayModeList copy;
    const vmk::u32 result = GetModeList(adapter, output, copy);
    if (result != 0) {
        return result;
    }
    if (copy.empty()) {
        return 1;
    }
    out = display_modes::ClosestMode(copy, request);
    return 0;
}

vmk::u32 CDisplayManager::FindLargestMode(vmk::u32 output, DisplayModeDesc& out) const {
    const DisplayOutputInfo* o = FindOutput(0, output);
    if (o == nullptr || o->modes.empty()) {
        return 1;
    }
    const DisplayModeDesc request = o->modes.back();
    return FindClosestMode(0, output, request, out);
}

vmk::u32 CDisplayManager::FindExactOrClosestMode(vmk::u32 adapter, vmk::u32 output,
                                                 const DisplayModeDesc& request,
                                                 DisplayModeDesc& out) const {
    if (FindExactMode(adapter, output, request, out) == 0) {
        return 0;
    }
    return FindClosestMode(adapter, output, request, out);
}

vmk::u32 CDisplayManager::GetSwapChainOutput(vmk::u32* out_display_index) const {
    if (swap_chain.containing_output == nullptr || out_display_index == nullptr) {
        return 1;
    }
    char16_t name[32] = {};
    if (!swap_chain.containing_output(name)) {
        return 1;
    }
    name[31] = u'\0';
    for (const DisplayAdapterInfo& a : adapters) {
        for (const DisplayOutputInfo& o : a.outputs) {
            if (same_name(o.device_name, name)) {
                *out_display_index = o.display_index;
                return 0;
            }
        }
    }
    return 1;
}

vmk::u32 CDisplayManager::SetCurrentOutput(vmk::u32 adapter, vmk::u32 output) {
    if (!HasOutput(adapter, output)) {
        return 1;
    }
    current_adapter = adapter;
    current_output = output;
    return 0;
}

// ---------------------------------------------------------------------------
// Window placement

void CDisplayManager::GetCentredWindowPos(vmk::u32 output, vmk::u32 width, vmk::u32 height,
                                          vmk::s32* x, vmk::s32* y) const {
    vmk::s32 cx = 0;
    vmk::s32 cy = 0;
    if (const DisplayOutputInfo* o = FindOutput(0, output); o != nullptr) {
        platform::window::rect frame;
        platform::window::frame_extents(window, &frame);
        const vmk::u32 outer_width = width + static_cast<vmk::u32>(frame.left + frame.right);
        const vmk::u32 outer_height = height + static_cast<vmk::u32>(frame.top + frame.bottom);
        const vmk::u32 span_x = static_cast<vmk::u32>(o->desktop.right - o->desktop.left);
        const vmk::u32 span_y = static_cast<vmk::u32>(o->desktop.bottom - o->desktop.top);
        cx = o->desktop.left + static_cast<vmk::s32>(span_x >> 1) -
             static_cast<vmk::s32>(outer_width >> 1);
        cy = o->desktop.top + static_cast<vmk::s32>(span_y >> 1) -
             static_cast<vmk::s32>(outer_height >> 1);
    }
    if (x != nullptr) {
        *x = cx;
    }
    if (y != nullptr) {
        *y = cy;
    }
}

void CDisplayManager::PlaceWindow(platform::window::handle w, vmk::s32 x, vmk::s32 y,
                                  vmk::u32 width, vmk::u32 height) const {
    // (x, y) is the frame's corner; the window layer places the client area.
    platform::window::rect frame;
    platform::window::frame_extents(w, &frame);
    const vmk::s32 cw = width > 0x7fffffffu ? 0x7fffffff : static_cast<vmk::s32>(width);
    const vmk::s32 ch = height > 0x7fffffffu ? 0x7fffffff : static_cast<vmk::s32>(height);
    platform::window::place(w, x + frame.left, y + frame.top, cw, ch, true);
}

vmk::u32 CDisplayManager::ApplyRequestedMode() {
    if (adapters.empty()) {
        return 1;
    }
    const vmk::u32 a = static_cast<vmk::u32>(clamp_index(request.adapter, adapters.count()));
    const vmk::u32 outputs = adapters[a].outputs.count();
    if (outputs == 0) {
        return 1;
    }
    const vmk::u32 o = static_cast<vmk::u32>(clamp_index(request.output, outputs));
    const vmk::s32 mode = std::clamp(request.window_mode, 0, 2);
    const DisplayOutputInfo output = adapters[a].outputs[o];
    const vmk::s32 W = static_cast<vmk::s32>(extent(output.desktop.left, output.desktop.right));
    const vmk::s32 H = static_cast<vmk::s32>(extent(output.desktop.top, output.desktop.bottom));
    const vmk::s32 window_width =
        std::min(std::max(request.window_width, static_cast<vmk::s32>(k_min_width)), W);
    const vmk::s32 window_height =
        std::min(std::max(request.window_height, static_cast<vmk::s32>(k_min_height)), H);
    const vmk::u32 numerator = static_cast<vmk::u32>(request.refresh_numerator);
    const vmk::u32 denominator = static_cast<vmk::u32>(request.refresh_denominator);

    if (mode == 1) {
        DisplayModeList sizes;
        if (GetWindowedModeList(a, o, sizes) != 0 || sizes.empty()) {
            return 1;
        }
        const DisplayModeDesc& largest = sizes.back();
        current_adapter = a;
        current_output = o;
        applied = DisplayModeDesc{static_cast<vmk::u32>(window_width),
                                  static_cast<vmk::u32>(window_height),
                                  numerator,
                                  denominator,
                                  largest.window_mode,
                                  largest.adapter,
                                  largest.output};
        vmk::s32 x = 0;
        vmk::s32 y = 0;
        GetCentredWindowPos(o, static_cast<vmk::u32>(window_width),
                            static_cast<vmk::u32>(window_height), &x, &y);
        PlaceWindow(window, x, y, static_cast<vmk::u32>(window_width),
                    static_cast<vmk::u32>(window_height));
    } else {
        // Full screen applies the closest mode it finds; borderless takes the
        // desktop mode. Both cover the output's desktop with a popup window.
        DisplayModeDesc found;
        if (mode == 0) {
            const DisplayModeDesc sought{static_cast<vmk::u32>(request.fullscreen_width),
                                         static_cast<vmk::u32>(request.fullscreen_height),
                                         numerator,
                                         denominator,
                                         k_window_mode_fullscreen,
                                         static_cast<vmk::u32>(request.adapter),
                                         static_cast<vmk::u32>(request.output)};
            if (FindExactOrClosestMode(a, o, sought, found) != 0) {
                return 1;
            }
        }
        DisplayModeList desktop;
        if (GetDesktopModeList(a, o, desktop) != 0 || desktop.empty()) {
            return 1;
        }
        platform::window::set_style(window, platform::window::frame_style::popup);
        current_adapter = a;
        current_output = o;
        if (mode == 0) {
            applied = found;
        } else {
            applied = desktop[0];
            applied.refresh_numerator = numerator;
            applied.refresh_denominator = denominator;
        }
        PlaceWindow(window, output.desktop.left, output.desktop.top, desktop[0].width,
                    desktop[0].height);
    }
    placed = 1;
    return 0;
}

vmk::u32 CDisplayManager::SwitchMode(const DisplayModeDesc& mode, bool use_settings_position) {
    const DisplayOutputInfo* output = FindOutput(mode.adapter, mode.output);
    if (output == nullptr || mode.window_mode > k_window_mode_borderless) {
        return 1;
    }
    SetSwitching(true);
    platform::window::release_pointer();
    DisplayModeDesc target = mode;
    if (mode.window_mode == k_window_mode_windowed) {
        platform::window::set_style(window, platform::window::frame_style::overlapped);
        vmk::s32 x = 0;
        vmk::s32 y = 0;
        if (use_settings_position && (saved_window_x != 0 || saved_window_y != 0)) {
            x = output->desktop.left + saved_window_x;
            y = output->desktop.top + saved_window_y;
        } else {
            GetCentredWindowPos(mode.output, mode.width, mode.height, &x, &y);
        }
        PlaceWindow(window, x, y, mode.width, mode.height);
    } else {
        // Borderless takes the desktop size; full screen covers the monitor
        // until the swap chain takes it over.
        const DisplayModeDesc& desktop = output->desktop_modes[0];
        if (mode.window_mode == k_window_mode_borderless) {
            target.width = desktop.width;
            target.height = desktop.height;
        }
        platform::window::set_style(window, platform::window::frame_style::popup);
        PlaceWindow(window, output->desktop.left, output->desktop.top, desktop.width,
                    desktop.height);
    }
    const vmk::u32 result = swap_chain.apply_mode != nullptr ? swap_chain.apply_mode(target) : 0;
    if (result == 0) {
        applied = target;
        current_adapter = mode.adapter;
        current_output = mode.output;
    }
    platform::window::activate(window);
    SetSwitching(false);
    return result;
}

void CDisplayManager::SetSwitching(bool on) {
    switching.exchange(on ? 1 : 0, std::memory_order_acq_rel);
    vmk::gs_set_mode_change(on);
}

float CDisplayManager::GetMonitorRefreshRate() const {
    platform::display::backend& system = platform::display::current();
    auto rate_of = [&](platform::display::monitor m, bool* read) {
        platform::display::current_settings settings;
        *read = system.settings_of(m, &settings);
        if (!*read) {
            return 0.0f;
        }
        const float hz = static_cast<float>(settings.frequency);
        return settings.interlaced ? hz * 2.0f : hz;
    };
    bool window_read = false;
    const float window_rate = rate_of(system.monitor_of_window(window), &window_read);
    bool primary_read = false;
    const float primary_rate = rate_of(system.primary_monitor(), &primary_read);
    if (!primary_read) {
        return window_rate;
    }
    return std::min(window_rate, primary_rate);
}
