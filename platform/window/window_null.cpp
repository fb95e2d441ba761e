// The null window: no window is shown; the queue and the quit message work.
#include <atomic>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "platform/window/interrupts.h"
#include "platform/window/lasting.h"
#include "platform/window/window.h"

namespace platform::window {
namespace {

// The queue of the null window: a fixed ring (posting into a full one fails).
// Posting may come from any thread.
constexpr std::uint32_t k_queue_size = 256;

struct null_queue {
    std::mutex mutex;
    message messages[k_queue_size];
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    bool quit_posted = false;
    int quit_code = 0;
};

// The null window's state lasts the whole process (see lasting.h).
null_queue& queue() {
    static lasting<null_queue> q;
    return q.get();
}

std::atomic<std::uint64_t> g_next_window{1};

// What the null window keeps of the windows it made.
struct null_windows {
    std::mutex mutex;
    std::unordered_map<handle, null_window_state, std::hash<handle>, std::equal_to<handle>,
                       crt_allocator<std::pair<const handle, null_window_state>>>
        states;
};

null_windows& windows() {
    static lasting<null_windows> w;
    return w.get();
}

// Runs `f` on the state of `w` under the lock; false for an unknown window.
template <class F>
bool with_state(handle w, F&& f) {
    null_windows& all = windows();
    std::lock_guard<std::mutex> guard(all.mutex);
    const auto it = all.states.find(w);
    if (it == all.states.end()) {
        return false;
    }
    f(it->second);
    return true;
}

bool null_register_classes() { return true; }

handle null_create_main(const window_desc& desc) {
    interrupts::install();
    const handle w = g_next_window.fetch_add(1, std::memory_order_relaxed);
    null_window_state state;
    state.client = rect{0, 0, desc.width, desc.height};
    state.topmost = desc.topmost;
    state.focused = true;
    null_windows& all = windows();
    std::lock_guard<std::mutex> guard(all.mutex);
    all.states[w] = state;
    return w;
}

// As the desktop does: the procedure hears of the destruction once.
void null_destroy(handle w) {
    bool was_alive = false;
    with_state(w, [&](null_window_state& s) {
        was_alive = !s.destroyed;
        s.destroyed = true;
        s.visible = false;
        s.focused = false;
    });
    if (was_alive) {
        if (const procedure p = procedure_of(w); p != nullptr) {
            p(message{w, k_msg_destroy, 0, 0});
        }
    }
}

void null_show(handle w, bool visible) {
    with_state(w, [&](null_window_state& s) {
        s.visible = visible;
        if (visible) {
            s.minimised = false;
        }
    });
}

void null_update(handle) {}

bool null_peek(message* out) {
    null_queue& q = queue();
    std::lock_guard<std::mutex> guard(q.mutex);
    if (q.count != 0) {
        *out = q.messages[q.first];
        q.first = (q.first + 1) % k_queue_size;
        --q.count;
        return true;
    }
    if (interrupts::take()) {
        q.quit_posted = true;
    }
    if (q.quit_posted) {
        q.quit_posted = false;
        *out = message{k_no_window, k_msg_quit, static_cast<std::uint64_t>(q.quit_code), 0};
        return true;
    }
    return false;
}

bool null_post(const message& m) {
    null_queue& q = queue();
    std::lock_guard<std::mutex> guard(q.mutex);
    if (q.count == k_queue_size) {
        return false;
    }
    q.messages[(q.first + q.count) % k_queue_size] = m;
    ++q.count;
    return true;
}

void null_post_quit(int exit_code) {
    null_queue& q = queue();
    std::lock_guard<std::mutex> guard(q.mutex);
    q.quit_posted = true;
    q.quit_code = exit_code;
}

void null_message_box(handle, const char* text, const char* caption) {
    std::fprintf(stderr, "%s%s%s\n", caption != nullptr ? caption : "",
                 caption != nullptr && caption[0] != '\0' ? ": " : "", text != nullptr ? text : "");
    std::fflush(stderr);
}

void null_keep_display_awake(bool) {}

// The null window is the only one there is: it always has the focus.
bool null_has_focus(handle w) { return w != k_no_window; }

std::uint16_t null_keyboard_layout() { return 0; }

std::int64_t null_default_procedure(const message& m) {
    if (m.id == k_msg_close) {
        destroy(m.window);
    }
    return 0;
}

frame_style null_get_style(handle w) {
    frame_style style = frame_style::overlapped;
    with_state(w, [&](null_window_state& s) { style = s.style; });
    return style;
}

bool null_set_style(handle w, frame_style style) {
    return with_state(w, [&](null_window_state& s) { s.style = style; });
}

bool null_frame_extents(handle w, rect* out) {
    return with_state(w, [&](null_window_state& s) {
        *out = s.style == frame_style::popup ? rect{} : k_null_overlapped_frame;
    });
}

bool null_place(handle w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                bool show_window) {
    return with_state(w, [&](null_window_state& s) {
        s.client = rect{x, y, x + width, y + height};
        s.places += 1;
        if (show_window) {
            s.visible = true;
            s.minimised = false;
        }
    });
}

bool null_client_rect(handle w, rect* out) {
    return with_state(w, [&](null_window_state& s) { *out = s.client; });
}

bool null_is_visible(handle w) {
    bool visible = false;
    with_state(w, [&](null_window_state& s) { visible = s.visible && !s.minimised; });
    return visible;
}

void null_minimise(handle w) {
    with_state(w, [&](null_window_state& s) {
        s.minimised = true;
        s.focused = false;
    });
}

void null_activate(handle w) {
    with_state(w, [&](null_window_state& s) {
        s.minimised = false;
        s.focused = true;
    });
}

void null_request_foreground(handle w) {
    with_state(w, [&](null_window_state& s) { s.foreground_requests += 1; });
}

void null_set_topmost(handle w, bool on) {
    with_state(w, [&](null_window_state& s) { s.topmost = on; });
}

void null_set_min_client_size(handle w, std::int32_t width, std::int32_t height) {
    with_state(w, [&](null_window_state& s) {
        s.min_width = width;
        s.min_height = height;
    });
}

bool null_clip_pointer(handle w, const rect& area) {
    return with_state(w, [&](null_window_state& s) {
        s.pointer_clipped = true;
        s.pointer_clip = area;
    });
}

void null_release_pointer() {
    null_windows& all = windows();
    std::lock_guard<std::mutex> guard(all.mutex);
    for (auto& [w, s] : all.states) {
        s.pointer_clipped = false;
        s.pointer_clip = rect{};
    }
}

std::atomic<cursor_image> g_null_cursor{cursor_image::normal};

void null_set_cursor(cursor_image image) { g_null_cursor.store(image); }

std::int32_t null_display_of(handle w) { return w != k_no_window ? 0 : -1; }

const backend k_null{
    .name = "null",
    .register_classes = null_register_classes,
    .create_main = null_create_main,
    .destroy = null_destroy,
    .show = null_show,
    .update = null_update,
    .peek = null_peek,
    .dispatch = nullptr,
    .post = null_post,
    .post_quit = null_post_quit,
    .message_box = null_message_box,
    .keep_display_awake = null_keep_display_awake,
    .has_focus = null_has_focus,
    .keyboard_layout = null_keyboard_layout,
    .default_procedure = null_default_procedure,
    .get_style = null_get_style,
    .set_style = null_set_style,
    .frame_extents = null_frame_extents,
    .place = null_place,
    .client_rect = null_client_rect,
    .is_visible = null_is_visible,
    .minimise = null_minimise,
    .activate = null_activate,
    .request_foreground = null_request_foreground,
    .set_topmost = null_set_topmost,
    .set_min_client_size = null_set_min_client_size,
    .clip_pointer = null_clip_pointer,
    .release_pointer = null_release_pointer,
    .set_cursor = null_set_cursor,
    .display_of = null_display_of,
};

std::atomic<const backend*> g_backend{&k_null};
std::atomic<procedure> g_procedure{nullptr};

// Windows made with their own procedure; a free entry has window 0.
struct own_procedure_entry {
    handle window = k_no_window;
    procedure call = nullptr;
};
std::mutex g_own_lock;
own_procedure_entry g_own[8];

}  // namespace

const backend& current() { return *g_backend.load(std::memory_order_acquire); }
const backend& null_backend() { return k_null; }

const backend* set_backend(const backend* b) {
    const backend* previous =
        g_backend.exchange(b != nullptr ? b : &k_null, std::memory_order_acq_rel);
    return previous == &k_null ? nullptr : previous;
}

procedure set_procedure(procedure p) { return g_procedure.exchange(p, std::memory_order_acq_rel); }
procedure current_procedure() { return g_procedure.load(std::memory_order_acquire); }

procedure procedure_of(handle w) {
    if (w != k_no_window) {
        std::lock_guard<std::mutex> guard(g_own_lock);
        for (const own_procedure_entry& e : g_own) {
            if (e.window == w) {
                return e.call;
            }
        }
    }
    return current_procedure();
}

bool register_classes() {
    const backend& b = current();
    return b.register_classes != nullptr && b.register_classes();
}

handle create_main(const window_desc& desc) {
    const backend& b = current();
    const handle w = b.create_main != nullptr ? b.create_main(desc) : k_no_window;
    if (w != k_no_window && desc.own_procedure != nullptr) {
        std::lock_guard<std::mutex> guard(g_own_lock);
        for (own_procedure_entry& e : g_own) {
            if (e.window == k_no_window) {
                e = {w, desc.own_procedure};
                break;
            }
        }
    }
    return w;
}

void destroy(handle w) {
    const backend& b = current();
    if (b.destroy != nullptr && w != k_no_window) {
        b.destroy(w);
    }
    // After the destruction message, which the window's own procedure hears.
    std::lock_guard<std::mutex> guard(g_own_lock);
    for (own_procedure_entry& e : g_own) {
        if (e.window == w) {
            e = {};
        }
    }
}

void show(handle w, bool visible) {
    const backend& b = current();
    if (b.show != nullptr && w != k_no_window) {
        b.show(w, visible);
    }
}

void update(handle w) {
    const backend& b = current();
    if (b.update != nullptr && w != k_no_window) {
        b.update(w);
    }
}

bool peek(message* out) {
    const backend& b = current();
    return out != nullptr && b.peek != nullptr && b.peek(out);
}

void dispatch(const message& m) {
    const backend& b = current();
    if (b.dispatch != nullptr) {
        b.dispatch(m);
    } else if (const procedure p = procedure_of(m.window); p != nullptr) {
        p(m);
    }
}

bool post(const message& m) {
    const backend& b = current();
    return b.post != nullptr && b.post(m);
}

void post_quit(int exit_code) {
    const backend& b = current();
    if (b.post_quit != nullptr) {
        b.post_quit(exit_code);
    }
}

void message_box(handle owner, const char* text, const char* caption) {
    const backend& b = current();
    if (b.message_box != nullptr) {
        b.message_box(owner, text, caption);
    }
}

void keep_display_awake(bool on) {
    const backend& b = current();
    if (b.keep_display_awake != nullptr) {
        b.keep_display_awake(on);
    }
}

bool has_focus(handle w) {
    const backend& b = current();
    return b.has_focus != nullptr && b.has_focus(w);
}

std::uint16_t keyboard_layout() {
    const backend& b = current();
    return b.keyboard_layout != nullptr ? b.keyboard_layout() : 0;
}

std::int64_t default_procedure(const message& m) {
    const backend& b = current();
    return b.default_procedure != nullptr ? b.default_procedure(m) : 0;
}

frame_style get_style(handle w) {
    const backend& b = current();
    return b.get_style != nullptr ? b.get_style(w) : frame_style::overlapped;
}

bool set_style(handle w, frame_style style) {
    const backend& b = current();
    return b.set_style != nullptr && w != k_no_window && b.set_style(w, style);
}

bool frame_extents(handle w, rect* out) {
    if (out == nullptr) {
        return false;
    }
    *out = rect{};
    const backend& b = current();
    return b.frame_extents != nullptr && w != k_no_window && b.frame_extents(w, out);
}

bool place(handle w, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
           bool show_window) {
    const backend& b = current();
    return b.place != nullptr && w != k_no_window && width >= 0 && height >= 0 &&
           b.place(w, x, y, width, height, show_window);
}

bool client_rect(handle w, rect* out) {
    if (out == nullptr) {
        return false;
    }
    *out = rect{};
    const backend& b = current();
    return b.client_rect != nullptr && w != k_no_window && b.client_rect(w, out);
}

bool is_visible(handle w) {
    const backend& b = current();
    return b.is_visible != nullptr && w != k_no_window && b.is_visible(w);
}

void minimise(handle w) {
    const backend& b = current();
    if (b.minimise != nullptr && w != k_no_window) {
        b.minimise(w);
    }
}

void activate(handle w) {
    const backend& b = current();
    if (b.activate != nullptr && w != k_no_window) {
        b.activate(w);
    }
}

void request_foreground(handle w) {
    const backend& b = current();
    if (b.request_foreground != nullptr && w != k_no_window) {
        b.request_foreground(w);
    }
}

void set_topmost(handle w, bool on) {
    const backend& b = current();
    if (b.set_topmost != nullptr && w != k_no_window) {
        b.set_topmost(w, on);
    }
}

void set_min_client_size(handle w, std::int32_t width, std::int32_t height) {
    const backend& b = current();
    if (b.set_min_client_size != nullptr && w != k_no_window) {
        b.set_min_client_size(w, width, height);
    }
}

bool clip_pointer(handle w, const rect& area) {
    const backend& b = current();
    return b.clip_pointer != nullptr && b.clip_pointer(w, area);
}

void release_pointer() {
    const backend& b = current();
    if (b.release_pointer != nullptr) {
        b.release_pointer();
    }
}

void set_cursor(cursor_image image) {
    const backend& b = current();
    if (b.set_cursor != nullptr) {
        b.set_cursor(image);
    }
}

std::int32_t display_of(handle w) {
    const backend& b = current();
    return b.display_of != nullptr && w != k_no_window ? b.display_of(w) : -1;
}

void pump() {
    const backend& b = current();
    if (b.pump != nullptr) {
        b.pump();
    }
}

bool null_window_info(handle w, null_window_state* out) {
    return out != nullptr && with_state(w, [&](null_window_state& s) { *out = s; });
}

cursor_image null_cursor() { return g_null_cursor.load(); }

void null_reset() {
    null_queue& q = queue();
    std::lock_guard<std::mutex> guard(q.mutex);
    q.first = 0;
    q.count = 0;
    q.quit_posted = false;
    q.quit_code = 0;
    g_null_cursor.store(cursor_image::normal);
    interrupts::reset();
}

}  // namespace platform::window
