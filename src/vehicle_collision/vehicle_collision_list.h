// The list of vehicle-collision objects: an intrusive doubly linked list of
// 24-byte nodes (links and the object), empty at load. The physics services
// link an object in when they make it; FreeAll, also the list's exit routine,
// frees every node that is still linked.
//
// Physics thread while the game runs; main thread at exit.
#pragma once

#include "engine/core/types.h"

struct VehicleCollisionNode {
    VehicleCollisionNode* prev = nullptr;
    VehicleCollisionNode* next = nullptr;
    void* object = nullptr;
};
static_assert(sizeof(VehicleCollisionNode) == 24);

class VehicleCollisionList {
public:
    VehicleCollisionNode* head = nullptr;
    VehicleCollisionNode* tail = nullptr;
    vmk::u64 count = 0;

    // Links a new node for `object` at the tail; null when no node can be made.
    VehicleCollisionNode* Add(void* object);
    // Unlinks and frees a node of this list; false for a node it does not hold.
    bool Remove(VehicleCollisionNode* node);
    // Unlinks and frees every node from the head on.
    void FreeAll();
};

extern constinit VehicleCollisionList g_vehicle_collision_list;
