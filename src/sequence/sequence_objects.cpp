#include "src/sequence/sequence_objects.h"

#include "src/core/unit_objects.h"

namespace seq {

constinit const core::word_pair kSequenceRecords[8] = {};
constinit sequence_ring g_sequence_ring;
constinit vmk::critical_section g_sequence_lock;

bool sequence_ring::push(const entry& e) {
    if (count >= k_entries) {
        return false;
    }
    entries[tail] = e;
    tail = (tail + 1) % k_entries;
    ++count;
    return true;
}

bool sequence_ring::pop(entry* out) {
    if (count == 0) {
        return false;
    }
    if (out != nullptr) {
        *out = entries[head];
    }
    head = (head + 1) % k_entries;
    --count;
    return true;
}

void sequence_ring::teardown() {
    head = 0;
    tail = 0;
    count = 0;
}

namespace {
const bool g_started = [] {
    bool ok = core::register_teardown(g_sequence_ring);
    return core::register_lock(g_sequence_lock) && ok;
}();
}  // namespace

}  // namespace seq
