#include "src/file/effect_id.h"

#include "engine/core/parse.h"

namespace ptc {

vmk::s32 effect_id(const char* name) {
    if (name == nullptr) {
        return -1;
    }
    vmk::u32 letters = 0;
    vmk::u32 i = 0;
    for (; i < 3 && name[i] != '\0'; ++i) {
        letters = letters * 26 + static_cast<unsigned char>(name[i]);
    }
    for (vmk::u32 k = i; k < 3; ++k) {
        letters *= 26;
    }
    const vmk::u32 number = i == 3 ? static_cast<vmk::u32>(vmk::str_to_int(name + 3)) : 0;
    return static_cast<vmk::s32>((letters - 45727u) * 10000u + number);
}

}  // namespace ptc
