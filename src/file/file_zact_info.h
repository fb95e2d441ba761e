// The zact info file ("data/boot/zact_info.bin") and small file classes.
//
// zact_info.bin: a 16-byte header (not read), the record count N (32-bit
// big-endian) at byte 16, 12 reserved bytes, then N records of 80 bytes from
// byte 32. A record keeps its bytes as stored except the 32-bit big-endian
// value at bytes 64-67, which the load brings into native order. The load
// copies the records into a block of its own (heap 2) and frees the file's
// bytes. A file shorter than its header, or whose count asks for more records
// than it holds, is refused with one line and loads no records; bytes after
// the last record are ignored.
//
// CFileParticleArchive notes whether its archive holds a particle archive
// ("ptc.par") and cut data ("cutdata.bin") while its members are walked.
//
// CFileStagePartOwner holds a stage-part helper made with the file and
// destroyed with it (through the stage parts' seam), and a value that starts
// at 1; a successful load hands the file to the helper.
//
// The deleters free what an owning pointer holds and clear the pointer;
// nothing happens for null.
//
// Threads: the parse hooks run where CFileBase runs them; reads from the
// thread that owns the object.
#pragma once

#include <new>

#include "engine/core/types.h"
#include "src/file/file_base.h"
#include "src/file/file_par.h"

inline constexpr vmk::u32 ZACT_HEADER_BYTES = 32;
inline constexpr vmk::u32 ZACT_RECORD_BYTES = 80;
inline constexpr vmk::u32 ZACT_VALUE_AT = 64;  // the swapped word of a record

struct ZactRecord {
    vmk::u8 head[ZACT_VALUE_AT];
    vmk::u32 value;
    vmk::u8 tail[12];
};
static_assert(sizeof(ZactRecord) == ZACT_RECORD_BYTES);

// A zact state record: every field 0 except the vector (0.125, 0.5, 3.75,
// 0.0) and the scale 1.0.
struct ZactState {
    vmk::u32 words[8];
    float vector[4];
    float scale;
    vmk::u32 tail[3];

    void Init();
};

class CFileZactInfo : public CFileBase {
public:
    CFileZactInfo(const char* path = "data/boot/zact_info.bin", int heap = 2,
                  int mode = FILE_MODE_READ_HIGH);
    ~CFileZactInfo() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // Null past the count.
    const ZactRecord* GetRecord(vmk::u32 index) const {
        return index < record_count ? records + index : nullptr;
    }

    ZactRecord* records = nullptr;  // owned copy (mem_alloc), null when none
    vmk::u32 record_count = 0;
};

class CFileParticleArchive : public CFileParEx {
public:
    // Heap 13, memory mode, walks its members on load.
    explicit CFileParticleArchive(const char* path);

    void OnMember(const char* member) override;

    vmk::u32 has_particle_archive = 0;
    vmk::u32 has_cut_data = 0;
};

class StagePartData;

class CFileStagePartOwner : public CFileBase {
public:
    CFileStagePartOwner(const char* path, int heap, int mode, int blocking = 0);
    ~CFileStagePartOwner() override;
    CFileStagePartOwner(const CFileStagePartOwner&) = delete;
    CFileStagePartOwner& operator=(const CFileStagePartOwner&) = delete;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    StagePartData* GetPart() const { return part_; }
    vmk::u32 GetValue() const { return value_; }
    void SetValue(vmk::u32 value) { value_ = value; }

private:
    StagePartData* part_ = nullptr;
    vmk::u32 value_ = 1;
};

// ---- Deleters ----

// Destroys the object through its virtual destructor.
template <class T>
void delete_owned(T*& object) {
    if (object != nullptr) {
        delete object;
        object = nullptr;
    }
}
// Frees a plain block from the global operator new.
void delete_block(void*& block);
// Frees an engine-allocator block (mem_free).
void free_block(void*& block);
// Frees a block from the sized global operator new.
void delete_sized(void*& block, std::size_t bytes);
