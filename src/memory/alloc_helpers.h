// Small helpers over the game heaps for the data-file classes: each works on
// a field its caller owns (a pointer, or a self-relative offset) and leaves
// it in a defined state, the new block in it or cleared after a release.
// They keep no state of their own.
//
// - Allocations come from the calling thread's current heap selection
//   (mem_push_heap), tagged with this header's name; a failed allocation
//   leaves the field null (the zeroed form then writes nothing).
// - Every release accepts an empty field and does nothing with it, so a
//   destructor may release fields that were never filled; the field is
//   cleared before the block goes, so releasing twice releases once.
// - A self-relative offset is the signed distance in bytes from the field's
//   own address to the block; 0 is "none".
#pragma once

#include <cstring>
#include <new>

#include "engine/core/types.h"
#include "src/memory/alloc.h"

inline constexpr const char* k_alloc_helpers_tag = "src/memory/alloc_helpers.h";

template <class T>
T*& mem_alloc_into(T*& field, vmk::u32 size) {
    field = static_cast<T*>(mem_alloc(size, k_alloc_helpers_tag, __LINE__));
    return field;
}

template <class T>
T*& mem_alloc_zeroed_into(T*& field, vmk::u32 size) {
    if (mem_alloc_into(field, size) != nullptr) {
        std::memset(static_cast<void*>(field), 0, size);
    }
    return field;
}

// An object made with new: its (virtual) destructor runs and the object goes.
template <class T>
void mem_release_object(T*& field) {
    if (T* object = field) {
        field = nullptr;
        delete object;
    }
}

// Storage of the global operator new given back without a destructor.
template <class T>
void mem_delete_object(T*& field) {
    if (T* object = field) {
        field = nullptr;
        ::operator delete(static_cast<void*>(object));
    }
}

template <class T>
void mem_free_and_clear(T*& field) {
    if (T* block = field) {
        field = nullptr;
        mem_free(const_cast<void*>(static_cast<const void*>(block)));
    }
}

inline void mem_free_offset_and_clear(vmk::s32& field) {
    if (field != 0) {
        void* block = reinterpret_cast<vmk::u8*>(&field) + field;
        field = 0;
        mem_free(block);
    }
}

// For a constructor left by an exception after it took its blocks.
inline void mem_free_if_set(void* block) {
    if (block != nullptr) {
        mem_free(block);
    }
}
