#include "platform/pads/pads.h"

#include <vector>

namespace platform::pads {
namespace {

bool null_start() { return true; }
void null_stop() {}
int null_list(device_info*, int) { return 0; }
bool null_read(std::int32_t, pad_state* out) {
    *out = pad_state{};
    return false;
}
bool null_rumble(std::int32_t, std::uint16_t, std::uint16_t) { return false; }
bool null_change(bool*) { return false; }
int null_count() { return 0; }
std::uint32_t null_layout() { return 0; }
void null_mouse(mouse_state* out) { *out = mouse_state{}; }
void null_keys(std::uint8_t* keys) {
    for (int k = 0; k < k_key_count; ++k) {
        keys[k] = 0;
    }
}

const backend k_null{"null",      null_start, null_stop,  null_list, null_read,   null_rumble,
                     null_change, null_count, null_count, null_keys, null_layout, null_mouse};

const backend* g_current = &k_null;

// ---- scripted ----

struct scripted_device {
    device_info info;
    pad_state state;
    scripted::motors motors;
};

struct scripted_state {
    std::vector<scripted_device> devices;
    std::int32_t next_id = 0;
    bool change = false;
    bool arrived = false;
    int keyboards = 0;
    int mice = 0;
    std::uint8_t keys[k_key_count] = {};
    mouse_state mouse;
};

scripted_state& script() {
    static scripted_state s;
    return s;
}

scripted_device* find(std::int32_t id) {
    for (scripted_device& d : script().devices) {
        if (d.info.id == id) {
            return &d;
        }
    }
    return nullptr;
}

int scripted_list(device_info* out, int capacity) {
    int n = 0;
    for (const scripted_device& d : script().devices) {
        if (n >= capacity) {
            break;
        }
        out[n++] = d.info;
    }
    return n;
}

bool scripted_read(std::int32_t id, pad_state* out) {
    const scripted_device* d = find(id);
    if (d == nullptr) {
        *out = pad_state{};
        return false;
    }
    *out = d->state;
    out->connected = true;
    return true;
}

bool scripted_rumble(std::int32_t id, std::uint16_t low, std::uint16_t high) {
    scripted_device* d = find(id);
    if (d == nullptr) {
        return false;
    }
    d->motors.low = low;
    d->motors.high = high;
    ++d->motors.calls;
    return true;
}

bool scripted_change(bool* arrived) {
    scripted_state& s = script();
    if (!s.change) {
        return false;
    }
    s.change = false;
    if (arrived != nullptr) {
        *arrived = s.arrived;
    }
    return true;
}

int scripted_keyboards() { return script().keyboards; }
int scripted_mice() { return script().mice; }
void scripted_keys(std::uint8_t* keys) {
    for (int k = 0; k < k_key_count; ++k) {
        keys[k] = script().keys[k];
    }
}

void scripted_mouse(mouse_state* out) {
    mouse_state& m = script().mouse;
    *out = m;
    m.dx = m.dy = 0.0f;
    m.wheel = 0;
}

const backend k_scripted{"scripted",    null_start,      null_stop,       scripted_list,
                         scripted_read, scripted_rumble, scripted_change, scripted_keyboards,
                         scripted_mice, scripted_keys,   null_layout,     scripted_mouse};

}  // namespace

const backend& current() { return *g_current; }
const backend& null_backend() { return k_null; }

const backend* set_backend(const backend* b) {
    const backend* previous = g_current;
    g_current = b != nullptr ? b : &k_null;
    return previous == &k_null ? nullptr : previous;
}

bool start() { return g_current->start(); }
void stop() { g_current->stop(); }
int list(device_info* out, int capacity) {
    return capacity > 0 && out != nullptr ? g_current->list(out, capacity) : 0;
}
bool read(std::int32_t id, pad_state* out) { return g_current->read(id, out); }
bool rumble(std::int32_t id, std::uint16_t low, std::uint16_t high) {
    return g_current->rumble(id, low, high);
}
bool take_device_change(bool* arrived) { return g_current->take_device_change(arrived); }
int keyboard_count() { return g_current->keyboard_count(); }
int mouse_count() { return g_current->mouse_count(); }
void read_keys(std::uint8_t* keys) { g_current->read_keys(keys); }
std::uint32_t layout_word() { return g_current->layout_word(); }
void read_mouse(mouse_state* out) { g_current->read_mouse(out); }

namespace scripted {

const backend& get() { return k_scripted; }

void reset() { script() = scripted_state{}; }

std::int32_t add(const device_info& info) {
    scripted_state& s = script();
    scripted_device d;
    d.info = info;
    d.info.id = s.next_id++;
    s.devices.push_back(d);
    s.change = true;
    s.arrived = true;
    return d.info.id;
}

void remove(std::int32_t id) {
    scripted_state& s = script();
    for (auto it = s.devices.begin(); it != s.devices.end(); ++it) {
        if (it->info.id == id) {
            s.devices.erase(it);
            s.change = true;
            s.arrived = false;
            return;
        }
    }
}

void set_state(std::int32_t id, const pad_state& state) {
    if (scripted_device* d = find(id)) {
        d->state = state;
    }
}

motors motors_of(std::int32_t id) {
    const scripted_device* d = find(id);
    return d != nullptr ? d->motors : motors{};
}

void set_keyboards_and_mice(int keyboards, int mice) {
    script().keyboards = keyboards;
    script().mice = mice;
}

void set_key(int key, bool held) {
    if (key >= 0 && key < k_key_count) {
        script().keys[key] = held ? 1 : 0;
    }
}

void set_mouse(const mouse_state& state) { script().mouse = state; }

}  // namespace scripted
}  // namespace platform::pads
