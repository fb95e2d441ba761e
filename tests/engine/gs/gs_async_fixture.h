// The render core on the recording backend with the file layer over a
// temporary data folder, for background loads: files written on demand,
// completion events that record what they heard, and a gate that keeps the
// file layer's callback thread busy so that reads stay pending.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/file/completion_event.h"
#include "engine/file/file_object.h"
#include "engine/file/file_request.h"
#include "engine/file/fs_helpers.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "tests/engine/gs/gs_fixture.h"
#include "tools/fixtures/image_writer.h"

namespace vmk {
namespace async_test {

inline constexpr u32 k_async = k_texreq_async;

// What one completion heard.
struct heard {
    std::atomic<u32> fired{0};
    std::atomic<s64> status{0};
    std::atomic<u64> handle{0};
};

inline void on_complete(handle, u64 a, u64 b, void* user) {
    auto* h = static_cast<heard*>(user);
    h->status.store(static_cast<s64>(a));
    h->handle.store(b);
    h->fired.fetch_add(1);
}

inline fixtures::bytes dds_8x8() {
    fixtures::dds_plan d;
    d.width = 8;
    d.height = 8;
    d.dx10 = true;
    d.dxgi = 28;  // R8G8B8A8_UNORM
    d.data.assign(8 * 8 * 4, 0x5A);
    return fixtures::dds_file(d);
}

// The render core on the recording backend and the file layer over a
// temporary data folder; releases happen at once.
class AsyncTextures : public gs_test::core_fixture {
protected:
    void SetUp() override {
        core_fixture::SetUp();
        gs_context_params params;
        params.release_thread = false;
        ASSERT_EQ(gs_context_start(params), k_ok);
        gs_texture_install_release();
        ASSERT_EQ(file_initialize(32, nullptr), k_ok);
        char folder[] = "/tmp/vmk_async_XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        root = folder;
        ASSERT_TRUE(fs_set_data_root(folder));
    }
    void TearDown() override {
        for (handle h : events) {
            completion_event_destroy_handle(h);
        }
        file_terminate();
        fs_set_data_root(nullptr);
        std::filesystem::remove_all(root);
        gs_context_stop();
        core_fixture::TearDown();
    }

    std::string write(const std::string& name, const fixtures::bytes& data) {
        const std::string path = root + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()),
                  static_cast<std::streamsize>(data.size()));
        return path;
    }
    handle completion(heard* h) {
        const handle e = completion_event_create(on_complete, h);
        events.push_back(e);
        return e;
    }
    // Waits (bounded) for the file layer's callback thread.
    static bool wait_fired(const heard& h, u32 count = 1) {
        for (int i = 0; i < 5000 && h.fired.load() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return h.fired.load() >= count;
    }
    // Keeps the file layer's callback thread busy inside a read callback
    // until the gate opens: reads started meanwhile stay pending.
    static void blocker_event(handle file, u32 status, void* user) {
        auto* self = static_cast<AsyncTextures*>(user);
        if (file_status_kind(status) == k_file_kind_open) {
            file_read(file, self->scratch, sizeof self->scratch, blocker_event, user, 0);
            return;
        }
        self->blocking.store(true);
        while (!self->gate_open.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        self->blocking.store(false);
    }
    void block_file_callbacks() {
        const std::string path = write("blocker.bin", fixtures::bytes(64, 1));
        gate_open.store(false);
        file_open(&blocker, path.c_str(), blocker_event, this, 0);
        for (int i = 0; i < 5000 && !blocking.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(blocking.load());
    }
    void open_gate() {
        gate_open.store(true);
        while (blocking.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        file_close_sync(blocker);
    }
    static u32 kind(u32 handle) { return gs_texture_object(handle)->kind(); }
    static u32 refs(u32 handle) { return gs_texture_object(handle)->refs.load(); }

    std::string root;
    std::vector<handle> events;
    std::atomic<bool> gate_open{false};
    std::atomic<bool> blocking{false};
    handle blocker = 0;
    u8 scratch[16] = {};
};

}  // namespace async_test
}  // namespace vmk
