// The null window: no window is shown; the queue and the quit message work.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>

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

null_queue& queue() {
    static null_queue q;
    return q;
}

std::atomic<std::uint64_t> g_next_window{1};
std::atomic<std::uint32_t> g_interrupts{0};   // interrupts seen
std::atomic<std::uint32_t> g_interrupts_taken{0};
std::atomic<bool> g_handlers_installed{false};

extern "C" void null_on_interrupt(int) { g_interrupts.fetch_add(1, std::memory_order_relaxed); }

void install_interrupt_handlers() {
    if (g_handlers_installed.exchange(true)) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = null_on_interrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool null_register_classes() { return true; }

handle null_create_main(const window_desc&) {
    install_interrupt_handlers();
    return g_next_window.fetch_add(1, std::memory_order_relaxed);
}

void null_destroy(handle) {}
void null_show(handle, bool) {}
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
    const std::uint32_t seen = g_interrupts.load(std::memory_order_relaxed);
    if (seen != g_interrupts_taken.load(std::memory_order_relaxed)) {
        g_interrupts_taken.store(seen, std::memory_order_relaxed);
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

const backend k_null{
    "null",           null_register_classes, null_create_main,  null_destroy,
    null_show,        null_update,           null_peek,         nullptr,
    null_post,        null_post_quit,        null_message_box,  null_keep_display_awake,
    null_has_focus,   null_keyboard_layout,
};

std::atomic<const backend*> g_backend{&k_null};
std::atomic<procedure> g_procedure{nullptr};

}  // namespace

const backend& current() { return *g_backend.load(std::memory_order_acquire); }
const backend& null_backend() { return k_null; }

const backend* set_backend(const backend* b) {
    const backend* previous = g_backend.exchange(b != nullptr ? b : &k_null, std::memory_order_acq_rel);
    return previous == &k_null ? nullptr : previous;
}

procedure set_procedure(procedure p) { return g_procedure.exchange(p, std::memory_order_acq_rel); }
procedure current_procedure() { return g_procedure.load(std::memory_order_acquire); }

bool register_classes() {
    const backend& b = current();
    return b.register_classes != nullptr && b.register_classes();
}

handle create_main(const window_desc& desc) {
    const backend& b = current();
    return b.create_main != nullptr ? b.create_main(desc) : k_no_window;
}

void destroy(handle w) {
    const backend& b = current();
    if (b.destroy != nullptr && w != k_no_window) {
        b.destroy(w);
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
    } else if (const procedure p = current_procedure(); p != nullptr) {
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

void null_reset() {
    null_queue& q = queue();
    std::lock_guard<std::mutex> guard(q.mutex);
    q.first = 0;
    q.count = 0;
    q.quit_posted = false;
    q.quit_code = 0;
    g_interrupts_taken.store(g_interrupts.load(std::memory_order_relaxed), std::memory_order_relaxed);
}

}  // namespace platform::window
