#include "src/render/cond_index.h"

#include <cstring>
#include <new>

namespace {

constinit CondIndex* g_global = nullptr;

// The word and bit of `id`, false outside the index.
bool locate(const CondIndex& index, vmk::u32 id, vmk::u32* word, vmk::u64* bit) {
    if (index.words == nullptr || id == render::k_cond_none || id < index.first ||
        id > index.last) {
        return false;
    }
    const vmk::u32 n = id - index.first;
    *word = n >> 6;
    *bit = vmk::u64{1} << (n & 63);
    return *word < index.word_count;
}

}  // namespace

bool CondIndex::Init(CondIndex& index, vmk::u32 first_id, vmk::u32 last_id) {
    Free(index);
    if (last_id < first_id) {
        return false;
    }
    const vmk::u32 count = ((last_id - first_id + 1) >> 6) + 1;
    index.words = new (std::nothrow) vmk::u64[count];
    if (index.words == nullptr) {
        return false;
    }
    std::memset(index.words, 0, sizeof(vmk::u64) * count);
    index.word_count = count;
    index.first = first_id;
    index.last = last_id;
    return true;
}

void CondIndex::Free(CondIndex& index) {
    delete[] index.words;
    index.words = nullptr;
    index.word_count = 0;
}

void CondIndex::CreateGlobal() {
    if (g_global != nullptr) {
        return;
    }
    auto* index = new (std::nothrow) CondIndex;
    if (index != nullptr && !Init(*index, 0, render::k_cond_global_last)) {
        delete index;
        index = nullptr;
    }
    g_global = index;
}

void CondIndex::DestroyGlobal() {
    if (g_global != nullptr) {
        Free(*g_global);
        delete g_global;
        g_global = nullptr;
    }
}

CondIndex* CondIndex::Global() { return g_global; }

void CondIndex::ResetPair(render::cond_pair& pair) {
    pair.id[0] = render::k_cond_none;
    pair.id[1] = render::k_cond_none;
}

void CondIndex::ReleasePair(const render::cond_pair& pair) {
    if (g_global == nullptr) {
        return;
    }
    for (vmk::u16 id : pair.id) {
        vmk::u32 word = 0;
        vmk::u64 bit = 0;
        if (locate(*g_global, id, &word, &bit)) {
            g_global->words[word] &= ~bit;
        }
    }
}

void CondIndex::Mark(CondIndex& index, vmk::u32 id) {
    vmk::u32 word = 0;
    vmk::u64 bit = 0;
    if (locate(index, id, &word, &bit)) {
        index.words[word] |= bit;
    }
}

bool CondIndex::InUse(const CondIndex& index, vmk::u32 id) {
    vmk::u32 word = 0;
    vmk::u64 bit = 0;
    return locate(index, id, &word, &bit) && (index.words[word] & bit) != 0;
}

namespace render {

// Callable with any pair; no id is ever assigned, so there is nothing to do.
void cond_begin_pass9(const cond_pair&) {}
void cond_end_pass9(const cond_pair&) {}
void cond_begin_pass6(const cond_pair&) {}
void cond_end_pass6(const cond_pair&) {}

}  // namespace render
