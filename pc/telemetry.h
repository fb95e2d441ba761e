// Session telemetry: the "Game Session-Open" event, sent once per run on the
// telemetry thread, and the "Game Session-Close" event, sent on the main
// thread at shutdown. Each is one JSON object posted to "<endpoint>/event" with
// the header "Content-Type: application/json"; the reply and any failure are
// ignored and nothing is retried or stored.
//
// Telemetry is off unless an endpoint is configured: the environment variable
// VORNAK5_TELEMETRY_URL names the endpoint's base URL ("https://host[:port]
// [/path]"; "/event" is appended). Plain "http://" is taken only for a
// loopback host (127.x.x.x, localhost, [::1]). An empty, unset or unusable
// value leaves telemetry off; no built-in endpoint is ever contacted. The value
// is never written to any log, and neither is the user id.
//
// Order of calls, as the shell makes them:
//   main thread      start()                         reads the setting, sets up HTTP
//   telemetry thread cservice_vexil::start()         the open event, then the thread ends
//   main thread      join the telemetry thread
//   main thread      send_session_close(5); stop()   the close event, tears HTTP down
// The open event sets the session values before its transfer; the join orders
// them before the close event reads them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "engine/core/types.h"

namespace telemetry {

inline constexpr const char* k_endpoint_variable = "VORNAK5_TELEMETRY_URL";
inline constexpr const char* k_event_path = "/event";
inline constexpr const char* k_content_type_header = "Content-Type: application/json";
inline constexpr const char* k_registry_error = "Registry Error";
inline constexpr vmk::s32 k_timeout_seconds = 5;
inline constexpr std::size_t k_endpoint_max = 2048;

// A 128-bit GUID in its usual parts.
struct guid {
    vmk::u32 data1 = 0;
    vmk::u16 data2 = 0;
    vmk::u16 data3 = 0;
    vmk::u8 data4[8] = {};
};

// Registry roots, by their usual values.
enum class root_key : vmk::u32 { local_machine = 0x80000002u };

// The endpoint setting's value made into the event URL.
enum class endpoint_status { off, on, refused };
// `off` for null or "", `refused` (with `why` set) for an unusable value.
endpoint_status endpoint_url(const char* setting, std::string* url, const char** why);

// Main thread, before the telemetry thread starts: reads the endpoint setting
// (the environment variable, or the given value) and, when it names a usable
// endpoint, sets the HTTP layer up. True when telemetry is on.
bool start();
bool start_with_endpoint(const char* setting);
// Main thread, after the telemetry thread was joined and the close event sent:
// tears the HTTP layer down; telemetry is off afterwards.
void stop();
bool is_on();

// The open event (telemetry thread): sets the session-open flag, makes the
// session GUID, keeps the game code and user id, and posts the event. Nothing
// happens while telemetry is off.
void send_session_open(vmk::u32 game_code, vmk::u64 user_id, vmk::s32 timeout_seconds);
// The close event (main thread): posted only when the open event started.
void send_session_close(vmk::s32 timeout_seconds);
// The same two under the names the shell's callers use ("reason" 5 is the
// time-out in seconds).
inline void post_open_event(vmk::u32 app_id, vmk::u64 user_id, vmk::s32 reason) {
    send_session_open(app_id, user_id, reason);
}
inline void post_close_event(vmk::s32 reason) { send_session_close(reason); }

// The machine facts under their registry names: the processor name, the OS
// name, build and product id, and the board and firmware texts; "Registry
// Error" for anything that cannot be read or is not known.
std::string read_registry_text(root_key root, const char* sub_key, const char* value_name);
// The current UTC time as "%Y-%m-%dT%H:%M:%SZ".
std::string utc_timestamp();
// 32 lowercase hexadecimal digits without separators.
std::string guid_text(const guid& g);
// Signed decimal, with a leading "-" for negative values.
std::string decimal(vmk::s64 value);
// 64-bit FNV-1a.
vmk::u64 fingerprint_hash(std::string_view bytes);

// A JSON string value's contents: '"' and '\' escaped, control characters
// escaped, bytes that are not valid UTF-8 replaced by U+FFFD.
std::string json_escape(std::string_view text);
struct json_field {
    const char* key;
    std::string value;
};
// "{\n", one "\t\"key\": \"value\"" line per field separated by ",\n", "\n}\n".
std::string json_text(const json_field* fields, std::size_t count);

// The open and close events' JSON texts from the current session values (the
// open event's made afresh; what send_session_open posts).
std::string open_event_json();
std::string close_event_json();

// The storefront's answers the telemetry thread sends with the open event.
struct storefront_ids {
    vmk::u32 app_id = 0;
    vmk::u64 user_id = 0;
};
using ids_source = storefront_ids (*)();
// Installs where the ids come from (null restores the default, which answers
// 0 and 0 until the storefront layer offers these queries); returns the
// previous source, null when that was the default.
ids_source set_ids_source(ids_source source);

// Test hooks: a fixed clock (seconds since 1970, UTC) and GUID maker; null
// members keep the system's. Null restores both.
struct test_hooks {
    vmk::s64 (*now)() = nullptr;
    void (*make_guid)(guid* out) = nullptr;
};
void set_test_hooks(const test_hooks* hooks);
// Forgets the session (flag, GUID, ids). Tests only.
void reset_session_for_tests();

}  // namespace telemetry

namespace cservice_vexil {

// The telemetry thread's work: asks the storefront for the user's id and the
// application id and sends the open event with the 5-second time-out. 0.
vmk::u32 start();

}  // namespace cservice_vexil
