#include "pc/telemetry.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <climits>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "pc/telemetry_service.h"
#include "platform/debug_output/debug_output.h"
#include "platform/http_post/http_post.h"
#include "platform/system_info/system_info.h"
#include "tests/platform/local_http_server.h"

namespace si = platform::system_info;
namespace hp = platform::http_post;

namespace {

std::atomic<vmk::s64> g_now{1700000000};  // 2023-11-14T22:13:20Z

vmk::s64 fixed_now() { return g_now.load(); }
void fixed_guid(telemetry::guid* g) {
    g->data1 = 0x0123abcd;
    g->data2 = 0x4567;
    g->data3 = 0x89ef;
    const vmk::u8 tail[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    for (int i = 0; i < 8; ++i) {
        g->data4[i] = tail[i];
    }
}
const telemetry::test_hooks k_hooks{fixed_now, fixed_guid};

telemetry::storefront_ids fixed_ids() { return {123456, 76561197960287930ull}; }

// A machine whose processor name holds a quote and a backslash; the product
// id cannot be read.
si::fake_values machine() {
    si::fake_values v;
    auto set = [&v](si::field f, const char* text) { v.texts[static_cast<int>(f)] = text; };
    set(si::field::processor_name, "Intel(R) Core(TM) \"i7\" \\ CPU @ 3.20GHz");
    set(si::field::os_product_name, "Debian GNU/Linux 12 (bookworm)");
    set(si::field::os_build_number, "6.1.0-18-amd64");
    set(si::field::board_product, "B450 TOMAHAWK");
    set(si::field::board_version, "1.0");
    set(si::field::bios_version, "1.A0");
    set(si::field::bios_release_date, "08/14/2019");
    v.memory_known = true;
    v.memory = 17179869184ull;
    return v;
}

const char k_open_body[] =
    "{\n"
    "\t\"eventID\": \"1.21.01\",\n"
    "\t\"eventName\": \"Game Session-Open\",\n"
    "\t\"eventTimeStampClient\": \"2023-11-14T22:13:20Z\",\n"
    "\t\"customerGuid\": \"\",\n"
    "\t\"steamID\": \"76561197960287930\",\n"
    "\t\"crc\": \"\",\n"
    "\t\"hwid\": \"5382106536147640603\",\n"
    "\t\"gamecode\": \"123456\",\n"
    "\t\"sessionID\": \"0123abcd456789ef0123456789abcdef\",\n"
    "\t\"system_os\": \"Debian GNU/Linux 12 (bookworm) (6.1.0-18-amd64)\",\n"
    "\t\"system_processor\": \"Intel(R) Core(TM) \\\"i7\\\" \\\\ CPU @ 3.20GHz\",\n"
    "\t\"system_memory\": \"17179869184\",\n"
    "\t\"system_display\": \"\",\n"
    "\t\"system_display_memory\": \"\"\n"
    "}\n";

const char k_close_body[] =
    "{\n"
    "\t\"eventID\": \"1.22.01\",\n"
    "\t\"eventName\": \"Game Session-Close\",\n"
    "\t\"eventTimeStampClient\": \"2023-11-14T22:18:20Z\",\n"
    "\t\"steamID\": \"76561197960287930\",\n"
    "\t\"gamecode\": \"123456\",\n"
    "\t\"sessionID\": \"0123abcd456789ef0123456789abcdef\"\n"
    "}\n";

// A strict reader of a flat JSON object of string members: the members
// decoded in order, or false when the text is not such an object.
using members = std::vector<std::pair<std::string, std::string>>;

bool read_json_string(std::string_view text, std::size_t* at, std::string* out) {
    std::size_t i = *at;
    if (i >= text.size() || text[i] != '"') {
        return false;
    }
    out->clear();
    for (++i; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') {
            *at = i + 1;
            return true;
        }
        if (c < 0x20) {
            return false;  // raw control characters are not allowed
        }
        if (c != '\\') {
            out->push_back(static_cast<char>(c));
            continue;
        }
        if (++i >= text.size()) {
            return false;
        }
        switch (text[i]) {
            case '"':
                out->push_back('"');
                break;
            case '\\':
                out->push_back('\\');
                break;
            case '/':
                out->push_back('/');
                break;
            case 'b':
                out->push_back('\b');
                break;
            case 'f':
                out->push_back('\f');
                break;
            case 'n':
                out->push_back('\n');
                break;
            case 'r':
                out->push_back('\r');
                break;
            case 't':
                out->push_back('\t');
                break;
            case 'u': {
                if (i + 4 >= text.size()) {
                    return false;
                }
                unsigned code = 0;
                for (int k = 1; k <= 4; ++k) {
                    const char h = text[i + k];
                    const int digit = h >= '0' && h <= '9'   ? h - '0'
                                      : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                      : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                             : -1;
                    if (digit < 0) {
                        return false;
                    }
                    code = code * 16 + static_cast<unsigned>(digit);
                }
                i += 4;
                *out += "\\u" + std::to_string(code);  // kept recognisable, not decoded
                break;
            }
            default:
                return false;
        }
    }
    return false;
}

bool read_flat_json(std::string_view text, members* out) {
    out->clear();
    std::size_t i = 0;
    const auto skip_space = [&] {
        while (i < text.size() &&
               (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) {
            ++i;
        }
    };
    skip_space();
    if (i >= text.size() || text[i++] != '{') {
        return false;
    }
    skip_space();
    if (i < text.size() && text[i] == '}') {
        ++i;
    } else {
        for (;;) {
            std::string key;
            std::string value;
            skip_space();
            if (!read_json_string(text, &i, &key)) {
                return false;
            }
            skip_space();
            if (i >= text.size() || text[i++] != ':') {
                return false;
            }
            skip_space();
            if (!read_json_string(text, &i, &value)) {
                return false;
            }
            out->emplace_back(std::move(key), std::move(value));
            skip_space();
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            if (i < text.size() && text[i] == '}') {
                ++i;
                break;
            }
            return false;
        }
    }
    skip_space();
    return i == text.size();
}

// Counts what reaches the HTTP layer.
std::atomic<int> g_inits{0};
std::atomic<int> g_posts{0};
bool counting_init() {
    ++g_inits;
    return true;
}
void counting_cleanup() {}
hp::response counting_post(const hp::request&) {
    ++g_posts;
    return {hp::outcome::replied, 200};
}
const hp::backend k_counting{"counting", counting_init, counting_cleanup, counting_post};

// The libcurl backend, with the outcome of each post kept.
std::mutex g_outcomes_lock;
std::vector<hp::outcome> g_outcomes;
bool observed_init() { return hp::curl_backend().global_init(); }
void observed_cleanup() { hp::curl_backend().global_cleanup(); }
hp::response observed_post(const hp::request& r) {
    const hp::response reply = hp::curl_backend().post(r);
    std::lock_guard guard(g_outcomes_lock);
    g_outcomes.push_back(reply.result);
    return reply;
}
const hp::backend k_observed{"observed", observed_init, observed_cleanup, observed_post};
std::vector<hp::outcome> outcomes() {
    std::lock_guard guard(g_outcomes_lock);
    return g_outcomes;
}

class Telemetry : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv(telemetry::k_endpoint_variable);
        values_ = machine();
        si::use_fake(&values_);
        telemetry::set_test_hooks(&k_hooks);
        telemetry::set_ids_source(fixed_ids);
        telemetry::reset_session_for_tests();
        g_now.store(1700000000);
        g_inits = 0;
        g_posts = 0;
        std::lock_guard guard(g_outcomes_lock);
        g_outcomes.clear();
    }
    void TearDown() override {
        telemetry::stop();
        hp::set_backend(nullptr);
        ::unsetenv(telemetry::k_endpoint_variable);
        si::use_fake(nullptr);
        telemetry::set_test_hooks(nullptr);
        telemetry::set_ids_source(nullptr);
        telemetry::reset_session_for_tests();
    }

    si::fake_values values_;
};

// The whole run as the shell makes it, through the telemetry's platform
// services: set-up on the main thread, the open event on a thread
// of its own, the join, the close event and the tear-down.
TEST_F(Telemetry, OpenAndCloseBodiesAreExactlyTheEventLayout) {
    testhttp::server server;
    const std::string endpoint = server.url("/collect/");  // the trailing '/' is dropped
    ::setenv(telemetry::k_endpoint_variable, endpoint.c_str(), 1);

    telemetry::shell_services shell_side;
    shell_side.telemetry_start();
    EXPECT_TRUE(telemetry::is_on());
    std::thread thread([&shell_side] { shell_side.telemetry_open_event(); });
    thread.join();
    g_now.store(1700000300);
    shell_side.telemetry_close_event(pc::k_telemetry_reason);
    EXPECT_FALSE(telemetry::is_on());

    ASSERT_TRUE(server.wait_for(2));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.request_line, "POST /collect/event HTTP/1.1");
        EXPECT_TRUE(r.has_header("Content-Type: application/json"));
    }
    EXPECT_EQ(requests[0].body, k_open_body);
    EXPECT_EQ(requests[1].body, k_close_body);

    // Both are JSON, and the processor name with its quote and backslash
    // reads back as it was.
    members open;
    members close;
    ASSERT_TRUE(read_flat_json(requests[0].body, &open));
    ASSERT_TRUE(read_flat_json(requests[1].body, &close));
    ASSERT_EQ(open.size(), 14u);
    EXPECT_EQ(close.size(), 6u);
    EXPECT_EQ(open[10].first, "system_processor");
    EXPECT_EQ(open[10].second, values_.texts[static_cast<int>(si::field::processor_name)]);
}

void keep_line(const char* text, void* user) { *static_cast<std::string*>(user) += text; }

TEST_F(Telemetry, NoEndpointMeansNothingIsSetUpOrSent) {
    hp::set_backend(&k_counting);
    std::string said;
    const auto previous_sink = platform::debug_output::set_sink(keep_line, &said);
    const char* settings[] = {
        nullptr,                              // unset
        "",                                   // empty
        "ftp://127.0.0.1/",                   // not HTTP
        "http://203.0.113.7/",                // plain HTTP off the loopback
        "http://127.0.0.1@203.0.113.7/",      // ... dressed up as loopback
        "https://host.example/a?key=SECRET",  // a query would end up before "/event"
        "https://host.example/a b",           // spaces
        "https://",                           // no host
    };
    for (const char* setting : settings) {
        SCOPED_TRACE(setting != nullptr ? setting : "(unset)");
        if (setting != nullptr) {
            ::setenv(telemetry::k_endpoint_variable, setting, 1);
        } else {
            ::unsetenv(telemetry::k_endpoint_variable);
        }
        EXPECT_FALSE(telemetry::start());
        cservice_vexil::start();
        telemetry::send_session_close(5);
        telemetry::stop();
    }
    platform::debug_output::set_sink(previous_sink, nullptr);
    EXPECT_EQ(g_inits.load(), 0);
    EXPECT_EQ(g_posts.load(), 0);
    // Refusals are reported without the value, which may carry a key.
    EXPECT_NE(said.find("telemetry is off"), std::string::npos);
    EXPECT_EQ(said.find("SECRET"), std::string::npos);
    EXPECT_EQ(said.find("203.0.113.7"), std::string::npos);
}

TEST_F(Telemetry, EndpointSettingBecomesTheEventUrl) {
    struct url_case {
        const char* setting;
        telemetry::endpoint_status status;
        const char* url;
    };
    const url_case cases[] = {
        {"https://telemetry.example", telemetry::endpoint_status::on,
         "https://telemetry.example/event"},
        {"HTTPS://telemetry.example:8443/v2//", telemetry::endpoint_status::on,
         "https://telemetry.example:8443/v2/event"},
        {"http://127.0.0.1:8080", telemetry::endpoint_status::on, "http://127.0.0.1:8080/event"},
        {"http://localhost/", telemetry::endpoint_status::on, "http://localhost/event"},
        {"http://[::1]:9/x", telemetry::endpoint_status::on, "http://[::1]:9/x/event"},
        {"http://127.0.0.1.example/", telemetry::endpoint_status::refused, ""},
        {"http://128.0.0.1/", telemetry::endpoint_status::refused, ""},
        {"http://127.0.0.256/", telemetry::endpoint_status::refused, ""},
        {"http://[::2]/", telemetry::endpoint_status::refused, ""},
        {"https://a/#frag", telemetry::endpoint_status::refused, ""},
        {"telemetry.example", telemetry::endpoint_status::refused, ""},
        {"", telemetry::endpoint_status::off, ""},
    };
    for (const url_case& c : cases) {
        SCOPED_TRACE(c.setting);
        std::string url = "stale";
        const char* why = nullptr;
        EXPECT_EQ(telemetry::endpoint_url(c.setting, &url, &why), c.status);
        EXPECT_EQ(url, c.url);
        EXPECT_EQ(why != nullptr && why[0] != '\0',
                  c.status == telemetry::endpoint_status::refused);
    }
    std::string too_long = "https://a/";
    too_long.append(telemetry::k_endpoint_max, 'x');
    EXPECT_EQ(telemetry::endpoint_url(too_long.c_str(), nullptr, nullptr),
              telemetry::endpoint_status::refused);
}

TEST_F(Telemetry, CloseIsSentOnlyAfterAnOpenOfThisRun) {
    hp::set_backend(&k_counting);
    ASSERT_TRUE(telemetry::start_with_endpoint("https://telemetry.example"));
    telemetry::send_session_close(5);  // the open event never started
    EXPECT_EQ(g_posts.load(), 0);
    cservice_vexil::start();
    telemetry::send_session_close(5);
    EXPECT_EQ(g_posts.load(), 2);
    EXPECT_EQ(g_inits.load(), 1);
}

// Each post ends with its outcome: a refusal at once, a silent server through
// the (short) time-out; nothing waits beyond it.
TEST_F(Telemetry, UnreachableEndpointEndsWithinTheTimeOut) {
    hp::set_backend(&k_observed);
    {
        const testhttp::refusing_port refusing;
        ASSERT_TRUE(telemetry::start_with_endpoint(refusing.url().c_str()));
        telemetry::send_session_open(1, 2, 1);
        telemetry::send_session_close(1);
        telemetry::stop();
    }
    // The server takes the request and never answers.
    testhttp::server held(testhttp::server::mode::hold);
    ASSERT_TRUE(telemetry::start_with_endpoint(held.url().c_str()));
    telemetry::send_session_open(1, 2, 1);
    ASSERT_TRUE(held.wait_for(1));
    telemetry::stop();
    EXPECT_EQ(outcomes(),
              (std::vector<hp::outcome>{hp::outcome::cannot_connect, hp::outcome::cannot_connect,
                                        hp::outcome::timed_out}));
    EXPECT_EQ(held.requests().at(0).request_line, "POST /event HTTP/1.1");
}

TEST_F(Telemetry, UnreadableFactsReadAsRegistryErrorAlsoInTheFingerprint) {
    si::fake_values nothing;  // every field unreadable, memory unknown
    si::use_fake(&nothing);
    hp::set_backend(&k_counting);
    ASSERT_TRUE(telemetry::start_with_endpoint("https://telemetry.example"));
    cservice_vexil::start();
    const std::string body = telemetry::open_event_json();
    EXPECT_NE(body.find("\t\"system_os\": \"Registry Error (Registry Error)\",\n"),
              std::string::npos);
    EXPECT_NE(body.find("\t\"system_processor\": \"Registry Error\",\n"), std::string::npos);
    EXPECT_NE(body.find("\t\"system_memory\": \"0\",\n"), std::string::npos);
    // Six "Registry Error" texts, the OS text and "0", hashed.
    EXPECT_NE(body.find("\t\"hwid\": \"8591764657232267828\",\n"), std::string::npos);

    EXPECT_EQ(telemetry::read_registry_text(telemetry::root_key::local_machine,
                                            "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                            "DigitalProductId"),
              "Registry Error");
    si::use_fake(&values_);
    EXPECT_EQ(telemetry::read_registry_text(telemetry::root_key::local_machine,
                                            "hardware\\description\\system\\bios", "biosversion"),
              "1.A0");  // registry names ignore case
}

TEST(TelemetryText, NumbersGuidsAndTimes) {
    // A hash with its top bit set is written negative.
    EXPECT_EQ(telemetry::fingerprint_hash(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(telemetry::decimal(static_cast<vmk::s64>(telemetry::fingerprint_hash("a"))),
              "-5808556873153909620");
    EXPECT_EQ(telemetry::decimal(LLONG_MIN), "-9223372036854775808");
    EXPECT_EQ(telemetry::decimal(0), "0");

    telemetry::guid g;
    g.data1 = 0xA;
    g.data2 = 0xB;
    g.data3 = 0xFFFF;
    g.data4[7] = 0xFE;
    EXPECT_EQ(telemetry::guid_text(g), "0000000a000bffff00000000000000fe");

    telemetry::set_test_hooks(&k_hooks);
    g_now.store(951782400);  // a leap day
    EXPECT_EQ(telemetry::utc_timestamp(), "2000-02-29T00:00:00Z");
    g_now.store(-1);
    EXPECT_EQ(telemetry::utc_timestamp(), "1969-12-31T23:59:59Z");
    telemetry::set_test_hooks(nullptr);
    const std::string now = telemetry::utc_timestamp();
    EXPECT_EQ(now.size(), 20u);
    EXPECT_EQ(now.back(), 'Z');
}

TEST(TelemetryText, EveryJsonValueIsEscaped) {
    struct escape_case {
        std::string in;
        std::string out;
    };
    const escape_case cases[] = {
        {"plain", "plain"},
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
        {std::string("\x01\x1f\x7f", 3), "\\u0001\\u001f\x7f"},
        {std::string("nul\0end", 7), "nul\\u0000end"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"bad\xFF\xC3", "bad\\ufffd\\ufffd"},                  // stray and cut-off bytes
        {"\xC0\xAF", "\\ufffd\\ufffd"},                        // overlong '/'
        {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},             // a surrogate
        {"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
    };
    for (const escape_case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(telemetry::json_escape(c.in), c.out);
    }
    const telemetry::json_field one[] = {{"k", "v\""}};
    EXPECT_EQ(telemetry::json_text(one, 1), "{\n\t\"k\": \"v\\\"\"\n}\n");
    EXPECT_EQ(telemetry::json_text(nullptr, 0), "{\n}\n");
}

}  // namespace
