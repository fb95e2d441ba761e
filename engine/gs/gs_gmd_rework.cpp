#include "engine/gs/gs_gmd.h"

namespace vmk {

result gs_gmd_merge_meshes(void*, bool) { return k_fail; }
result gs_gmd_build_skin_table(void*, cgs_gmd_skin_table*) { return k_fail; }
void gs_gmd_free_skin_table(cgs_gmd_skin_table* table) { *table = {}; }

}  // namespace vmk
