// Backend selection, the request checks and the null backend.
#include <atomic>
#include <cstring>

#include "platform/http_post/http_post.h"

namespace platform::http_post {
namespace {

bool null_init() { return true; }
void null_cleanup() {}
response null_post(const request&) { return {}; }

const backend k_null{"null", null_init, null_cleanup, null_post};
std::atomic<const backend*> g_backend{nullptr};

bool starts_with(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

}  // namespace

const backend& null_backend() { return k_null; }

const backend& current() {
    const backend* b = g_backend.load(std::memory_order_acquire);
    return b != nullptr ? *b : curl_backend();
}

const backend* set_backend(const backend* b) {
    return g_backend.exchange(b, std::memory_order_acq_rel);
}

bool request_is_usable(const request& r) {
    if (r.timeout_seconds == 0 || r.timeout_seconds > k_timeout_max_seconds) {
        return false;
    }
    if (r.body == nullptr && r.body_size != 0) {
        return false;
    }
    if (r.url == nullptr || (!starts_with(r.url, "http://") && !starts_with(r.url, "https://"))) {
        return false;
    }
    const std::size_t url_length = strnlen(r.url, k_url_max + 1);
    if (url_length > k_url_max) {
        return false;
    }
    for (std::size_t i = 0; i < url_length; ++i) {
        const auto c = static_cast<unsigned char>(r.url[i]);
        if (c <= 0x20 || c == 0x7F) {
            return false;
        }
    }
    if (r.header_count > k_headers_max || (r.header_count != 0 && r.headers == nullptr)) {
        return false;
    }
    for (std::size_t h = 0; h < r.header_count; ++h) {
        const char* line = r.headers[h];
        if (line == nullptr) {
            return false;
        }
        const std::size_t length = strnlen(line, k_header_max + 1);
        if (length == 0 || length > k_header_max) {
            return false;
        }
        const char* colon = std::strchr(line, ':');
        if (colon == nullptr || colon == line) {
            return false;
        }
        for (std::size_t i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(line[i]);
            if ((c < 0x20 && c != '\t') || c == 0x7F) {
                return false;  // CR and LF above all: a line may not start another header
            }
        }
    }
    return true;
}

bool global_init() {
    const backend& b = current();
    return b.global_init != nullptr && b.global_init();
}

void global_cleanup() {
    const backend& b = current();
    if (b.global_cleanup != nullptr) {
        b.global_cleanup();
    }
}

response post(const request& r) {
    if (!request_is_usable(r)) {
        return {outcome::bad_request, 0};
    }
    const backend& b = current();
    return b.post != nullptr ? b.post(r) : response{};
}

}  // namespace platform::http_post
