// The builder of one action class, for `action::set_type_builder`:
//
//     action::set_type_builder(397, &action::build_action<CActionSaveMenu>);
//
// It allocates the object (with the class's own allocation operator where the
// class has one) and runs the constructor with (type id, priority, heap category,
// parent id). A failed allocation gives null and runs no constructor; a
// constructor that throws frees the block and passes the exception on. A class
// allocation operator that can fail must be declared noexcept and answer null.
#pragma once

#include <new>

#include "src/action/action_type_table.h"

namespace action {

template <class T>
CActionBase* build_action(int type_id, int priority, int heap, int parent_id) {
    if constexpr (requires { new (std::nothrow) T(type_id, priority, heap, parent_id); }) {
        return new (std::nothrow) T(type_id, priority, heap, parent_id);
    } else {
        return new T(type_id, priority, heap, parent_id);
    }
}

}  // namespace action
