// Inline containers of the render core: a vector and a ring that never
// allocate. Both are plain enough to live in zero-filled static storage.
#pragma once

#include "engine/core/types.h"

namespace vmk {

// A vector with room for N elements inline; `Spare` extra elements of storage.
template <class T, u32 N, u32 Spare = 0>
struct t_fixed_vector {
    T* data;
    u32 capacity;
    u32 count;
    T storage[N + Spare];

    t_fixed_vector() : data(storage), capacity(N), count(0) {}
    ~t_fixed_vector() { count = 0; }
    t_fixed_vector(const t_fixed_vector&) = delete;
    t_fixed_vector& operator=(const t_fixed_vector&) = delete;

    bool full() const { return count >= capacity; }
    // Appends at the end; false when full.
    bool push_back(const T& value) {
        if (full()) {
            return false;
        }
        data[count++] = value;
        return true;
    }
};

// Bisection over entries keyed by an unsigned 64-bit value at their start:
// the index of an equal key, or -1.
template <class T, u32 N, u32 Spare>
s32 fixed_vector_find(const t_fixed_vector<T, N, Spare>& v, u64 key) {
    u32 lo = 0;
    u32 hi = v.count;
    while (lo < hi) {
        const u32 mid = lo + (hi - lo) / 2;
        const u64 k = v.data[mid].key;
        if (k == key) {
            return static_cast<s32>(mid);
        }
        if (k < key) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return -1;
}

// A FIFO ring of capacity N with N + 1 inline slots.
template <class T, u32 N>
struct t_fixed_ring {
    T* slots;
    u32 last;
    u32 count;
    u32 read;
    u32 write;
    T storage[N + 1];

    t_fixed_ring() : slots(storage), last(N), count(0), read(0), write(0) {}
    ~t_fixed_ring() {
        while (read != write) {
            read = read == last ? 0 : read + 1;
        }
        count = read = write = 0;
    }
    t_fixed_ring(const t_fixed_ring&) = delete;
    t_fixed_ring& operator=(const t_fixed_ring&) = delete;

    // False when the ring holds N elements already.
    bool push(const T& value) {
        if (count >= last) {
            return false;
        }
        slots[write] = value;
        write = write == last ? 0 : write + 1;
        ++count;
        return true;
    }
    // False when empty.
    bool pop(T* out) {
        if (count == 0) {
            return false;
        }
        *out = slots[read];
        read = read == last ? 0 : read + 1;
        --count;
        return true;
    }
};

}  // namespace vmk
