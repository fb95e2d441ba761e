// What the fuzz targets of data files share: the heaps started with the
// debug output silenced (refusal lines are expected by the thousand), and a
// file's parse hook run over an input as the request's completion would,
// with the input as a block the file does not own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "platform/debug_output/debug_output.h"
#include "src/file/file_base.h"
#include "src/memory/startup.h"

namespace fuzz {

inline void data_file_fuzz_init() {
    mem_startup();
    platform::debug_output::set_sink([](const char*, void*) {}, nullptr);
}

// The input as a block of exactly its size (one byte when it is empty), so
// that a read past it is caught.
inline std::unique_ptr<std::uint8_t[]> exact_copy(const std::uint8_t* bytes, std::size_t size) {
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size == 0 ? 1 : size]);
    if (size != 0) {
        std::memcpy(copy.get(), bytes, size);
    }
    return copy;
}

// Runs each reader over its own exact copy of the input (a reader may change
// its block in place, so no reader sees another's changes).
using reader = void (*)(std::uint8_t* copy, std::size_t size);
inline void run_each(const std::uint8_t* bytes, std::size_t size,
                     std::initializer_list<reader> readers) {
    for (const reader run : readers) {
        const std::unique_ptr<std::uint8_t[]> copy = exact_copy(bytes, size);
        run(copy.get(), size);
    }
}

// The loaded block a target checks its results against.
struct block_view {
    const std::uint8_t* begin;
    std::size_t size;

    bool holds(const void* p, std::size_t bytes) const {
        const auto* b = static_cast<const std::uint8_t*>(p);
        return b >= begin && bytes <= size && b <= begin + size - bytes;
    }
    bool holds_text(const char* p) const {
        return holds(p, 1) &&
               std::memchr(p, 0, begin + size - reinterpret_cast<const std::uint8_t*>(p)) !=
                   nullptr;
    }
};

template <class File>
void parse(File& file, std::uint8_t* copy, std::size_t size) {
    file.data = copy;
    file.flags.fetch_or(FILE_FOREIGN_BUFFER);
    file.OnLoaded(static_cast<vmk::u32>(size), FILE_STATUS_OK, 0);
}

}  // namespace fuzz
