#include "pc/app_init.h"

#include "engine/pad/pad_layer.h"
#include "src/file/file_manager.h"
#include "src/memory/alloc.h"

namespace pc {

vmk::result app_service::InitApplication() {
    mem_push_heap(k_heap_instance, 0, 0);
    CFileManager::Create(k_file_manager_slots);
    mem_pop_heap();
    return vmk::k_ok;
}

void app_service::ShutdownApplication() {
    vmk::pad_shutdown();
    CFileManager::Destroy();
}

}  // namespace pc
