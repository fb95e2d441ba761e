// The display manager: the outputs (monitors) of the first graphics adapter,
// three display-mode lists per output (the full-screen modes, the window sizes
// that fit the desktop, the desktop mode), the queries of the options screens
// and the graphics settings, the best-mode search, the placement of the main
// window for full screen, windowed or borderless mode, the display-change
// test, the monitor refresh rate, and a few per-process display and frame
// flags that the window procedure, the frame begin and the graphics system
// keep here.
//
// Every operation runs on the main thread and returns 0 for success and 1 for
// failure unless it says otherwise. A pair (adapter a, display index o) is
// valid when HasOutput(a, o) holds. Lists handed out are deep copies the
// caller owns.
//
// Mode searches, as the graphics settings and the device use them:
//   FindExactMode   a mode equal to the request (size, rate, adapter, output);
//   FindClosestMode the best mode by rate nearness to 60 Hz, then size (the
//                   looser search; FindClosestModeLoose is the same call).
// Look for the exact mode first and for the closest one when it is missing.
//
// The outputs come from the display layer (platform/display); the window from
// the window layer (platform/window).
#pragma once

#include <atomic>
#include <cstdint>

#include "engine/core/types.h"
#include "platform/display/display.h"
#include "platform/window/window.h"

// One display mode, and in a request the configuration asked for (28 bytes).
struct DisplayModeDesc {
    vmk::u32 width = 0;
    vmk::u32 height = 0;
    vmk::u32 refresh_numerator = 0;    // rate = numerator / denominator hertz;
    vmk::u32 refresh_denominator = 0;  // 0 / 0: no rate (a synthesized desktop mode)
    vmk::u32 window_mode = 0;          // kind: 0 full screen, 1 window size, 2 desktop mode
    vmk::u32 adapter = 0;              // adapter index
    vmk::u32 output = 0;               // display index of the output
    friend bool operator==(const DisplayModeDesc&, const DisplayModeDesc&) = default;
};
static_assert(sizeof(DisplayModeDesc) == 28);
using DisplayMode = DisplayModeDesc;

inline constexpr vmk::u32 k_window_mode_fullscreen = 0;
inline constexpr vmk::u32 k_window_mode_windowed = 1;
inline constexpr vmk::u32 k_window_mode_borderless = 2;

// A growable array {pointer, capacity, count}. When full it grows to
// capacity + (capacity + 1) / 2 (at least 1), rounded up to a multiple of
// `Round`. A copy allocates exactly the source's capacity and copies the used
// entries; Clear frees the array.
template <class T, vmk::u32 Round>
class DisplayArray {
public:
    DisplayArray() = default;
    DisplayArray(const DisplayArray& other) { CopyFrom(other); }
    DisplayArray(DisplayArray&& other) noexcept { Take(other); }
    DisplayArray& operator=(const DisplayArray& other) {
        if (this != &other) {
            Clear();
            CopyFrom(other);
        }
        return *this;
    }
    DisplayArray& operator=(DisplayArray&& other) noexcept {
        if (this != &other) {
            Clear();
            Take(other);
        }
        return *this;
    }
    ~DisplayArray() { Clear(); }

    vmk::u32 count() const { return count_; }
    vmk::u32 capacity() const { return capacity_; }
    bool empty() const { return count_ == 0; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](vmk::u32 i) { return data_[i]; }
    const T& operator[](vmk::u32 i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + count_; }
    const T* begin() const { return data_; }
    const T* end() const { return data_ + count_; }
    T& back() { return data_[count_ - 1]; }
    const T& back() const { return data_[count_ - 1]; }

    // Grows to `n` entries of room when `n` exceeds the capacity.
    void reserve(vmk::u32 n) {
        if (n <= capacity_) {
            return;
        }
        T* grown = new T[n];
        for (vmk::u32 i = 0; i < count_; ++i) {
            grown[i] = static_cast<T&&>(data_[i]);
        }
        delete[] data_;
        data_ = grown;
        capacity_ = n;
    }
    void push_back(const T& value) {
        if (count_ == capacity_) {
            // `value` may be one of our own entries: copy it before growing.
            T copy = value;
            reserve(NextCapacity(capacity_));
            data_[count_++] = static_cast<T&&>(copy);
            return;
        }
        data_[count_++] = value;
    }
    void push_back(T&& value) {
        if (count_ == capacity_) {
            // `value` may be one of our own entries: take it before growing.
            T taken = static_cast<T&&>(value);
            reserve(NextCapacity(capacity_));
            data_[count_++] = static_cast<T&&>(taken);
            return;
        }
        data_[count_++] = static_cast<T&&>(value);
    }
    // Removes entry `i`, keeping the order.
    void erase(vmk::u32 i) {
        for (vmk::u32 j = i + 1; j < count_; ++j) {
            data_[j - 1] = static_cast<T&&>(data_[j]);
        }
        --count_;
        data_[count_] = T{};
    }
    // Keeps the storage, drops the entries.
    void Reset() {
        for (vmk::u32 i = 0; i < count_; ++i) {
            data_[i] = T{};
        }
        count_ = 0;
    }
    // Frees the storage.
    void Clear() {
        delete[] data_;
        data_ = nullptr;
        capacity_ = 0;
        count_ = 0;
    }
    void clear() { Clear(); }

    static vmk::u32 NextCapacity(vmk::u32 capacity) {
        vmk::u32 grown = capacity + (capacity + 1) / 2;
        if (grown < 1) {
            grown = 1;
        }
        return (grown + Round - 1) / Round * Round;
    }

private:
    void CopyFrom(const DisplayArray& other) {
        if (other.capacity_ != 0) {
            data_ = new T[other.capacity_];
            capacity_ = other.capacity_;
            for (vmk::u32 i = 0; i < other.count_; ++i) {
                data_[i] = other.data_[i];
            }
            count_ = other.count_;
        }
    }
    void Take(DisplayArray& other) {
        data_ = other.data_;
        capacity_ = other.capacity_;
        count_ = other.count_;
        other.data_ = nullptr;
        other.capacity_ = 0;
        other.count_ = 0;
    }

    T* data_ = nullptr;
    vmk::u32 capacity_ = 0;
    vmk::u32 count_ = 0;
};

using DisplayModeList = DisplayArray<DisplayModeDesc, 2>;

// A (width, height) or (numerator, denominator) pair.
struct DisplayPair {
    vmk::u32 first = 0;
    vmk::u32 second = 0;
    friend bool operator==(const DisplayPair&, const DisplayPair&) = default;
};
using DisplayPairList = DisplayArray<DisplayPair, 8>;

using DisplayRect = platform::display::rect;
using DisplayOutputDesc = platform::display::output_desc;
using DisplayAdapterDesc = platform::display::adapter_desc;

// One attached output.
struct DisplayOutputInfo {
    DisplayModeList modes;          // list 0: full-screen modes, ascending size, then rate
    DisplayModeList window_sizes;   // list 1: window sizes that fit the desktop, smallest first
    DisplayModeList desktop_modes;  // list 2: the desktop mode (one entry)
    vmk::u32 display_index = 0;     // position in the adapter's output list
    vmk::u32 system_index = 0;      // the index the adapter enumerates it under
    DisplayRect desktop;            // desktop coordinates
    char16_t device_name[32] = {};
    platform::display::monitor monitor = platform::display::k_no_monitor;
    DisplayOutputDesc description;  // the full description, for comparisons

    // List 0, 1 or 2.
    DisplayModeList& list(vmk::u32 kind) {
        return kind == 0 ? modes : kind == 1 ? window_sizes : desktop_modes;
    }
    const DisplayModeList& list(vmk::u32 kind) const {
        return kind == 0 ? modes : kind == 1 ? window_sizes : desktop_modes;
    }
    vmk::s32 DesktopWidth() const { return desktop.right - desktop.left; }
    vmk::s32 DesktopHeight() const { return desktop.bottom - desktop.top; }
};
using DisplayOutput = DisplayOutputInfo;
using DisplayOutputList = DisplayArray<DisplayOutputInfo, 2>;

struct DisplayAdapterInfo {
    DisplayAdapterDesc description;
    DisplayOutputList outputs;
    vmk::u32 index = 0;  // the index the adapter was enumerated under
};
using DisplayAdapter = DisplayAdapterInfo;
using DisplayAdapterList = DisplayArray<DisplayAdapterInfo, 2>;

// The requested configuration, filled by the device bring-up from the
// graphics settings.
struct DisplayRequest {
    vmk::s32 lead[4] = {};  // not read by the display manager
    vmk::s32 adapter = 0;
    vmk::s32 output = 0;             // display index
    vmk::s32 fullscreen_width = 0;   // resolution_x
    vmk::s32 fullscreen_height = 0;  // resolution_y
    vmk::s32 window_mode = 0;        // 0 full screen, 1 windowed, 2 borderless
    vmk::s32 refresh_numerator = 0;
    vmk::s32 refresh_denominator = 0;
    vmk::s32 window_left = 0;  // not read by the display manager
    vmk::s32 window_top = 0;   // not read by the display manager
    vmk::s32 window_width = 0;
    vmk::s32 window_height = 0;
};

// The 32-byte record the graphics system created its device window with; the
// third field is the window.
struct DisplayWindowDesc {
    vmk::u64 word0 = 0;
    vmk::u64 word1 = 0;
    platform::window::handle window = platform::window::k_no_window;
    vmk::u64 word3 = 0;
};
static_assert(sizeof(DisplayWindowDesc) == 32);

// What the display manager asks of the graphics system's swap chain. The
// graphics system installs it; until then there is no swap chain.
struct DisplaySwapChainHooks {
    // The device name of the output holding the swap chain; false when there
    // is no swap chain or the question fails.
    bool (*containing_output)(char16_t (&device_name)[32]) = nullptr;
    // Resizes the swap chain and enters or leaves exclusive full screen for
    // `mode` once the window is placed; 0 on success.
    vmk::u32 (*apply_mode)(const DisplayModeDesc& mode) = nullptr;
};

class CDisplayManager {
public:
    static CDisplayManager& Instance();

    CDisplayManager();
    CDisplayManager(const CDisplayManager&) = delete;
    CDisplayManager& operator=(const CDisplayManager&) = delete;
    ~CDisplayManager();

    // Enumeration.
    vmk::u32 Enumerate(const DisplayWindowDesc* window_desc);
    vmk::u32 EnumerateInto(DisplayAdapterList& list);
    bool HasDisplayChanged();
    vmk::u32 Reenumerate();
    void ReleaseAdapters();

    // Queries.
    vmk::u32 GetAdapters(DisplayAdapterList& out) const;
    vmk::u32 GetAdapter(vmk::u32 adapter, DisplayAdapterInfo& out) const;
    bool AdapterExists(vmk::u32 adapter) const;
    bool HasOutput(vmk::u32 adapter, vmk::u32 output) const;
    void GetOutput(DisplayOutputInfo& out, vmk::u32 adapter, vmk::u32 output) const;
    vmk::u32 GetModeList(vmk::u32 adapter, vmk::u32 output, DisplayModeList& out) const;
    vmk::u32 GetWindowedModeList(vmk::u32 adapter, vmk::u32 output, DisplayModeList& out) const;
    vmk::u32 GetDesktopModeList(vmk::u32 adapter, vmk::u32 output, DisplayModeList& out) const;
    vmk::u32 GetResolutions(vmk::u32 adapter, vmk::u32 output, DisplayPairList& out) const;
    vmk::u32 GetRefreshRates(vmk::u32 adapter, vmk::u32 output, vmk::u32 width, vmk::u32 height,
                             DisplayPairList& out) const;

    // Mode searches.
    vmk::u32 FindExactMode(vmk::u32 adapter, vmk::u32 output, const DisplayModeDesc& request,
                           DisplayModeDesc& out) const;
    vmk::u32 FindClosestMode(vmk::u32 adapter, vmk::u32 output, const DisplayModeDesc& request,
                             DisplayModeDesc& out) const;
    vmk::u32 FindLargestMode(vmk::u32 output, DisplayModeDesc& out) const;
    // FindExactMode, then FindClosestMode when nothing equal is listed.
    vmk::u32 FindExactOrClosestMode(vmk::u32 adapter, vmk::u32 output,
                                    const DisplayModeDesc& request, DisplayModeDesc& out) const;

    // The output holding the swap chain (its display index).
    vmk::u32 GetSwapChainOutput(vmk::u32* out_display_index) const;
    void GetCentredWindowPos(vmk::u32 output, vmk::u32 width, vmk::u32 height, vmk::s32* x,
                             vmk::s32* y) const;
    vmk::u32 SetCurrentOutput(vmk::u32 adapter, vmk::u32 output);

    // Window placement.
    vmk::u32 ApplyRequestedMode();
    void PlaceWindow(platform::window::handle window, vmk::s32 x, vmk::s32 y, vmk::u32 width,
                     vmk::u32 height) const;
    // The run-time switch of the window to `mode` (0 full screen over the
    // output, 1 windowed, 2 borderless): restyles and places the window, lets
    // the swap chain follow when one exists, and stores the applied mode.
    // Windowed placement uses the saved window position when
    // `use_settings_position` is set and that position is not (0, 0), else
    // centres the window. Sets the switching word for its duration.
    vmk::u32 SwitchMode(const DisplayModeDesc& mode, bool use_settings_position);

    float GetMonitorRefreshRate() const;

    // Flags.
    void SetHalfRate(bool on) { half_rate.exchange(on ? 1 : 0); }
    bool IsHalfRate() const { return half_rate.load(std::memory_order_relaxed) != 0; }
    void SetFrameFlag(bool on) { frame_flag.exchange(on ? 1 : 0); }
    bool GetFrameFlag() const { return frame_flag.load(std::memory_order_relaxed) != 0; }
    void SetDynamicResolution(bool on) { dynamic_resolution = on ? 1 : 0; }
    bool IsDynamicResolution() const { return dynamic_resolution != 0; }
    bool IsSwitching() const { return switching.load(std::memory_order_acquire) != 0; }
    // The busy flag of a mode change; while it is set the render core's
    // hand-offs leave the resize worker asleep.
    void SetSwitching(bool on);

    // The same operations under the names other callers use.
    vmk::u32 GetAdapterInfo(vmk::u32 adapter, DisplayAdapterInfo& out) const {
        return GetAdapter(adapter, out);
    }
    void GetOutputInfo(DisplayOutputInfo& out, vmk::u32 adapter, vmk::u32 output) const {
        GetOutput(out, adapter, output);
    }
    void GetOutputRecord(DisplayOutputInfo& out, vmk::u32 adapter, vmk::u32 output) const {
        GetOutput(out, adapter, output);
    }
    void GetWindowPosition(vmk::u32 output, vmk::u32 width, vmk::u32 height, vmk::s32* x,
                           vmk::s32* y) const {
        GetCentredWindowPos(output, width, height, x, y);
    }
    void GetWindowedPosition(vmk::u32 output, vmk::u32 width, vmk::u32 height, vmk::s32* x,
                             vmk::s32* y) const {
        GetCentredWindowPos(output, width, height, x, y);
    }
    vmk::u32 GetNativeModes(vmk::u32 adapter, vmk::u32 output, DisplayModeList& out) const {
        return GetDesktopModeList(adapter, output, out);
    }
    vmk::u32 GetFullscreenResolutions(vmk::u32 adapter, vmk::u32 output,
                                      DisplayPairList& out) const {
        return GetResolutions(adapter, output, out);
    }
    // The desktop mode of output `output` of adapter 0; 1 when there is none.
    vmk::u32 GetDesktopMode(vmk::u32 output, DisplayModeDesc& out) const;
    vmk::u32 FindMode(vmk::u32 adapter, vmk::u32 output, const DisplayModeDesc& request,
                      DisplayModeDesc& out) const {
        return FindExactMode(adapter, output, request, out);
    }
    vmk::u32 FindClosestModeLoose(vmk::u32 adapter, vmk::u32 output, const DisplayModeDesc& request,
                                  DisplayModeDesc& out) const {
        return FindClosestMode(adapter, output, request, out);
    }
    vmk::u32 SelectOutput(vmk::u32 adapter, vmk::u32 output) {
        return SetCurrentOutput(adapter, output);
    }
    vmk::u32 GetCurrentOutput(vmk::u32* out) const {
        if (out == nullptr) {
            return 1;
        }
        *out = current_output;
        return 0;
    }
    vmk::u32 InitWindowMode() { return ApplyRequestedMode(); }

    // Tests and the graphics system: how long HasDisplayChanged lets the
    // system settle before it rescans (milliseconds).
    vmk::u32 change_settle_ms = 500;
    // The swap chain's side of a mode switch; installed by the graphics system.
    DisplaySwapChainHooks swap_chain;

    // State kept for other parts of the program.
    vmk::u8 minimise_on_refocus = 0;  // written by the window procedure
    vmk::u8 focus = 0;                // 1 while the main window has the keyboard focus
    vmk::u8 frame_requests[2] = {};   // request bytes consumed by the frame begin
    vmk::u8 starts_at_one = 1;
    float frame_time = 0.0166666f;  // seconds; rewritten by the frame begin
    vmk::u8 placed = 0;             // set when ApplyRequestedMode placed the window
    std::atomic<vmk::u8> half_rate{0};
    std::atomic<vmk::u8> frame_flag{0};
    vmk::u8 display_changed = 0;  // set by the window procedure after a display change
    vmk::u8 dynamic_resolution = 0;
    vmk::u8 exclusive_fullscreen = 0;  // the settings' window mode is 0
    vmk::u8 borderless_default = 0;
    vmk::s32 frame_rate_mode = 1;  // the fps_mode setting
    vmk::s32 saved_window_x = 0;   // window_left / window_top; (0, 0) = none
    vmk::s32 saved_window_y = 0;
    vmk::s32 render_scale = 100;   // the render_scale setting
    vmk::s32 fullscreen_mode = 0;  // the fullscreen_mode setting (0 exclusive, 1 borderless)
    vmk::s32 dynamic_render_scale = 100;
    vmk::s32 requested_width = 0;  // the settings' resolution_x / resolution_y
    vmk::s32 requested_height = 0;

    DisplayArray<vmk::u32, 16> exclusions;  // system output indices the next enumeration skips
    DisplayAdapterList adapters;
    DisplayModeDesc applied;  // the configuration in force (kind = window mode)
    vmk::u32 current_adapter = 0;
    vmk::u32 current_output = 0;
    platform::window::handle window = platform::window::k_no_window;
    DisplayRequest request;
    vmk::u32 fallback = 0;               // the fixed fallback mode list was used
    std::atomic<vmk::u32> switching{0};  // 1 while a mode switch runs
    DisplayWindowDesc window_desc;
    bool has_window_desc = false;

private:
    vmk::u32 EnumerateAdapters(DisplayAdapterList& list, bool rescan);
    const DisplayOutputInfo* FindOutput(vmk::u32 adapter, vmk::u32 output) const;
    vmk::u32 CopyList(vmk::u32 adapter, vmk::u32 output, vmk::u32 kind, DisplayModeList& out) const;
};

// Pure parts of the display manager, exposed for tests and for the graphics
// system.
namespace display_modes {

// The refresh rate in hertz (single precision); 0 for a zero denominator.
float RefreshRate(const DisplayModeDesc& mode);

// List 0 from a system mode list: sizes of at least 800 x 600 kept, repeats
// of the entry kept before (same size, rate within 0.0001 Hz) removed, a
// stable sort by width, height and rate, then rates below 29.9 Hz removed.
void BuildModeList(const platform::display::mode* modes, vmk::u32 count, vmk::u32 adapter,
                   vmk::u32 output, DisplayModeList& out);
// The fixed fallback list 0 for a desktop of width x height: 9 sizes x 4 rates.
void BuildFallbackList(vmk::u32 desktop_width, vmk::u32 desktop_height, vmk::u32 adapter,
                       vmk::u32 output, DisplayModeList& out);
// Lists 1 and 2 from list 0 for a desktop of width x height.
void BuildWindowLists(const DisplayModeList& modes, vmk::u32 desktop_width, vmk::u32 desktop_height,
                      vmk::u32 adapter, vmk::u32 output, DisplayModeList& window_sizes,
                      DisplayModeList& desktop_modes);
// The closest-mode ranking applied to `modes` (which must not be empty).
DisplayModeDesc ClosestMode(const DisplayModeList& modes, const DisplayModeDesc& request);

}  // namespace display_modes
