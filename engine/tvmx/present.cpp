// Present and frame pacing: the half-rate decision, the sync interval, the
// back-buffer index, the frame-rate cap and the GPU time of each frame in
// frame-rate mode 2 (a ring of three timestamp slots).
#include <thread>

#include "engine/tvmx/device.h"
#include "engine/tvmx/display_service.h"
#include "platform/clock/clock.h"

using namespace platform::gpu;
using namespace tvmx;

namespace {

constexpr float k_full_rate_refresh = 59.0f;
constexpr float k_interval_refresh = 29.0f;
constexpr double k_sleep_margin = 0.002;
constexpr std::uint32_t k_max_sync_interval = 4;

// Reads one query's data; only "not yet" (S_FALSE) is waited on: any other
// answer ends the read with that answer.
HRESULT read_query(ID3D11DeviceContext* c, ID3D11Query* q, void* data, UINT size) {
    for (;;) {
        const HRESULT hr = c->GetData(q, data, size, 0);
        if (hr != S_FALSE) {
            return hr;
        }
        std::this_thread::yield();
    }
}

double seconds_between(std::uint64_t from, std::uint64_t to, std::uint64_t frequency) {
    return static_cast<double>(to - from) / static_cast<double>(frequency);
}

}  // namespace

void tvmx_end_timing_slot(cdevice* device) {
    const std::uint32_t s = device->timing_slot % k_timing_slots;
    if (device->slot_running[s] == 0) {
        return;
    }
    if (device->immediate != nullptr) {
        if (device->timing_queries[6 + s] != nullptr) {
            device->immediate->End(device->timing_queries[6 + s]);
        }
        if (device->timing_queries[s] != nullptr) {
            device->immediate->End(device->timing_queries[s]);
        }
    }
    device->slot_running[s] = 0;
    device->slot_pending[s] = 1;
    device->timing_slot = (s + 1) % k_timing_slots;
}

void tvmx_measure_gpu_time(cdevice* device) {
    if (device->slot_running[device->timing_slot % k_timing_slots] == 0) {
        return;
    }
    tvmx_end_timing_slot(device);
    // The current index now names the oldest slot, opened three presents ago.
    const std::uint32_t s = device->timing_slot;
    if (device->slot_pending[s] == 0) {
        return;
    }
    device->slot_pending[s] = 0;
    ID3D11Query* disjoint = device->timing_queries[s];
    ID3D11Query* begin = device->timing_queries[3 + s];
    ID3D11Query* end = device->timing_queries[6 + s];
    if (disjoint == nullptr || begin == nullptr || end == nullptr || device->immediate == nullptr) {
        return;
    }
    UINT64 t0 = 0;
    UINT64 t1 = 0;
    D3D11_QUERY_DATA_TIMESTAMP_DISJOINT dj{};
    if (read_query(device->immediate, begin, &t0, sizeof t0) != S_OK ||
        read_query(device->immediate, end, &t1, sizeof t1) != S_OK ||
        read_query(device->immediate, disjoint, &dj, sizeof dj) != S_OK) {
        return;
    }
    if (dj.Disjoint != FALSE || dj.Frequency == 0) {
        return;
    }
    g_pacing.gpu_frame_time = static_cast<float>(seconds_between(t0, t1, dj.Frequency));
    shell::display_service& dm = shell::display_seam();
    if (dm.half_rate()) {
        dm.set_half_rate(false);
    }
    const std::uint64_t frequency = platform::clock::frequency();
    const std::uint64_t now = platform::clock::now();
    if (frequency != 0) {
        device->cpu_frame_time +=
            static_cast<float>(seconds_between(g_pacing.last_measurement, now, frequency));
    }
    g_pacing.last_measurement = now;
}

tvmx_hresult tvmx_present(cdevice* device, std::uint32_t sync_interval) {
    shell::display_service& dm = shell::display_seam();
    const std::int32_t mode = dm.frame_rate_mode();
    const bool dynamic = dm.dynamic_resolution();

    // 1. The cap: 30 frames a second in mode 0 or at half rate, else 60.
    const std::int32_t m = mode == 2 ? 1 : mode;
    const std::int32_t c = dm.half_rate() ? 0 : m;
    std::int32_t cap = 30 * (c + 1);
    if (cap > 60) {
        cap = 60;
    }
    if (cap < 30) {
        cap = 30;
    }

    // 2. The refresh rate.
    const shell::display_mode current = dm.current_mode();
    float r = 0.0f;
    if (current.window_mode == 0) {
        r = current.refresh_denominator != 0 ? static_cast<float>(current.refresh_numerator) /
                                                   static_cast<float>(current.refresh_denominator)
                                             : 0.0f;
    } else {
        r = dm.monitor_refresh_rate();
    }

    // 3. Half rate.
    if (r < k_full_rate_refresh && !dynamic) {
        device->cpu_frame_time = 0.0f;
        for (std::uint8_t& running : device->slot_running) {
            running = 0;
        }
        dm.set_half_rate(true);
    } else if (mode == 2 || dynamic) {
        if (dynamic) {
            dm.set_half_rate(false);
        } else {
            tvmx_measure_gpu_time(device);
        }
    } else {
        dm.set_half_rate(false);
    }

    // 4. Present. Intervals above 4 are no interval the swap chain knows.
    std::uint32_t interval = r < k_interval_refresh ? 0 : sync_interval;
    if (interval > k_max_sync_interval) {
        interval = k_max_sync_interval;
    }
    g_pacing.last_interval = interval;
    HRESULT hr = E_FAIL;
    if (device->swap_chain != nullptr) {
        hr = device->swap_chain->Present(interval, 0);
    }
    if (dm.half_rate()) {
        ++g_pacing.half_rate_presents;
    }

    // 5. The back-buffer index.
    if (SUCCEEDED(hr)) {
        const std::uint32_t next = device->back_buffer_index + 1;
        device->back_buffer_index = next >= device->buffer_count ? 0 : next;
    }

    // 6. The frame cap (also after a failed present). A clock without a
    // frequency cannot hold a cap: the frame goes on at once.
    const std::uint64_t frequency = platform::clock::frequency();
    std::uint64_t now = platform::clock::now();
    if (frequency != 0) {
        const double target = 1.0 / static_cast<double>(cap);
        double elapsed = seconds_between(g_pacing.last_present, now, frequency);
        while (target > elapsed) {
            if (target - k_sleep_margin > elapsed) {
                std::this_thread::yield();
            }
            now = platform::clock::now();
            elapsed = seconds_between(g_pacing.last_present, now, frequency);
        }
    }
    g_pacing.last_present = now;

    // 7. The present counter.
    if (SUCCEEDED(hr)) {
        ++*g_present_counter;
    }

    // 8. Open the timing slot of the current index.
    if (mode == 2 && r >= k_full_rate_refresh) {
        const std::uint32_t s = device->timing_slot % k_timing_slots;
        if (device->timing_queries[s] != nullptr && device->immediate != nullptr) {
            device->immediate->Begin(device->timing_queries[s]);
            if (device->timing_queries[3 + s] != nullptr) {
                device->immediate->End(device->timing_queries[3 + s]);
            }
            device->slot_running[s] = 1;
        }
    }
    return hr;
}
