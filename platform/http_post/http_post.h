// One synchronous HTTP(S) POST of a body with a header list and a time-out.
//
// The library's global state is set up by global_init and torn down by
// global_cleanup, both on the main thread: global_init before the first post
// (and before any thread that posts is started), global_cleanup once no post
// is needed any more. Calls are counted, so each global_init needs one
// global_cleanup. global_cleanup waits for posts still running (each ends
// within its time-out); a post made while the layer is not set up is not sent.
//
// Posts may run on any thread, several at a time. The reply's body is read and
// discarded; redirects are not followed; only http and https are spoken; TLS
// peers are verified.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::http_post {

enum class outcome : std::uint32_t {
    replied,         // the server answered (with any status)
    not_set_up,      // global_init has not run or failed: nothing was sent
    bad_request,     // refused before sending: URL, header or time-out unusable
    cannot_connect,  // the host could not be resolved or reached
    timed_out,       // the time-out ran out
    failed,          // any other failure (TLS, a broken connection, ...)
};

// The limits of a request.
inline constexpr std::uint32_t k_timeout_max_seconds = 600;
inline constexpr std::size_t k_url_max = 4096;
inline constexpr std::size_t k_header_max = 1024;
inline constexpr std::size_t k_headers_max = 32;

struct request {
    const char* url = nullptr;   // "http://..." or "https://..."
    const char* body = nullptr;  // may hold any bytes
    std::size_t body_size = 0;
    const char* const* headers = nullptr;  // "Name: value" lines without CR or LF
    std::size_t header_count = 0;
    std::uint32_t timeout_seconds = 0;  // 1 to k_timeout_max_seconds, for the whole transfer
};

struct response {
    outcome result = outcome::not_set_up;
    std::int32_t http_status = 0;  // the reply's status code, 0 when none came
};

bool global_init();
void global_cleanup();
response post(const request& r);

// True when the request's URL, headers and time-out are within the limits
// above (the checks post makes before sending).
bool request_is_usable(const request& r);

struct backend {
    const char* name = "";
    bool (*global_init)() = nullptr;
    void (*global_cleanup)() = nullptr;
    response (*post)(const request& r) = nullptr;
};

// The backend in use (never null), the libcurl one and the null one (sets up,
// sends nothing, answers not_set_up).
const backend& current();
const backend& curl_backend();
const backend& null_backend();
// Installs a backend (null restores the libcurl one); returns the previous one,
// null when that was the libcurl backend. Install while nothing posts.
const backend* set_backend(const backend* b);

}  // namespace platform::http_post
