// The graphics seam's provider as the program runs it: start-up brings the
// context, the device in it and the render threads up together; each handed-
// off frame is presented once through the context on the render side; what
// was released is freed on the render side or on the release thread, never on
// the thread that released it; the swap chain's answers are the device's; the
// stop takes it all down again.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/core/system.h"
#include "engine/gs/gs_depth_target.h"
#include "engine/gs/gs_post_effects.h"
#include "engine/gs/gs_prim.h"
#include "engine/gs/gs_release.h"
#include "engine/gs/gs_system.h"
#include "engine/gs/gs_texture.h"
#include "engine/gs/render_core.h"
#include "engine/gs/render_service.h"
#include "engine/tvmx/device.h"
#include "engine/tvmx/display_service.h"
#include "platform/gpu/recording.h"
#include "platform/window/window.h"
#include "tools/fixtures/image_writer.h"

namespace {

using namespace vmk;
namespace gpu = platform::gpu;
namespace win = platform::window;

// Who freed an object, and how often.
struct freed_record {
    std::atomic<int> count{0};
    std::atomic<std::thread::id> by{};
};
freed_record g_list_freed;
freed_record g_ring_freed;

void note(freed_record& r) {
    r.by.store(std::this_thread::get_id());
    r.count.fetch_add(1);
}

void free_listed_buffer(void*) { note(g_list_freed); }

// A ring release operation: it queues first and frees only when it may.
void release_ring_buffer(void* object) {
    if (gs_queue_release(k_ring_buffer, object)) {
        return;
    }
    note(g_ring_freed);
}

class render_service_fixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GE(system_init(nullptr), 0);
        gpu::set_backend(gpu::backend_kind::recording);
        win::set_backend(nullptr);
        win::null_reset();
        window = win::create_main({"test", 1280, 720, false});
        g_list_freed.count = 0;
        g_ring_freed.count = 0;
        gs_set_threaded(true);
        gs_set_v_sync(true);
        gs_start_record record;
        record.width = 1280;
        record.height = 720;
        record.window = static_cast<u64>(window);
        ASSERT_EQ(service.start_threads(record), k_ok);
        // After the start: the buffers bring-up makes install the buffer
        // family's own release operations.
        gs_set_list_release(k_list_buffer, free_listed_buffer);
        gs_set_ring_release(k_ring_buffer, release_ring_buffer);
        context = gs_context();
        ASSERT_NE(context, nullptr);
    }
    void TearDown() override {
        service.stop_threads();
        gs_set_list_release(k_list_buffer, nullptr);
        gs_set_ring_release(k_ring_buffer, nullptr);
        gs_set_v_sync(true);
        win::destroy(window);
        system_shutdown();
    }

    // One frame handed off as the frame end does it, then waited for.
    void frame() {
        service.sync_render();
        service.terminate_packets();
        service.wait_render(true);
        service.frame_submit(0);
        // The render thread takes the frame (a wait that came first would
        // replay it on this thread).
        while (g_render_system->frame_claim.load() == 0) {
            std::this_thread::yield();
        }
        service.wait_render(true);
    }

    u32 chain_presents() const {
        gpu::UINT n = 0;
        context->device.swap_chain->GetLastPresentCount(&n);
        return n;
    }

    gs_render_service service;
    cgs_system* context = nullptr;
    win::handle window = win::k_no_window;
};

TEST_F(render_service_fixture, start_puts_the_device_in_the_context_and_stop_takes_it_out) {
    EXPECT_EQ(gs_device_object(), &context->device);
    EXPECT_EQ(context, &gs_builtin_context());
    EXPECT_NE(context->device.swap_chain, nullptr);
    EXPECT_EQ(context->immediate_draw_state, g_render_system->immediate);
    EXPECT_EQ(context->screen_width, 1280u);
    EXPECT_EQ(context->screen_height, 720u);
    EXPECT_NE(gs_device().present, nullptr);
    EXPECT_NE(gs_device().unbind_targets, nullptr);
    // Instanced draws learn a vertex program's input from the program table.
    const gs_program_format_source formats = gs_set_program_format_source(nullptr);
    ASSERT_NE(formats, nullptr);
    u32 kind = 7;
    EXPECT_EQ(formats(0, &kind), nullptr);
    EXPECT_EQ(kind, 0u);
    gs_set_program_format_source(formats);

    service.stop_threads();
    EXPECT_EQ(gs_set_program_format_source(nullptr), nullptr);
    EXPECT_EQ(gs_context(), nullptr);
    EXPECT_EQ(gs_device_object(), nullptr);
    EXPECT_EQ(gs_builtin_context().device.immediate, nullptr);
    EXPECT_EQ(gs_device().present, nullptr);
    u32 w = 0;
    u32 h = 0;
    EXPECT_FALSE(service.swap_chain_size(&w, &h));
    // A second stop (the fixture's) finds nothing to do.
}

// Started without a window, the device is made on a hidden 64 x 64 window
// whose procedure is the render core's dummy one; the stop destroys it.
TEST_F(render_service_fixture, a_start_without_a_window_makes_a_hidden_one) {
    service.stop_threads();
    gs_start_record record;
    record.width = 640;
    record.height = 360;
    ASSERT_EQ(service.start_threads(record), k_ok);
    context = gs_context();
    ASSERT_NE(context, nullptr);
    const auto hidden = static_cast<win::handle>(
        reinterpret_cast<std::uintptr_t>(context->swap_chain_desc.OutputWindow));
    ASSERT_NE(hidden, win::k_no_window);
    EXPECT_NE(hidden, window);
    win::null_window_state state;
    ASSERT_TRUE(win::null_window_info(hidden, &state));
    EXPECT_FALSE(state.visible);
    EXPECT_EQ(state.client, (win::rect{0, 0, 64, 64}));
    EXPECT_EQ(win::procedure_of(hidden), gs_dummy_window_proc);
    service.stop_threads();
    ASSERT_TRUE(win::null_window_info(hidden, &state));
    EXPECT_TRUE(state.destroyed);
    EXPECT_NE(win::procedure_of(hidden), gs_dummy_window_proc);
}

TEST_F(render_service_fixture, each_frame_is_presented_once_with_the_v_sync_interval) {
    const u64 presented = context->present_count;
    const u32 shown = chain_presents();
    const u32 number = context->frame_number;
    for (int i = 0; i < 5; ++i) {
        frame();
        EXPECT_EQ(context->present_count - presented, static_cast<u64>(i + 1));
        EXPECT_EQ(chain_presents() - shown, static_cast<u32>(i + 1));
    }
    EXPECT_EQ(context->frame_number - number, 5u);
    EXPECT_EQ(context->present_interval, 1u);
    EXPECT_EQ(tvmx::g_pacing.last_interval, 1u);
    EXPECT_EQ(gs_core_read_figures().presents, context->present_count);

    gs_set_v_sync(false);
    frame();
    EXPECT_EQ(context->present_interval, 0u);
    EXPECT_EQ(tvmx::g_pacing.last_interval, 0u);
}

TEST_F(render_service_fixture, releases_are_freed_after_their_frame_and_off_the_releasing_thread) {
    int listed = 0;
    int ringed = 0;
    frame();
    // The first frame's final copy made the copy's vertex buffer, and buffer
    // creation installs the buffer family's release operations again.
    gs_set_list_release(k_list_buffer, free_listed_buffer);
    gs_set_ring_release(k_ring_buffer, release_ring_buffer);
    // Released while frame 2 is recorded: freed on the render side once
    // frame 2 was replayed, not before its hand-off.
    gs_release_list_append(k_list_buffer, &listed);
    std::thread::id worker_id;
    std::thread worker([&] {
        worker_id = std::this_thread::get_id();
        release_ring_buffer(&ringed);
    });
    worker.join();
    EXPECT_EQ(g_list_freed.count.load(), 0);
    EXPECT_EQ(g_ring_freed.count.load(), 0);  // queued, not freed by the worker

    frame();
    EXPECT_EQ(g_list_freed.count.load(), 1);
    EXPECT_NE(g_list_freed.by.load(), std::this_thread::get_id());
    // The frame's present handed the ring entry to the release thread.
    gs_release_flush();
    EXPECT_EQ(g_ring_freed.count.load(), 1);
    EXPECT_NE(g_ring_freed.by.load(), std::this_thread::get_id());
    EXPECT_NE(g_ring_freed.by.load(), worker_id);

    // Nothing is freed twice by the frames after.
    frame();
    EXPECT_EQ(g_list_freed.count.load(), 1);
    EXPECT_EQ(g_ring_freed.count.load(), 1);

    // A release recorded after the last hand-off is freed by the stop.
    gs_release_list_append(k_list_buffer, &listed);
    service.stop_threads();
    EXPECT_EQ(g_list_freed.count.load(), 2);
}

TEST_F(render_service_fixture, swap_chain_answers_come_from_the_device) {
    u32 w = 0;
    u32 h = 0;
    ASSERT_TRUE(service.swap_chain_size(&w, &h));
    EXPECT_EQ(w, 1280u);
    EXPECT_EQ(h, 720u);

    service.resize_swap_chain(1024, 600);
    ASSERT_TRUE(service.swap_chain_size(&w, &h));
    EXPECT_EQ(w, 1024u);
    EXPECT_EQ(h, 600u);
    EXPECT_EQ(context->screen_width, 1024u);
    EXPECT_EQ(context->screen_height, 600u);

    bool fullscreen = true;
    ASSERT_TRUE(service.fullscreen_state(&fullscreen));
    EXPECT_FALSE(fullscreen);

    // Frames go on at the new size.
    frame();
    EXPECT_EQ(context->device.colour_record.width, 1024u);
}

// The file layer's texture calls reach the texture registry: an image loads
// under its name, a look-up by key in its group adds a reference (id + 1),
// a corrupt image gives -1 and releases of -1 are ignored.
TEST_F(render_service_fixture, texture_calls_reach_the_texture_registry) {
    fixtures::tga_plan p;
    p.type = 2;
    p.depth = 24;
    p.width = 2;
    p.height = 2;
    p.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const fixtures::bytes tga = fixtures::tga_file(p);
    const s32 id = service.load_texture_memory(tga.data(), static_cast<u32>(tga.size()),
                                               "ui/panel.tga", -1, 2);
    ASSERT_GE(id, 0);
    EXPECT_EQ(service.texture_find_by_key(HashedName("ui/panel.tga"), 2u << 28),
              static_cast<u32>(id) + 1);
    EXPECT_EQ(service.texture_find_by_key(HashedName("ui/panel.tga"), 3u << 28), 0u);
    EXPECT_EQ(service.load_texture_memory(tga.data(), 10, "ui/cut.tga", -1, 2), -1);
    EXPECT_EQ(
        service.load_texture_memory(tga.data(), static_cast<u32>(tga.size()), "ui/x.tga", -1, -1),
        -1);
    service.release_texture(-1);
    service.release_texture(id);
    EXPECT_TRUE(gs_texture_is_valid(id));
    service.release_texture(id);
    frame();
}

// The display manager cannot set the window up: the device is refused, and
// nothing of the start is left behind; a later start succeeds.
class refusing_display final : public shell::display_service {
public:
    std::uint32_t init_window_mode() override { return 1; }
};

TEST(render_service, a_refused_device_leaves_no_context_behind) {
    ASSERT_GE(system_init(nullptr), 0);
    gpu::set_backend(gpu::backend_kind::recording);
    refusing_display display;
    shell::install_display_seam(&display);
    gs_render_service service;
    EXPECT_EQ(service.start_threads({}), k_fail);
    EXPECT_EQ(gs_context(), nullptr);
    EXPECT_EQ(gs_device_object(), nullptr);
    EXPECT_EQ(gs_device().present, nullptr);

    shell::install_display_seam(nullptr);
    EXPECT_EQ(service.start_threads({}), k_ok);
    EXPECT_NE(gs_context(), nullptr);
    service.stop_threads();
    EXPECT_EQ(gs_context(), nullptr);
    system_shutdown();
}

// Each frame ends with the copy of its final image over the back buffer,
// drawn as one strip on the render side; without a final image the back
// buffer keeps what the frame drew.
TEST_F(render_service_fixture, each_frame_replays_its_final_copy) {
    gpu::ID3D11DeviceContext* immediate = context->device.immediate;
    // Only the copy draws: the frame's passes are switched off.
    const gs_post_settings kept = gs_post_settings_current();
    gs_post_settings settings = kept;
    settings.frame_passes = false;
    gs_set_post_settings(settings);
    struct row {
        const char* what;
        s32 image;
        u32 strips;
    } const rows[] = {{"no final image", -1, 0}, {"final image 1", 0, 1}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        gs_set_final_image(r.image);
        for (int n = 0; n < 2; ++n) {
            frame();  // the render side is idle after it
            gpu::recording::clear_trace(immediate);
            frame();
            u32 strips = 0;
            bool strip_topology = false;
            for (const auto& e : gpu::recording::trace(immediate)) {
                const std::string_view op = e.op;
                strip_topology =
                    strip_topology || (op == "IASetPrimitiveTopology" && e.args[0] == 5);
                // Without the system shader files the device notes the draw
                // as made with no vertex shader.
                strips +=
                    e.warning() ? e.note.starts_with("Draw:") : op == "Draw" && e.args[0] == 4;
            }
            EXPECT_EQ(strip_topology, r.strips != 0);
            EXPECT_EQ(strips, r.strips);
        }
    }
    gs_set_final_image(-1);
    gs_set_post_settings(kept);
}

}  // namespace
