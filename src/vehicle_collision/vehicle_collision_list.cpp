#include "src/vehicle_collision/vehicle_collision_list.h"

#include <new>

#include "src/core/startup_globals.h"

constinit VehicleCollisionList g_vehicle_collision_list;

namespace {
const bool g_free_all_registered = core::register_exit_routine(
    [](void* list) { static_cast<VehicleCollisionList*>(list)->FreeAll(); },
    &g_vehicle_collision_list);

void unlink(VehicleCollisionList& list, VehicleCollisionNode* node) {
    if (node->prev != nullptr) {
        node->prev->next = node->next;
    } else {
        list.head = node->next;
    }
    if (node->next != nullptr) {
        node->next->prev = node->prev;
    } else {
        list.tail = node->prev;
    }
    node->prev = nullptr;
    node->next = nullptr;
    --list.count;
}
}  // namespace

VehicleCollisionNode* VehicleCollisionList::Add(void* object) {
    auto* node = new (std::nothrow) VehicleCollisionNode{tail, nullptr, object};
    if (node == nullptr) {
        return nullptr;
    }
    if (tail != nullptr) {
        tail->next = node;
    } else {
        head = node;
    }
    tail = node;
    ++count;
    return node;
}

bool VehicleCollisionList::Remove(VehicleCollisionNode* node) {
    for (VehicleCollisionNode* n = head; n != nullptr; n = n->next) {
        if (n == node) {
            unlink(*this, node);
            delete node;
            return true;
        }
    }
    return false;
}

void VehicleCollisionList::FreeAll() {
    while (head != nullptr) {
        VehicleCollisionNode* const node = head;
        unlink(*this, node);
        delete node;
    }
    tail = nullptr;
    count = 0;
}
