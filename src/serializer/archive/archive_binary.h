// The binary archive serializer: small binary data files with a 16-byte header
// whose byte 5 gives the byte order (0 little-endian, the machine's order;
// anything else big-endian), followed by records of 32-bit words and 16-byte
// values of four 32-bit words.
//
// CArchive is the one interface through which such records are walked, one
// call per field in the record's order. CArchiveBinaryReader reads the fields
// one after another from a private 16-byte-aligned copy of the data and turns
// them into the machine's order; CArchiveEndianSwap reverses the words in
// place where they lie. CFileArchiveBinary is the data file of such files: it
// loads the bytes and leaves them to its owner.
//
// Outside data: the reader never reads past its copy. A read that does not fit
// in what is left stores 0 and does not advance, so a short file reads as
// zeros from the field that no longer fits. A block of fewer than 6 bytes has
// no byte-order flag and reads as little-endian.
#pragma once

#include "engine/core/types.h"
#include "src/file/file_base.h"

// Allocation tag of the reader's copy.
inline constexpr const char* ARCHIVE_BINARY_TAG = "src\\serializer\\archive\\archive_binary";
inline constexpr vmk::u32 ARCHIVE_BINARY_LINE = 24;
// The header before the first record, and where its byte-order flag lies.
inline constexpr vmk::u32 ARCHIVE_BINARY_HEADER = 16;
inline constexpr vmk::u32 ARCHIVE_BINARY_ORDER_BYTE = 5;

class CArchive {
public:
    virtual ~CArchive() = default;
    // A 16-byte value of four 32-bit words.
    virtual void Value128(void* value16) = 0;
    // A 32-bit value; the three forms behave the same.
    virtual void Value32(vmk::u32* value) = 0;
    virtual void Value32(vmk::s32* value) = 0;
    virtual void Value32(float* value) = 0;
};

class CArchiveBinaryReader final : public CArchive {
public:
    // Copies `length` bytes of `data` into a block of the heap the caller has
    // selected (16-byte aligned); the position starts after the header. A
    // copy that cannot be allocated leaves an empty reader (every read 0).
    CArchiveBinaryReader(const void* data, vmk::u32 length);
    ~CArchiveBinaryReader() override;
    CArchiveBinaryReader(const CArchiveBinaryReader&) = delete;
    CArchiveBinaryReader& operator=(const CArchiveBinaryReader&) = delete;

    void Value128(void* value16) override;
    void Value32(vmk::u32* value) override;
    void Value32(vmk::s32* value) override;
    void Value32(float* value) override;

    bool BigEndian() const;
    vmk::u32 Position() const { return position_; }
    vmk::u32 Size() const { return size_; }

private:
    void Read32(void* out);

    vmk::u8* data_ = nullptr;
    vmk::u32 size_ = 0;
    vmk::u32 position_ = ARCHIVE_BINARY_HEADER;
};

// Reverses the byte order of each 32-bit word at the given address, in place.
class CArchiveEndianSwap final : public CArchive {
public:
    void Value128(void* value16) override;
    void Value32(vmk::u32* value) override;
    void Value32(vmk::s32* value) override;
    void Value32(float* value) override;
};

// A data file of this kind: heap 2, FILE_MODE_READ, asynchronous. Its parse
// hook does nothing; the owner processes `data` itself.
class CFileArchiveBinary : public CFileBase {
public:
    explicit CFileArchiveBinary(const char* path);
    ~CFileArchiveBinary() override;
};
