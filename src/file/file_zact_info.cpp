#include "src/file/file_zact_info.h"

#include <cstring>

#include "engine/core/bytes.h"
#include "engine/file/refusal.h"
#include "src/memory/alloc.h"
#include "src/stage/stage_parts_service.h"

using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

constexpr const char* k_zact_what = "zact: info file";
constexpr const char* k_zact_tag = "src\\file\\file_zact_info";
constexpr u32 k_count_at = 16;
constexpr int k_heap_records = 2;

}  // namespace

void ZactState::Init() {
    *this = ZactState{};
    vector[0] = 0.125f;
    vector[1] = 0.5f;
    vector[2] = 3.75f;
    vector[3] = 0.0f;
    scale = 1.0f;
}

CFileZactInfo::CFileZactInfo(const char* file_path, int heap_id, int file_mode)
    : CFileBase(file_path, heap_id, file_mode) {}

CFileZactInfo::~CFileZactInfo() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    mem_free(records);
    records = nullptr;
}

void CFileZactInfo::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    const auto* bytes = static_cast<const u8*>(data);
    vmk::refusal why{};
    u32 count = 0;
    if (loaded_size < ZACT_HEADER_BYTES) {
        why = {"shorter than the header", 0};
    } else {
        count = vmk::load_be32(bytes + k_count_at);
        if (u64{count} * ZACT_RECORD_BYTES > loaded_size - ZACT_HEADER_BYTES) {
            why = {"records past the end", k_count_at};
        }
    }
    ZactRecord* copy = nullptr;
    if (!why && count != 0) {
        mem_push_heap(k_heap_records, 0, 0);
        copy = static_cast<ZactRecord*>(mem_alloc(u64{count} * ZACT_RECORD_BYTES, k_zact_tag, 102));
        mem_pop_heap();
        if (copy == nullptr) {
            why = {"no memory for the records", k_count_at};
        }
    }
    if (why) {
        vmk::report_refusal(k_zact_what, why, loaded_size, path, data);
        return;
    }
    if (copy != nullptr) {
        std::memcpy(copy, bytes + ZACT_HEADER_BYTES, u64{count} * ZACT_RECORD_BYTES);
        for (u32 i = 0; i < count; ++i) {
            copy[i].value = vmk::load_be32(&copy[i].value);
        }
    }
    mem_free(records);
    records = copy;
    record_count = count;
    if (!HasFlag(FILE_FOREIGN_BUFFER)) {
        mem_free(data);
    }
    data = nullptr;
}

CFileParticleArchive::CFileParticleArchive(const char* file_path)
    : CFileParEx(file_path, 13, nullptr, FILE_MODE_READ_HIGH, 0, 0, 1) {}

void CFileParticleArchive::OnMember(const char* member) {
    if (member == nullptr) {
        return;
    }
    if (std::strstr(member, "ptc.par") != nullptr) {
        has_particle_archive = 1;
    }
    if (std::strstr(member, "cutdata.bin") != nullptr) {
        has_cut_data = 1;
    }
}

CFileStagePartOwner::CFileStagePartOwner(const char* file_path, int heap_id, int file_mode,
                                         int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking),
      part_(stage_parts::seam().create_part_data()) {}

CFileStagePartOwner::~CFileStagePartOwner() {
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
    stage_parts::seam().destroy_part_data(part_);
}

void CFileStagePartOwner::OnLoaded(vmk::u32, vmk::u8 loaded_status, vmk::u32) {
    if (loaded_status == FILE_STATUS_OK && data != nullptr && part_ != nullptr) {
        stage_parts::seam().attach_part_data(part_, *this);
    }
}

void delete_block(void*& block) {
    ::operator delete(block);
    block = nullptr;
}

void free_block(void*& block) {
    mem_free(block);
    block = nullptr;
}

void delete_sized(void*& block, std::size_t bytes) {
    if (block != nullptr) {
        ::operator delete(block, bytes);
        block = nullptr;
    }
}
