#include "platform/http_post/http_post.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/platform/local_http_server.h"

namespace hp = platform::http_post;

namespace {

// The layer set up for one test.
class HttpPost : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(hp::global_init()); }
    void TearDown() override { hp::global_cleanup(); }

    static hp::request json_request(const std::string& url, const std::string& body,
                                    std::uint32_t timeout = 5) {
        static const char* const k_headers[] = {"Content-Type: application/json", "X-Probe: 1"};
        hp::request r;
        r.url = url.c_str();
        r.body = body.data();
        r.body_size = body.size();
        r.headers = k_headers;
        r.header_count = 2;
        r.timeout_seconds = timeout;
        return r;
    }
};

TEST_F(HttpPost, PostsTheBodyAndHeadersAndReportsTheStatus) {
    testhttp::server server;
    const std::string url = server.url("/event");
    // Bytes of every kind, NUL included, and more than a small first write.
    std::string body = "{\n\t\"k\": \"v\"\n}\n";
    body.push_back('\0');
    body.append(3000, 'x');
    const hp::response reply = hp::post(json_request(url, body));

    EXPECT_EQ(reply.result, hp::outcome::replied);
    EXPECT_EQ(reply.http_status, 200);
    ASSERT_TRUE(server.wait_for(1));
    const testhttp::captured_request r = server.requests().at(0);
    EXPECT_EQ(r.request_line, "POST /event HTTP/1.1");
    EXPECT_TRUE(r.has_header("Content-Type: application/json"));
    EXPECT_TRUE(r.has_header("X-Probe: 1"));
    EXPECT_TRUE(r.has_header("Content-Length: " + std::to_string(body.size())));
    EXPECT_FALSE(r.has_header_named("Expect"));
    EXPECT_EQ(r.body, body);
}

// Each ends with its outcome: a refusal at once, a silent server through the
// (short) time-out.
TEST_F(HttpPost, UnreachableHostsEndWithinTheTimeOut) {
    // Nothing listens: refused.
    const testhttp::refusing_port refusing;
    const hp::response refused = hp::post(json_request(refusing.url("/e"), "{}\n", 1));
    EXPECT_EQ(refused.result, hp::outcome::cannot_connect);
    EXPECT_EQ(refused.http_status, 0);

    // Connected, but no reply ever comes: the time-out ends the transfer.
    testhttp::server held(testhttp::server::mode::hold);
    const hp::response reply = hp::post(json_request(held.url("/e"), "{}\n", 1));
    EXPECT_EQ(reply.result, hp::outcome::timed_out);
    EXPECT_EQ(reply.http_status, 0);
    ASSERT_TRUE(held.wait_for(1));
    EXPECT_EQ(held.requests().at(0).body, "{}\n");
}

TEST_F(HttpPost, UnusableRequestsAreRefusedBeforeAnythingIsSent) {
    testhttp::server server;
    const std::string good_url = server.url("/e");
    struct bad_case {
        const char* what;
        const char* url;  // "" = the server's
        const char* header;
        std::uint32_t timeout;
        bool null_body;
    };
    const bad_case cases[] = {
        {"no URL", nullptr, "A: b", 5, false},
        {"another scheme", "ftp://127.0.0.1/e", "A: b", 5, false},
        {"file scheme", "file:///etc/passwd", "A: b", 5, false},
        {"space in URL", "http://127.0.0.1/a b", "A: b", 5, false},
        {"CR LF in URL", "http://127.0.0.1/a\r\nX: y", "A: b", 5, false},
        {"header starting another", "", "A: b\r\nInjected: yes", 5, false},
        {"header without a colon", "", "just text", 5, false},
        {"header with an empty name", "", ": value", 5, false},
        {"time-out 0 (would wait for ever)", "", "A: b", 0, false},
        {"time-out too long", "", "A: b", hp::k_timeout_max_seconds + 1, false},
        {"a size without a body", "", "A: b", 5, true},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        const char* headers[] = {c.header};
        hp::request r;
        r.url = c.url != nullptr && c.url[0] == '\0' ? good_url.c_str() : c.url;
        r.body = c.null_body ? nullptr : "{}";
        r.body_size = 2;
        r.headers = headers;
        r.header_count = 1;
        r.timeout_seconds = c.timeout;
        EXPECT_FALSE(hp::request_is_usable(r));
        EXPECT_EQ(hp::post(r).result, hp::outcome::bad_request);
    }
    std::string long_url = good_url + "/";
    long_url.append(hp::k_url_max, 'a');
    EXPECT_EQ(hp::post(json_request(long_url, "{}")).result, hp::outcome::bad_request);

    // A fine request still goes through, and it is the only one that arrived.
    EXPECT_EQ(hp::post(json_request(good_url, "{}")).result, hp::outcome::replied);
    ASSERT_TRUE(server.wait_for(1));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpPostLifecycle, SetUpIsCountedAndNothingIsSentWithoutIt) {
    testhttp::server server;
    const std::string url = server.url("/e");
    hp::request r;
    r.url = url.c_str();
    r.body = "{}";
    r.body_size = 2;
    r.timeout_seconds = 2;

    EXPECT_EQ(hp::post(r).result, hp::outcome::not_set_up);
    ASSERT_TRUE(hp::global_init());
    ASSERT_TRUE(hp::global_init());
    hp::global_cleanup();
    EXPECT_EQ(hp::post(r).result, hp::outcome::replied);  // one set-up still stands
    hp::global_cleanup();
    EXPECT_EQ(hp::post(r).result, hp::outcome::not_set_up);
    hp::global_cleanup();  // one too many: ignored
    EXPECT_EQ(hp::post(r).result, hp::outcome::not_set_up);
    ASSERT_TRUE(server.wait_for(1));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpPostLifecycle, TearDownWaitsForATransferStillRunning) {
    testhttp::server held(testhttp::server::mode::hold);
    const std::string url = held.url("/e");
    ASSERT_TRUE(hp::global_init());
    hp::outcome result = hp::outcome::not_set_up;
    std::thread poster([&] {
        hp::request r;
        r.url = url.c_str();
        r.body = "{}";
        r.body_size = 2;
        r.timeout_seconds = 10;
        result = hp::post(r).result;
    });
    ASSERT_TRUE(held.wait_for(1));  // the transfer is under way and waits for its reply

    std::atomic<bool> released{false};
    bool released_before_tear_down_ended = false;
    std::thread tear_down([&] {
        hp::global_cleanup();
        released_before_tear_down_ended = released.load();
    });
    // A tear-down that did not wait would end during this pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    released.store(true);
    held.release_held();
    tear_down.join();
    poster.join();
    EXPECT_TRUE(released_before_tear_down_ended);
    EXPECT_EQ(result, hp::outcome::replied);
}

TEST(HttpPostLifecycle, TheNullBackendSendsNothing) {
    testhttp::server server;
    const std::string url = server.url("/e");
    const hp::backend* previous = hp::set_backend(&hp::null_backend());
    EXPECT_EQ(std::string(hp::current().name), "null");
    EXPECT_TRUE(hp::global_init());
    hp::request r;
    r.url = url.c_str();
    r.timeout_seconds = 1;
    EXPECT_EQ(hp::post(r).result, hp::outcome::not_set_up);
    hp::global_cleanup();
    hp::set_backend(previous);
    EXPECT_EQ(std::string(hp::current().name), "curl");
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
