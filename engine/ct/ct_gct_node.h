// The GCT node: one shared node per GCTD image (engine/ct/ct_gct.h), found in
// the GCT registry by the image's name key, answering every node query by
// walking the image's bounding-box tree in place.
//
// The registry is an AVL tree of the registered nodes, rooted in the
// collision system record and guarded by the collision lock; it holds no
// reference of its own: a node leaves it when it is destroyed.
#pragma once

#include "engine/core/avl.h"
#include "engine/core/hashed_name.h"
#include "engine/ct/ct_node.h"

namespace vmk {

inline constexpr s32 k_ct_node_kind_gct = 16;

// Builds the shape of `primitive` (a record of the prepared image `data`'s
// primitive array) into `shape`: flags and user word from the record, bounds
// and category from its bounds record, owner 0. Pool vectors are read as
// three floats with w 0.
ct_shape* ct_shape_make(const void* data, ct_shape* shape, const void* primitive);

class ct_node_gct;
class csl_buffer;

// A node's registry entry.
struct ct_gct_link {
    avl_hook hook;
    ct_node_gct* node;
};

class ct_node_gct final : public ct_node {
public:
#define VMK_CT_TAIL override
    VMK_CT_NODE_QUERIES
    VMK_CT_NODE_COLLECTS
#undef VMK_CT_TAIL
    ct_node* destroy(u32 flags) override;

    // A new node over the image of `size` bytes, which it prepares, with one
    // reference; null when allocation, preparation or registration (a node
    // of that name exists) fails. The caller holds the collision lock and
    // keeps the image alive for the node's life.
    static ct_node_gct* create(void* data, u64 size, const char* source = nullptr);

    const u8* data() const { return data_; }
    // Hands the node one reference to the buffer holding its image, released
    // when the node is destroyed.
    void keep_buffer(csl_buffer* buffer);
    // The registry key: the image's name key.
    HashedName key() const;

    // Construction only; create builds the node in collision memory.
    ct_node_gct();

private:
    friend struct ct_gct_registry_traits;
    friend void ct_gct_registry_unlink_all();

    // Where a walk limited by the exclude-group mask starts; false when no
    // primitive can qualify.
    bool start(u64 excl, u32& root) const;
    template <class V, class Step>
    bool walk(u32 root, V& v, u64 excl, u32 cat, Step step) const;
    template <class V, class Shorten>
    bool nearest(ct_hit& h, const V& v, u64 excl, u32 cat, Shorten shorten) const;
    template <class Take>
    s32 collect(u64 excl, Take take) const;

    const u8* data_ = nullptr;
    ct_gct_link link_{};
    bool entered_ = false;
};

// The registered node of `key`, or null. The caller holds the collision lock.
ct_node_gct* ct_gct_registry_find(const HashedName& key);

// The registered node of `key`, or null, appending to `path` each step of the
// descent (the link left and the side taken: path_stack::k_left or k_right),
// so that the path ends at the parent of the node, or of the empty link where
// `key` would go. The caller holds the collision lock.
ct_node_gct* ct_gct_registry_find_path(const HashedName& key, path_stack& path);

// The registered node of `key` with one reference added under a shared hold
// of the collision lock, or null.
ct_node_gct* ct_gct_find_by_name(const HashedName& key);

// Lookups by name for game code; the references they add are the caller's.
struct ct_gct_registry {
    // ct_gct_find_by_name.
    static ct_node_gct* acquire(const HashedName& key);
    // The handle of the node acquire finds (the reference stays with the
    // caller, to be released by handle), or 0 when none is registered.
    static u32 handle_of(const HashedName& key);
};

// Registers the image of `size` bytes from memory the caller keeps alive:
// writes the node's id (one reference for the caller) or 0, and returns `out`.
// An image whose name is registered already gives that node's id.
u32* ct_register_gct(u32* out, void* image, u32 size);

// Registers the GCTD image a loaded buffer holds; a node it creates keeps a
// reference to the buffer. As ct_register_gct otherwise.
u32* ct_register_gct_buffer(u32* out, csl_buffer* buffer);

// Registers the GCTD file `path` names: the node of its file name when one
// is registered, else the file loaded into a buffer of collision memory
// (64-byte aligned) that the new node keeps. As ct_register_gct otherwise.
u32* ct_load_gct(u32* out, const char* path);

// Releases every node left in the registry.
void ct_gct_registry_teardown();

// Empties the library's own registry root without destroying anything: every
// registered node stops being findable, its references, storage and image
// untouched (no image is read). Runs by itself at program exit, when every
// thread using the library has stopped; takes no lock.
void ct_gct_registry_unlink_all();

}  // namespace vmk
