// A growable array of small trivially copyable values (32-bit texture
// references and the like), with the engine's growth rule: when full, the
// capacity becomes capacity + (capacity + 1) / 2, or 1 when that is 0, rounded
// up to a multiple of 16 (0 -> 16 -> 32 -> 48 -> 80 -> ...). The elements are
// copied into the new storage and the old storage freed.
//
// Storage comes from the allocator given at construction (null: the engine's
// default allocator), with the value's alignment. A growth the allocator
// refuses leaves the array as it was and push_back answers k_grow_array_full.
// One thread at a time.
#pragma once

#include <cstring>
#include <type_traits>

#include "engine/core/allocator.h"
#include "engine/core/system.h"
#include "engine/core/types.h"

namespace vmk {

inline constexpr u32 k_grow_array_full = 0xFFFFFFFFu;

template <class T>
class grow_array {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    explicit grow_array(isl_allocator* allocator = nullptr) : allocator_(allocator) {}
    ~grow_array() { reset(); }
    grow_array(const grow_array&) = delete;
    grow_array& operator=(const grow_array&) = delete;

    // The capacity that follows `capacity` when the array is full.
    static constexpr u32 next_capacity(u32 capacity) {
        u64 grown = u64{capacity} + (u64{capacity} + 1) / 2;
        if (grown == 0) {
            grown = 1;
        }
        grown = (grown + 15) & ~u64{15};
        return grown > 0xFFFFFFF0u ? 0 : static_cast<u32>(grown);
    }

    // Appends `value`: the index of the new element, or k_grow_array_full
    // when the storage could not grow.
    u32 push_back(const T& value) {
        if (count_ == capacity_ && !grow()) {
            return k_grow_array_full;
        }
        data_[count_] = value;
        return count_++;
    }

    // Count 0, storage freed, capacity 0.
    void reset() {
        if (data_ != nullptr) {
            alloc()->free(data_);
        }
        data_ = nullptr;
        capacity_ = 0;
        count_ = 0;
    }

    u32 count() const { return count_; }
    u32 capacity() const { return capacity_; }
    T* data() { return data_; }
    const T* data() const { return data_; }
    T& operator[](u32 i) { return data_[i]; }
    const T& operator[](u32 i) const { return data_[i]; }
    T* begin() { return data_; }
    T* end() { return data_ + count_; }

private:
    isl_allocator* alloc() {
        if (allocator_ == nullptr) {
            allocator_ = context().default_allocator;
        }
        return allocator_;
    }

    bool grow() {
        const u32 capacity = next_capacity(capacity_);
        if (capacity == 0 || capacity > (~std::size_t{0}) / sizeof(T)) {
            return false;
        }
        auto* fresh = static_cast<T*>(
            alloc()->allocate(std::size_t{capacity} * sizeof(T), alignof(T) < 4 ? 4 : alignof(T)));
        if (fresh == nullptr) {
            return false;
        }
        if (count_ != 0) {
            std::memcpy(fresh, data_, std::size_t{count_} * sizeof(T));
        }
        if (data_ != nullptr) {
            alloc()->free(data_);
        }
        data_ = fresh;
        capacity_ = capacity;
        return true;
    }

    isl_allocator* allocator_;
    T* data_ = nullptr;
    u32 capacity_ = 0;
    u32 count_ = 0;
};

}  // namespace vmk
