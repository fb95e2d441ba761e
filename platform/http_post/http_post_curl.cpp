// The libcurl backend: one easy transfer per post.
#include <curl/curl.h>

#include <mutex>
#include <shared_mutex>

#include "platform/http_post/http_post.h"

namespace platform::http_post {
namespace {

// Posts hold the lock shared for their whole transfer; set-up and tear-down
// hold it alone, so the global state never goes while a transfer runs.
std::shared_mutex g_lock;
std::uint32_t g_users = 0;  // global_init calls not yet matched by global_cleanup

bool curl_init() {
    std::unique_lock lock(g_lock);
    if (g_users == 0 && curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return false;
    }
    ++g_users;
    return true;
}

void curl_cleanup() {
    std::unique_lock lock(g_lock);
    if (g_users == 0) {
        return;
    }
    if (--g_users == 0) {
        curl_global_cleanup();
    }
}

// The reply's body is not needed.
std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

outcome outcome_of(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return outcome::replied;
        case CURLE_OPERATION_TIMEDOUT:
            return outcome::timed_out;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return outcome::cannot_connect;
        case CURLE_URL_MALFORMAT:
        case CURLE_UNSUPPORTED_PROTOCOL:
            return outcome::bad_request;
        default:
            return outcome::failed;
    }
}

response curl_post(const request& r) {
    std::shared_lock lock(g_lock);
    if (g_users == 0) {
        return {outcome::not_set_up, 0};
    }
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        return {outcome::failed, 0};
    }
    curl_slist* headers = nullptr;
    bool ok = true;
    const auto append = [&](const char* line) {
        curl_slist* grown = curl_slist_append(headers, line);
        ok = grown != nullptr;
        headers = ok ? grown : headers;
    };
    for (std::size_t i = 0; i < r.header_count && ok; ++i) {
        append(r.headers[i]);
    }
    if (ok) {
        // The body goes with the request; no "100 Continue" round trip.
        append("Expect:");
    }
    response out{outcome::failed, 0};
    if (ok) {
        const long timeout_ms = static_cast<long>(r.timeout_seconds) * 1000L;
        static const char k_empty[] = "";
        ok = curl_easy_setopt(easy, CURLOPT_URL, r.url) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_POST, 1L) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(r.body_size)) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_POSTFIELDS, r.body != nullptr ? r.body : k_empty) ==
                 CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
             curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, discard) == CURLE_OK;
        if (!ok) {
            out.result = outcome::bad_request;
        } else {
            out.result = outcome_of(curl_easy_perform(easy));
            long status = 0;
            if (curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                status > 0 && status < 1000) {
                out.http_status = static_cast<std::int32_t>(status);
            }
        }
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    return out;
}

const backend k_curl{"curl", curl_init, curl_cleanup, curl_post};

}  // namespace

const backend& curl_backend() { return k_curl; }

}  // namespace platform::http_post
