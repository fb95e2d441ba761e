// Shared pieces of the sound data tests: a block of exactly a table's size
// (so AddressSanitizer sees any read past it).
#pragma once

#include <cstring>
#include <memory>

#include "engine/core/types.h"
#include "tools/fixtures/sllz_writer.h"

namespace sndtest {

struct block {
    explicit block(const fixtures::bytes& image)
        : bytes(new vmk::u8[image.empty() ? 1 : image.size()]),
          size(static_cast<vmk::u32>(image.size())) {
        if (!image.empty()) {
            std::memcpy(bytes.get(), image.data(), image.size());
        }
    }
    vmk::u8* get() const { return bytes.get(); }

    std::unique_ptr<vmk::u8[]> bytes;
    vmk::u32 size;
};

}  // namespace sndtest
