#include "pc/telemetry.h"
#include "pc/telemetry_service.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "engine/core/bytes.h"
#include "platform/debug_output/debug_output.h"
#include "platform/http_post/http_post.h"
#include "platform/system_info/system_info.h"
#include "src/memory/alloc.h"

namespace telemetry {
namespace {

namespace si = platform::system_info;

constexpr const char* k_cpu_key = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr const char* k_os_key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* k_bios_key = "HARDWARE\\DESCRIPTION\\System\\BIOS";

// Where each registry value comes from.
struct registry_source {
    const char* sub_key;
    const char* value_name;
    si::field field;
};
constexpr registry_source k_registry_sources[] = {
    {k_cpu_key, "ProcessorNameString", si::field::processor_name},
    {k_os_key, "ProductName", si::field::os_product_name},
    {k_os_key, "CurrentBuildNumber", si::field::os_build_number},
    {k_os_key, "ProductId", si::field::os_product_id},
    {k_bios_key, "BaseBoardProduct", si::field::board_product},
    {k_bios_key, "BaseBoardVersion", si::field::board_version},
    {k_bios_key, "BIOSVersion", si::field::bios_version},
    {k_bios_key, "BIOSReleaseDate", si::field::bios_release_date},
};

// The session values and the endpoint. The open event writes the session
// values on the telemetry thread before its transfer; the close event reads
// them on the main thread after the join.
struct state {
    std::mutex lock;
    bool on = false;
    char url[k_endpoint_max + sizeof("/event")] = {};
    bool session_open = false;
    guid session{};
    vmk::u32 game_code = 0;
    vmk::u64 user_id = 0;
};
state g_state;

std::atomic<const test_hooks*> g_hooks{nullptr};

storefront_ids default_ids() { return {}; }
std::atomic<ids_source> g_ids{nullptr};

bool equal_ascii_nocase(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = *a;
        char y = *b;
        x = (x >= 'A' && x <= 'Z') ? static_cast<char>(x - 'A' + 'a') : x;
        y = (y >= 'A' && y <= 'Z') ? static_cast<char>(y - 'A' + 'a') : y;
        if (x != y) {
            return false;
        }
    }
    return *a == *b;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (c != prefix[i]) {
            return false;
        }
    }
    return true;
}

// A loopback host with an optional port: 127.a.b.c, localhost or [::1].
bool is_loopback_authority(std::string_view authority) {
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        const std::string_view rest = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!rest.empty() && rest.front() != ':') {
            return false;
        }
        return host == "[::1]";
    }
    const std::size_t colon = host.find(':');
    if (colon != std::string_view::npos) {
        const std::string_view port = host.substr(colon + 1);
        if (port.empty() || port.size() > 5 ||
            port.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        host = host.substr(0, colon);
    }
    if (equal_ascii_nocase(std::string(host).c_str(), "localhost")) {
        return true;
    }
    // Four dotted decimal parts of at most 255, the first 127.
    int parts = 0;
    std::size_t i = 0;
    int first = -1;
    while (i <= host.size()) {
        std::size_t j = i;
        int value = 0;
        while (j < host.size() && host[j] >= '0' && host[j] <= '9' && j - i < 3) {
            value = value * 10 + (host[j] - '0');
            ++j;
        }
        if (j == i || value > 255) {
            return false;
        }
        if (first < 0) {
            first = value;
        }
        ++parts;
        if (j == host.size()) {
            break;
        }
        if (host[j] != '.') {
            return false;
        }
        i = j + 1;
    }
    return parts == 4 && first == 127;
}

vmk::s64 now_seconds() {
    const test_hooks* h = g_hooks.load(std::memory_order_acquire);
    if (h != nullptr && h->now != nullptr) {
        return h->now();
    }
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// A random (version 4) GUID.
void make_guid(guid* out) {
    const test_hooks* h = g_hooks.load(std::memory_order_acquire);
    if (h != nullptr && h->make_guid != nullptr) {
        h->make_guid(out);
        return;
    }
    vmk::u8 bytes[16] = {};
    try {
        std::random_device device;
        for (std::size_t i = 0; i < sizeof(bytes); i += 4) {
            const vmk::u32 word = device();
            std::memcpy(bytes + i, &word, 4);
        }
    } catch (...) {
        // No entropy source: the clock and an address stand in.
        std::seed_seq seed{
            static_cast<vmk::u64>(now_seconds()),
            static_cast<vmk::u64>(reinterpret_cast<std::uintptr_t>(out)),
            static_cast<vmk::u64>(std::chrono::steady_clock::now().time_since_epoch().count())};
        std::mt19937 mix(seed);
        for (vmk::u8& b : bytes) {
            b = static_cast<vmk::u8>(mix());
        }
    }
    bytes[6] = static_cast<vmk::u8>((bytes[6] & 0x0Fu) | 0x40u);  // version 4
    bytes[8] = static_cast<vmk::u8>((bytes[8] & 0x3Fu) | 0x80u);  // variant 10
    out->data1 = vmk::load_be32(bytes);
    out->data2 = vmk::load_be16(bytes + 4);
    out->data3 = vmk::load_be16(bytes + 6);
    std::memcpy(out->data4, bytes + 8, 8);
}

std::string unsigned_decimal(vmk::u64 value) {
    char text[24];
    std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(value));
    return text;
}

std::string timestamp_of(vmk::s64 epoch_seconds) {
    using namespace std::chrono;
    const sys_seconds t{std::chrono::seconds{epoch_seconds}};
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<std::chrono::seconds> time{t - day};
    char text[48];
    std::snprintf(text, sizeof(text), "%04d-%02u-%02uT%02d:%02d:%02dZ",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
                  static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return text;
}

std::string total_memory_text() {
    vmk::u64 bytes = 0;
    si::total_physical_memory(&bytes);  // 0 when unknown
    return unsigned_decimal(bytes);
}

// Copies of the session values.
struct session_values {
    bool open = false;
    guid session{};
    vmk::u32 game_code = 0;
    vmk::u64 user_id = 0;
    std::string url;
};

session_values session_copy() {
    std::lock_guard guard(g_state.lock);
    session_values v;
    v.open = g_state.session_open;
    v.session = g_state.session;
    v.game_code = g_state.game_code;
    v.user_id = g_state.user_id;
    v.url = g_state.on ? g_state.url : "";
    return v;
}

std::string open_json_of(const session_values& v) {
    const std::string processor =
        read_registry_text(root_key::local_machine, k_cpu_key, "ProcessorNameString");
    const std::string memory = total_memory_text();
    const std::string os =
        read_registry_text(root_key::local_machine, k_os_key, "ProductName") + " (" +
        read_registry_text(root_key::local_machine, k_os_key, "CurrentBuildNumber") + ")";
    std::string fingerprint = processor;
    fingerprint += read_registry_text(root_key::local_machine, k_bios_key, "BaseBoardProduct");
    fingerprint += read_registry_text(root_key::local_machine, k_bios_key, "BaseBoardVersion");
    fingerprint += read_registry_text(root_key::local_machine, k_bios_key, "BIOSVersion");
    fingerprint += read_registry_text(root_key::local_machine, k_bios_key, "BIOSReleaseDate");
    fingerprint += read_registry_text(root_key::local_machine, k_os_key, "ProductId");
    fingerprint += os;
    fingerprint += memory;
    const auto hwid = static_cast<vmk::s64>(fingerprint_hash(fingerprint));

    const json_field fields[] = {
        {"eventID", "1.21.01"},
        {"eventName", "Game Session-Open"},
        {"eventTimeStampClient", utc_timestamp()},
        {"customerGuid", ""},
        {"steamID", unsigned_decimal(v.user_id)},
        {"crc", ""},
        {"hwid", decimal(hwid)},
        {"gamecode", unsigned_decimal(v.game_code)},
        {"sessionID", guid_text(v.session)},
        {"system_os", os},
        {"system_processor", processor},
        {"system_memory", memory},
        {"system_display", ""},
        {"system_display_memory", ""},
    };
    return json_text(fields, sizeof(fields) / sizeof(fields[0]));
}

std::string close_json_of(const session_values& v) {
    const json_field fields[] = {
        {"eventID", "1.22.01"},
        {"eventName", "Game Session-Close"},
        {"eventTimeStampClient", utc_timestamp()},
        {"steamID", unsigned_decimal(v.user_id)},
        {"gamecode", unsigned_decimal(v.game_code)},
        {"sessionID", guid_text(v.session)},
    };
    return json_text(fields, sizeof(fields) / sizeof(fields[0]));
}

void post_event(const std::string& url, const std::string& body, vmk::s32 timeout_seconds) {
    const char* headers[] = {k_content_type_header};
    platform::http_post::request r;
    r.url = url.c_str();
    r.body = body.data();
    r.body_size = body.size();
    r.headers = headers;
    r.header_count = 1;
    r.timeout_seconds = timeout_seconds > 0 ? static_cast<vmk::u32>(timeout_seconds) : 0;
    platform::http_post::post(r);  // the reply and any failure are ignored
}

// The heap selection of an event, undone when it ends.
class heap_selection {
public:
    explicit heap_selection(int heap) { mem_push_heap(heap, 0, 0); }
    ~heap_selection() { pop(); }
    heap_selection(const heap_selection&) = delete;
    heap_selection& operator=(const heap_selection&) = delete;
    void pop() {
        if (pushed_) {
            pushed_ = false;
            mem_pop_heap();
        }
    }

private:
    bool pushed_ = true;
};

}  // namespace

endpoint_status endpoint_url(const char* setting, std::string* url, const char** why) {
    const char* unused = nullptr;
    const char** reason = why != nullptr ? why : &unused;
    *reason = "";
    if (url != nullptr) {
        url->clear();
    }
    if (setting == nullptr || setting[0] == '\0') {
        return endpoint_status::off;
    }
    const std::size_t length = strnlen(setting, k_endpoint_max + 1);
    if (length > k_endpoint_max) {
        *reason = "longer than 2048 bytes";
        return endpoint_status::refused;
    }
    std::string_view text(setting, length);
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F) {
            *reason = "contains spaces or control characters";
            return endpoint_status::refused;
        }
        if (c == '?' || c == '#') {
            *reason = "has a query or fragment";
            return endpoint_status::refused;
        }
    }
    const bool https = starts_with_nocase(text, "https://");
    const bool http = !https && starts_with_nocase(text, "http://");
    if (!https && !http) {
        *reason = "is not an https:// URL";
        return endpoint_status::refused;
    }
    const std::string_view rest = text.substr(https ? 8 : 7);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    if (authority.empty()) {
        *reason = "has no host";
        return endpoint_status::refused;
    }
    if (http &&
        (authority.find('@') != std::string_view::npos || !is_loopback_authority(authority))) {
        *reason = "uses plain http:// for a host other than the loopback";
        return endpoint_status::refused;
    }
    while (!text.empty() && text.back() == '/') {
        text.remove_suffix(1);
    }
    if (url != nullptr) {
        // The scheme is written in lower case: the HTTP layer takes no other.
        url->assign(https ? "https://" : "http://");
        url->append(text.substr(https ? 8 : 7));
        url->append(k_event_path);
    }
    return endpoint_status::on;
}

bool start() { return start_with_endpoint(std::getenv(k_endpoint_variable)); }

bool start_with_endpoint(const char* setting) {
    std::string url;
    const char* why = "";
    const endpoint_status status = endpoint_url(setting, &url, &why);
    if (status == endpoint_status::refused) {
        // The value itself is not repeated: it may carry a key.
        std::string line = "telemetry: the setting ";
        line += k_endpoint_variable;
        line += " ";
        line += why;
        line += "; telemetry is off\n";
        platform::debug_output::write(line.c_str());
    }
    std::lock_guard guard(g_state.lock);
    if (g_state.on) {
        return true;
    }
    if (status != endpoint_status::on || url.size() >= sizeof(g_state.url)) {
        return false;
    }
    if (!platform::http_post::global_init()) {
        platform::debug_output::write(
            "telemetry: the HTTP library did not start; telemetry is off\n");
        return false;
    }
    std::memcpy(g_state.url, url.c_str(), url.size() + 1);
    g_state.on = true;
    return true;
}

void stop() {
    {
        std::lock_guard guard(g_state.lock);
        if (!g_state.on) {
            return;
        }
        g_state.on = false;
        g_state.url[0] = '\0';
    }
    // Waits for a transfer still running (bounded by its time-out).
    platform::http_post::global_cleanup();
}

bool is_on() {
    std::lock_guard guard(g_state.lock);
    return g_state.on;
}

void send_session_open(vmk::u32 game_code, vmk::u64 user_id, vmk::s32 timeout_seconds) {
    heap_selection heap(k_heap_instance);
    {
        std::lock_guard guard(g_state.lock);
        if (!g_state.on) {
            return;
        }
        g_state.session_open = true;
        make_guid(&g_state.session);
        g_state.game_code = game_code;
        g_state.user_id = user_id;
    }
    const session_values v = session_copy();
    if (v.url.empty()) {
        return;  // stopped meanwhile
    }
    const std::string body = open_json_of(v);
    post_event(v.url, body, timeout_seconds);
}

void send_session_close(vmk::s32 timeout_seconds) {
    heap_selection heap(k_heap_temp);
    const session_values v = session_copy();
    if (!v.open || v.url.empty()) {
        return;
    }
    const std::string body = close_json_of(v);
    heap.pop();
    post_event(v.url, body, timeout_seconds);
}

std::string read_registry_text(root_key root, const char* sub_key, const char* value_name) {
    if (root != root_key::local_machine || sub_key == nullptr || value_name == nullptr) {
        return k_registry_error;
    }
    for (const registry_source& s : k_registry_sources) {
        if (equal_ascii_nocase(s.sub_key, sub_key) &&
            equal_ascii_nocase(s.value_name, value_name)) {
            char text[si::k_text_max + 1];
            return si::read_text(s.field, text, sizeof(text)) ? std::string(text)
                                                              : std::string(k_registry_error);
        }
    }
    return k_registry_error;
}

std::string utc_timestamp() { return timestamp_of(now_seconds()); }

std::string guid_text(const guid& g) {
    char text[40];
    std::snprintf(text, sizeof(text), "%08lx%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(g.data1), static_cast<unsigned>(g.data2),
                  static_cast<unsigned>(g.data3), static_cast<unsigned>(g.data4[0]),
                  static_cast<unsigned>(g.data4[1]), static_cast<unsigned>(g.data4[2]),
                  static_cast<unsigned>(g.data4[3]), static_cast<unsigned>(g.data4[4]),
                  static_cast<unsigned>(g.data4[5]), static_cast<unsigned>(g.data4[6]),
                  static_cast<unsigned>(g.data4[7]));
    return text;
}

std::string decimal(vmk::s64 value) {
    char text[24];
    std::snprintf(text, sizeof(text), "%lld", static_cast<long long>(value));
    return text;
}

vmk::u64 fingerprint_hash(std::string_view bytes) {
    vmk::u64 hash = 0xcbf29ce484222325ull;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string json_escape(std::string_view text) {
    static const char k_hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 8);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (c < 0x80) {
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
                case '\b':
                    out += "\\b";
                    break;
                case '\f':
                    out += "\\f";
                    break;
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out += k_hex[c >> 4];
                        out += k_hex[c & 0xF];
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence is copied; anything else is one U+FFFD
        // per byte that cannot start or continue one.
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            low = c == 0xE0 ? 0xA0 : 0x80;
            high = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            low = c == 0xF0 ? 0x90 : 0x80;
            high = c == 0xF4 ? 0x8F : 0xBF;
        }
        bool valid = length != 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const unsigned char t = p[i + k];
            valid = k == 1 ? (t >= low && t <= high) : (t >= 0x80 && t <= 0xBF);
        }
        if (valid) {
            out.append(text.data() + i, length);
            i += length;
        } else {
            out += "\\ufffd";
            ++i;
        }
    }
    return out;
}

std::string json_text(const json_field* fields, std::size_t count) {
    std::string out = "{\n";
    for (std::size_t i = 0; i < count; ++i) {
        out += "\t\"";
        out += json_escape(fields[i].key != nullptr ? fields[i].key : "");
        out += "\": \"";
        out += json_escape(fields[i].value);
        out += i + 1 < count ? "\",\n" : "\"\n";
    }
    out += "}\n";
    return out;
}

std::string open_event_json() { return open_json_of(session_copy()); }
std::string close_event_json() { return close_json_of(session_copy()); }

ids_source set_ids_source(ids_source source) {
    return g_ids.exchange(source, std::memory_order_acq_rel);
}

void set_test_hooks(const test_hooks* hooks) { g_hooks.store(hooks, std::memory_order_release); }

void reset_session_for_tests() {
    std::lock_guard guard(g_state.lock);
    g_state.session_open = false;
    g_state.session = guid{};
    g_state.game_code = 0;
    g_state.user_id = 0;
}

void shell_services::telemetry_start() { start(); }
void shell_services::telemetry_open_event() { cservice_vexil::start(); }
void shell_services::telemetry_close_event(vmk::s32 timeout_seconds) {
    send_session_close(timeout_seconds);
    stop();
}

}  // namespace telemetry

namespace cservice_vexil {

vmk::u32 start() {
    const telemetry::ids_source source = telemetry::g_ids.load(std::memory_order_acquire);
    const telemetry::storefront_ids ids = source != nullptr ? source() : telemetry::default_ids();
    telemetry::send_session_open(ids.app_id, ids.user_id, telemetry::k_timeout_seconds);
    return 0;
}

}  // namespace cservice_vexil
