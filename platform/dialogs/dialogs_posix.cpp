// The null backend: no native dialogs and no foreign windows on this system.
#include "platform/dialogs/dialogs.h"

#include <atomic>

namespace platform::dialogs {
namespace {

const backend k_null_backend{};

std::atomic<const backend*> g_backend{&k_null_backend};

}  // namespace

const backend& current() { return *g_backend.load(std::memory_order_acquire); }

const backend* set_backend(const backend* b) {
    const backend* previous =
        g_backend.exchange(b != nullptr ? b : &k_null_backend, std::memory_order_acq_rel);
    return previous == &k_null_backend ? nullptr : previous;
}

bool choose_folder(window owner, const char* title, const char* initial_folder, char* out,
                   std::size_t size) {
    const backend& b = current();
    return b.choose_folder != nullptr && out != nullptr && size > 0 &&
           b.choose_folder(owner, title, initial_folder, out, size);
}

bool choose_file(const file_request& request) {
    const backend& b = current();
    return b.choose_file != nullptr && request.path != nullptr && request.path_size > 0 &&
           b.choose_file(request);
}

void enumerate_windows(window_visitor visit, void* user) {
    const backend& b = current();
    if (b.enumerate_windows != nullptr && visit != nullptr) {
        b.enumerate_windows(visit, user);
    }
}

bool class_name(window w, char* out, std::size_t size) {
    const backend& b = current();
    return b.class_name != nullptr && out != nullptr && size > 0 && b.class_name(w, out, size);
}

bool post_file_drop(window w, const void* record, std::size_t size) {
    const backend& b = current();
    return b.post_file_drop != nullptr && record != nullptr && b.post_file_drop(w, record, size);
}

bool client_size(window w, size2* out) {
    const backend& b = current();
    return b.client_size != nullptr && out != nullptr && b.client_size(w, out);
}

bool window_size(window w, size2* out) {
    const backend& b = current();
    return b.window_size != nullptr && out != nullptr && b.window_size(w, out);
}

bool set_client_size(window w, size2 client) {
    const backend& b = current();
    return b.set_client_size != nullptr && b.set_client_size(w, client);
}

bool set_window_size(window w, size2 outer) {
    const backend& b = current();
    return b.set_window_size != nullptr && b.set_window_size(w, outer);
}

bool repaint(window w) {
    const backend& b = current();
    return b.repaint != nullptr && b.repaint(w);
}

bool edit_set_text(window w, const char* text) {
    const backend& b = current();
    return b.edit_set_text != nullptr && text != nullptr && b.edit_set_text(w, text);
}

bool edit_insert(window w, std::uint32_t position, const char* text) {
    const backend& b = current();
    return b.edit_insert != nullptr && text != nullptr && b.edit_insert(w, position, text);
}

}  // namespace platform::dialogs
