#include "src/core/import_redirect.h"

namespace core {

constinit com_init_counter g_com_init_count;

}  // namespace core
