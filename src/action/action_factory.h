// The action factory: every action is created by its type id (0 to 405) through
// `CActionManager::CreateActionById` (type id, parent). The row of the id in the
// type table gives the class, the priority and the heap category; the factory
// selects that heap, allocates the object there and runs its constructor, which
// registers it with the manager when the slot of its id is empty.
//
// - An id without a class (the 15 ids of the table with none, negative ids, 406
//   and beyond): null, with nothing allocated and the heap selections untouched.
// - A failed allocation: null.
// - The slot of the id already taken: a second object is built all the same and
//   returned, unregistered; the slot keeps the first. Callers that need a single
//   instance look at the slot first (`get_or_create_action`); whoever keeps such
//   a duplicate deletes it (`DeleteNow`).
// - A constructor that throws: the block is freed, the heap selection popped, the
//   manager's lock released, and the exception goes on to the caller.
//
// The whole creation, constructor included, runs under the manager's recursive
// main lock, so constructors may create further actions on the same thread and
// another thread's creation waits until the outer one has returned.
#pragma once

#include "engine/core/types.h"

class CActionBase;

namespace action {

// `CreateActionById` on the manager singleton; null while there is none.
CActionBase* create_action_by_id(vmk::s32 type_id, CActionBase* parent);

// The live action of `type_id`, created under `parent` when the slot is empty.
// Null for ids without a class, without a manager, or when the allocation fails.
CActionBase* get_or_create_action(vmk::s32 type_id, CActionBase* parent);

}  // namespace action
