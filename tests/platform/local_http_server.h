// A tiny HTTP server on 127.0.0.1 for tests: it accepts connections on a port
// of its own, reads each request (head and Content-Length body), keeps it, and
// answers "200 OK" - or, in the holding mode, keeps the connection open without
// a reply until the test releases it or the server is destroyed, so the client
// waits for a reply. It serves at most 16 requests and stops when destroyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testhttp {

struct captured_request {
    std::string request_line;          // "POST /event HTTP/1.1"
    std::vector<std::string> headers;  // "Name: value", as sent
    std::string body;

    bool has_header(const std::string& line) const {
        for (const std::string& h : headers) {
            if (h == line) {
                return true;
            }
        }
        return false;
    }
    bool has_header_named(std::string name) const {
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        for (std::string h : headers) {
            for (char& c : h) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            if (h.compare(0, name.size() + 1, name + ":") == 0) {
                return true;
            }
        }
        return false;
    }
};

// The HTTP library honours the proxy variables of the environment; a test
// posts straight to its own loopback server, never through a proxy.
inline void bypass_proxies() {
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::unsetenv(name);
    }
}

// A loopback port that refuses connections: a socket bound to it that never
// listens. The port stays reserved for as long as the object lives, so no
// other program can take it meanwhile.
class refusing_port {
public:
    refusing_port() {
        bypass_proxies();
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof(a);
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &n) != 0) {
            std::abort();
        }
        port_ = ntohs(a.sin_port);
    }
    ~refusing_port() { ::close(socket_); }
    refusing_port(const refusing_port&) = delete;
    refusing_port& operator=(const refusing_port&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

private:
    int socket_ = -1;
    std::uint16_t port_ = 0;
};

class server {
public:
    enum class mode { answer, hold };

    explicit server(mode m = mode::answer) : mode_(m) {
        bypass_proxies();
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
            ::listen(listener_, 8) != 0) {
            std::abort();
        }
        socklen_t n = sizeof(a);
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~server() {
        stop_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
        for (const int c : held_) {
            ::close(c);
        }
        ::close(listener_);
    }

    // Answers the held requests "200 OK" now and closes their connections.
    void release_held() {
        std::lock_guard guard(lock_);
        for (const int c : held_) {
            answer(c);
            ::close(c);
        }
        held_.clear();
    }
    server(const server&) = delete;
    server& operator=(const server&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    std::vector<captured_request> requests() {
        std::lock_guard guard(lock_);
        return requests_;
    }
    // Waits (at most `seconds`) until `count` requests were kept.
    bool wait_for(std::size_t count, int seconds = 10) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(seconds),
                                 [&] { return requests_.size() >= count; });
    }

private:
    void serve() {
        for (int served = 0; served < 16 && !stop_.load();) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c < 0) {
                continue;
            }
            captured_request r;
            const bool read = read_request(c, &r);
            if (read && mode_ == mode::hold) {
                std::lock_guard guard(lock_);
                held_.push_back(c);
                requests_.push_back(std::move(r));
                changed_.notify_all();
                ++served;
                continue;
            }
            if (read) {
                answer(c);
                std::lock_guard guard(lock_);
                requests_.push_back(std::move(r));
                changed_.notify_all();
            }
            ::close(c);
            ++served;
        }
    }

    static void answer(int c) {
        static const char k_reply[] =
            "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        const ssize_t sent = ::send(c, k_reply, sizeof(k_reply) - 1, MSG_NOSIGNAL);
        (void)sent;
    }

    // Reads within 5 seconds at most 1 MiB.
    bool read_request(int c, captured_request* r) {
        std::string bytes;
        std::size_t head_end = std::string::npos;
        std::size_t body_size = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline && bytes.size() < (1u << 20)) {
            if (head_end != std::string::npos && bytes.size() >= head_end + 4 + body_size) {
                break;
            }
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            char buffer[4096];
            const ssize_t got = ::recv(c, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
            if (head_end == std::string::npos) {
                head_end = bytes.find("\r\n\r\n");
                if (head_end != std::string::npos) {
                    parse_head(bytes.substr(0, head_end), r, &body_size);
                }
            }
        }
        if (head_end == std::string::npos || bytes.size() < head_end + 4 + body_size) {
            return false;
        }
        r->body = bytes.substr(head_end + 4, body_size);
        return true;
    }

    static void parse_head(const std::string& head, captured_request* r, std::size_t* body_size) {
        std::size_t start = 0;
        bool first = true;
        while (start <= head.size()) {
            std::size_t end = head.find("\r\n", start);
            if (end == std::string::npos) {
                end = head.size();
            }
            const std::string line = head.substr(start, end - start);
            if (first) {
                r->request_line = line;
                first = false;
            } else if (!line.empty()) {
                r->headers.push_back(line);
                std::string lower = line;
                for (char& ch : lower) {
                    ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
                }
                if (lower.rfind("content-length:", 0) == 0) {
                    *body_size = std::strtoull(line.c_str() + 15, nullptr, 10);
                }
            }
            start = end + 2;
        }
    }

    mode mode_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int> held_;  // under lock_
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<captured_request> requests_;
};

}  // namespace testhttp
