// Backend selection, the copy-out rules and the fake backend.
#include <atomic>
#include <cstring>

#include "platform/system_info/system_info.h"
#include "platform/text/utf8_cut.h"

namespace platform::system_info {

const backend& linux_backend();  // system_info_linux.cpp

namespace {

std::atomic<const backend*> g_backend{nullptr};
std::atomic<const fake_values*> g_fake{nullptr};

bool fake_text(field f, char* out) {
    const fake_values* v = g_fake.load(std::memory_order_acquire);
    const auto index = static_cast<std::size_t>(f);
    if (v == nullptr || index >= static_cast<std::size_t>(field::count) ||
        v->texts[index] == nullptr) {
        return false;
    }
    const char* text = v->texts[index];
    platform::text::utf8_copy_cut(out, k_text_max + 1, text);
    return true;
}

bool fake_memory(std::uint64_t* bytes) {
    const fake_values* v = g_fake.load(std::memory_order_acquire);
    if (v == nullptr || !v->memory_known) {
        return false;
    }
    *bytes = v->memory;
    return true;
}

const backend k_fake{"fake", fake_text, fake_memory};

}  // namespace

const backend& system_backend() { return linux_backend(); }

const backend& current() {
    const backend* b = g_backend.load(std::memory_order_acquire);
    return b != nullptr ? *b : system_backend();
}

const backend* set_backend(const backend* b) {
    return g_backend.exchange(b, std::memory_order_acq_rel);
}

void use_fake(const fake_values* values) {
    g_fake.store(values, std::memory_order_release);
    set_backend(values != nullptr ? &k_fake : nullptr);
}

bool read_text(field f, char* out, std::size_t capacity) {
    if (out == nullptr || capacity == 0) {
        return false;
    }
    out[0] = '\0';
    if (static_cast<std::size_t>(f) >= static_cast<std::size_t>(field::count)) {
        return false;
    }
    const backend& b = current();
    char text[k_text_max + 1] = {};
    if (b.read_text == nullptr || !b.read_text(f, text)) {
        return false;
    }
    text[k_text_max] = '\0';  // whatever the backend wrote
    platform::text::utf8_copy_cut(out, capacity, text);
    return true;
}

bool total_physical_memory(std::uint64_t* bytes) {
    if (bytes == nullptr) {
        return false;
    }
    *bytes = 0;
    const backend& b = current();
    std::uint64_t value = 0;
    if (b.total_physical_memory == nullptr || !b.total_physical_memory(&value)) {
        return false;
    }
    *bytes = value;
    return true;
}

}  // namespace platform::system_info
