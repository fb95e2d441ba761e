#include "src/util/small_util.h"

#include "engine/core/allocator.h"
#include "engine/gs/gs_service.h"

vmk::s32 is_empty_string(const char* text) { return text == nullptr || text[0] == '\0' ? 1 : 0; }

void gs_free(void* block) {
    if (block == nullptr) {
        return;
    }
    if (vmk::isl_allocator* allocator = vmk::gs_seam().allocator(); allocator != nullptr) {
        allocator->free(block);
    }
}
