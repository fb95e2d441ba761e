#include "src/serializer/archive/archive_binary.h"

#include <cstring>

#include "engine/core/bytes.h"
#include "src/memory/alloc.h"

using vmk::u32;
using vmk::u8;

CArchiveBinaryReader::CArchiveBinaryReader(const void* data, u32 length) {
    if (data == nullptr || length == 0) {
        return;
    }
    data_ =
        static_cast<u8*>(mem_alloc_aligned(length, 16, ARCHIVE_BINARY_TAG, ARCHIVE_BINARY_LINE));
    if (data_ != nullptr) {
        std::memcpy(data_, data, length);
        size_ = length;
    }
}

CArchiveBinaryReader::~CArchiveBinaryReader() { mem_free(data_); }

bool CArchiveBinaryReader::BigEndian() const {
    return size_ > ARCHIVE_BINARY_ORDER_BYTE && data_[ARCHIVE_BINARY_ORDER_BYTE] != 0;
}

void CArchiveBinaryReader::Read32(void* out) {
    if (position_ > size_ || size_ - position_ < 4) {
        std::memset(out, 0, 4);
        return;
    }
    u32 word = vmk::load_u32(data_ + position_);
    position_ += 4;
    if (BigEndian()) {
        word = vmk::byte_swap(word);
    }
    std::memcpy(out, &word, 4);
}

void CArchiveBinaryReader::Value32(u32* value) { Read32(value); }
void CArchiveBinaryReader::Value32(vmk::s32* value) { Read32(value); }
void CArchiveBinaryReader::Value32(float* value) { Read32(value); }

void CArchiveBinaryReader::Value128(void* value16) {
    auto* out = static_cast<u8*>(value16);
    if (position_ > size_ || size_ - position_ < 16) {
        std::memset(out, 0, 16);
        return;
    }
    const bool swap = BigEndian();
    for (u32 i = 0; i < 4; ++i) {
        u32 word = vmk::load_u32(data_ + position_ + 4 * i);
        vmk::store_u32(out + 4 * i, swap ? vmk::byte_swap(word) : word);
    }
    position_ += 16;
}

namespace {
void swap_in_place(void* p) { vmk::store_u32(p, vmk::byte_swap(vmk::load_u32(p))); }
}  // namespace

void CArchiveEndianSwap::Value32(u32* value) { swap_in_place(value); }
void CArchiveEndianSwap::Value32(vmk::s32* value) { swap_in_place(value); }
void CArchiveEndianSwap::Value32(float* value) { swap_in_place(value); }
void CArchiveEndianSwap::Value128(void* value16) {
    auto* p = static_cast<u8*>(value16);
    for (u32 i = 0; i < 4; ++i) {
        swap_in_place(p + 4 * i);
    }
}

CFileArchiveBinary::CFileArchiveBinary(const char* path)
    : CFileBase(path, k_heap_instance, FILE_MODE_READ) {}

CFileArchiveBinary::~CFileArchiveBinary() = default;
