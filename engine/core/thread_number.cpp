#include "engine/core/thread_number.h"

#include "engine/core/assert.h"
#include "engine/core/system.h"
#include "engine/core/thread_record.h"
#include "platform/threads/threads.h"

namespace vmk {
namespace {

thread_number_state& state() { return context().thread_numbers; }

// Under the lock: the number held by `os_id`, or 0.
u32 find_locked(thread_number_state& s, u64 os_id) {
    for (u32 word = 0; word < k_max_engine_threads / 64; ++word) {
        u64 bits = s.bitmap[word];
        while (bits != 0) {
            const u32 bit = static_cast<u32>(__builtin_ctzll(bits));
            bits &= bits - 1;
            const u32 index = word * 64 + bit;
            if (s.os_id[index] == os_id) {
                return index + 1;
            }
        }
    }
    return 0;
}

// Gives `number` back: its bit, id and references are cleared.
void release(thread_number_state& s, u32 number) {
    spin_guard guard(s.lock);
    s.references[number - 1] = 0;
    s.bitmap[(number - 1) / 64] &= ~(u64{1} << ((number - 1) % 64));
    s.os_id[number - 1] = 0;
    --s.registered;
}

}  // namespace

result thread_register() {
    thread_record& me = this_thread();
    thread_number_state& s = state();
    if (me.engine_thread_number != 0) {
        ++s.references[me.engine_thread_number - 1];
        return 1;
    }
    const u64 os_id = platform::threads::current_id();
    spin_guard guard(s.lock);
    if (const u32 found = find_locked(s, os_id); found != 0) {
        me.engine_thread_number = found;
        ++s.references[found - 1];
        return 1;
    }
    // First clear bit after the last number handed out, wrapping around.
    for (u32 step = 0; step < k_max_engine_threads; ++step) {
        const u32 bit = (s.last + step) % k_max_engine_threads;  // number last + step + 1
        u64& word = s.bitmap[bit / 64];
        const u64 mask = u64{1} << (bit % 64);
        if ((word & mask) == 0) {
            word |= mask;
            ++s.registered;
            const u32 number = bit + 1;
            s.os_id[bit] = os_id;
            s.references[bit] = 1;
            s.last = number;
            me.engine_thread_number = number;
            return 0;
        }
    }
    return k_fail;
}

thread_record::~thread_record() {
    const u32 number = engine_thread_number;
    if (number == 0) {
        return;
    }
    release(state(), number);
    engine_thread_number = 0;
}

u32 thread_number() {
    thread_record& me = this_thread();
    if (me.engine_thread_number != 0) {
        return me.engine_thread_number;
    }
    {
        thread_number_state& s = state();
        spin_guard guard(s.lock);
        if (const u32 found = find_locked(s, platform::threads::current_id()); found != 0) {
            me.engine_thread_number = found;
            return found;
        }
    }
    if (failed(thread_register())) {
        // Owner locks name their owner by this number; without one they cannot work.
        VMK_FATAL("all 4,096 engine thread numbers are in use");
    }
    return me.engine_thread_number;
}

result thread_unregister() {
    thread_record& me = this_thread();
    const u32 number = me.engine_thread_number;
    if (number == 0) {
        return k_fail;
    }
    thread_number_state& s = state();
    if (s.references[number - 1] > 1) {
        --s.references[number - 1];
        return 1;
    }
    release(s, number);
    me.engine_thread_number = 0;
    return 0;
}

}  // namespace vmk
