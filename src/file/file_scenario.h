// The scenario position file ("scenario2.bin" under "data/scenario%s/"): the
// story's tree of position nodes, a command stream and tables of fixed-size
// records that refer to each other by offsets. The scenario position manager
// loads it once and walks it in place.
//
// Big-endian on disk: an 80-byte header of 20 words {-, -, -, -, count 1,
// table 1 (24-byte records), count 2, table 2 (80-byte records), count 3,
// command stream (words), node count, nodes (32-byte; the first is the first
// node of the top-level list), table 5 (words), count 5, table 6 (16-byte
// records), count 6, table 7 (words), count 7, -, -}. The load swaps every
// word the layout names and turns every offset (file-relative, 0 = none)
// into one relative to the field that holds it.
//
// Checked before a byte changes: every table lies inside the file on a
// 4-byte boundary; every offset lies inside the file; no word is claimed
// twice; a node's first child and next sibling are nodes of the node table;
// a chapter's (kind 0) name and every table-1 record's name (word 1) end
// inside the file; a sequence node's (kind 5) entry table is a table-2
// record whose entries are table-1 records; a continuation list of count
// ids lies inside the file. Command-stream words: a word with the top bit
// set and an op (low 31 bits) of at most 43 starts a command of a fixed
// length whose first operand may be an offset; any other word stands alone;
// a command cut by the stream's end rebases nothing past it. A file failing
// a check loads as absent and one refusal line names the check.
//
// Walks: the tree's links are not trusted to form a tree, so every walk
// visits at most `node count` nodes (a cycle ends there). Array outputs take
// the caller's capacity and stop when it is full.
//
// Threads: the parse hook runs where CFileBase runs it; queries from the
// thread that owns the object. PickContinuations advances the game's shared
// random state (engine/core/rand15.h).
#pragma once

#include "engine/core/types.h"
#include "src/file/file_base.h"

inline constexpr vmk::u32 SCENARIO_HEADER_WORDS = 20;
inline constexpr vmk::u32 SCENARIO_KIND_CHAPTER = 0;
inline constexpr vmk::u32 SCENARIO_KIND_SEQUENCE = 5;
inline constexpr vmk::u32 SCENARIO_MAX_OP = 43;

// A node once loaded (offset words self-relative, 0 = none).
struct ScenarioNode {
    vmk::u32 kind;                // 0
    vmk::u32 data;                // 1: chapter name, or a sequence node's entry table
    vmk::u32 child;               // 2
    vmk::u32 sibling;             // 3
    vmk::u32 word4;               // 4: an offset
    vmk::u32 position_id;         // 5
    vmk::u32 continuations;       // 6: continuation_count ids
    vmk::u32 continuation_count;  // 7

    const ScenarioNode* Child() const;
    const ScenarioNode* Sibling() const;
    // Kind 0: the name (null when none or another kind).
    const char* Name() const;
    // Kind 5: the entry table (a table-2 record), null otherwise.
    const struct ScenarioRecord2* Entries() const;
    const vmk::u32* Continuations() const;
};
static_assert(sizeof(ScenarioNode) == 32);

// A table-1 record; word 1 is a sequence entry's name.
struct ScenarioRecord1 {
    vmk::u32 word0;
    vmk::u32 name;  // 1
    vmk::u32 words2[3];
    vmk::u32 word5;  // 5: an offset

    const char* Name() const;
};
static_assert(sizeof(ScenarioRecord1) == 24);

// A table-2 record; for a sequence node: word 0 its entries (table-1
// records), word 1 their count.
struct ScenarioRecord2 {
    vmk::u32 entries;  // 0
    vmk::u32 count;    // 1
    vmk::u32 id;       // 2
    vmk::u32 values[9];
    vmk::u32 offsets[8];  // 12-19

    const ScenarioRecord1* Entry(vmk::u32 index) const;  // null past the count
};
static_assert(sizeof(ScenarioRecord2) == 80);

class CFileScenario : public CFileBase {
public:
    CFileScenario(const char* path, int heap, int mode, int blocking);
    ~CFileScenario() override;

    void OnLoaded(vmk::u32 size, vmk::u8 status, vmk::u32 handle) override;

    // The length in words of the command starting with `word` (1 for a word
    // that starts none), and whether its first operand is an offset.
    static vmk::u32 CommandLength(vmk::u32 word, bool* offset_operand = nullptr);

    // All answer null or 0 when the file is not loaded.
    const ScenarioRecord2* FindEntryById(vmk::u32 id) const;
    // The first node in depth-first order from `subtree` (the node, its
    // children, then its next siblings) whose position id is `id`.
    const ScenarioNode* FindNode(const ScenarioNode* subtree, vmk::u32 id) const;
    vmk::u32 CountChapters() const;
    const ScenarioNode* GetChapter(vmk::u32 n) const;
    const ScenarioNode* FindChapter(const char* name) const;
    // The first kind-5 node, depth first from `list`, with an entry named
    // `entry`; the same from the chapter named `chapter`.
    const ScenarioNode* FindSequenceNode(const ScenarioNode* list, const char* entry) const;
    const ScenarioNode* FindChapterSequence(const char* chapter, const char* entry) const;
    // Index of the entry named `entry` of a sequence node, 0 when none.
    vmk::u32 FindEntryIndex(const ScenarioNode* sequence, const char* entry) const;
    // Every kind-5 node below `node` (from its first child, depth first)
    // into out[0..]; stops at `capacity`. Answers how many were written.
    vmk::u32 CollectSequenceNodes(const ScenarioNode* node, const ScenarioNode** out,
                                  vmk::u32 capacity) const;
    // For a kind-0 node: the sum of the entry counts of the kind-5 nodes
    // below it (0xFFFFFFFF at most); 0 otherwise.
    vmk::u32 SumEntryCounts(const ScenarioNode* node) const;
    // From `node`, while the current node has continuations: draws one with
    // the shared random state, looks its id up from the top-level list and
    // writes the node found (null when none, which ends the walk) to
    // out[i]. Stops when `capacity` entries are written. Answers the count.
    vmk::u32 PickContinuations(const ScenarioNode* node, const ScenarioNode** out,
                               vmk::u32 capacity) const;

    const ScenarioNode* TopLevel() const;
    vmk::u32 NodeCount() const { return header == nullptr ? 0 : header[10]; }

    const vmk::u32* header = nullptr;  // null unless loaded

private:
    // Depth-first from `start` (its next siblings included), at most
    // NodeCount() visits; stops when `visit` answers true and answers that
    // node (null when it never does).
    template <class Visit>
    const ScenarioNode* Walk(const ScenarioNode* start, Visit visit) const;
};
