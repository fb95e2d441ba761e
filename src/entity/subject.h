// Subjects and listeners: stage objects that something happens to, and the
// objects told about it. A subject is registered under a 32-bit handle,
// (list index << 16) | slot, in the stage-object manager's subject table,
// which also links it into its per-index list; its subclass keeps the
// listener list and the notification.
#pragma once

#include "engine/core/types.h"
#include "src/entity/entity.h"
#include "src/entity/rb_tree.h"

class CListenerBase {
public:
    CListenerBase() = default;
    CListenerBase(const CListenerBase&) = delete;
    CListenerBase& operator=(const CListenerBase&) = delete;
    virtual ~CListenerBase() = default;
};

class CSubjectBase {
public:
    static constexpr vmk::u32 k_unregistered = 0xFFFFFFFFu;

    CSubjectBase() {
        node.key = k_unregistered;
        link.owner = this;
    }
    CSubjectBase(const CSubjectBase&) = delete;
    CSubjectBase& operator=(const CSubjectBase&) = delete;
    virtual ~CSubjectBase() = default;
    virtual void Hook() {}
    virtual vmk::u64 GetListenerCount() const = 0;

    vmk::u32 handle() const { return node.key; }
    static constexpr vmk::u32 MakeHandle(vmk::u32 list_index, vmk::u16 slot) {
        return (list_index << 16) | slot;
    }

    entity::rb_node node;  // key: the handle
    CSubjectBase* value = this;
    entity::list_link link;
    vmk::s32 list_index = 0;
    vmk::u64 word = 0;
};
