#include "src/file/file_scenario.h"

#include <cstring>
#include <initializer_list>
#include <vector>

#include "engine/core/rand15.h"
#include "src/file/be_fixup.h"

using vmk::u32;
using vmk::u64;
using vmk::u8;

namespace {

constexpr const char* k_what = "scenario: position file";
constexpr u32 k_record1_bytes = 24;
constexpr u32 k_record2_bytes = 80;
constexpr u32 k_node_bytes = 32;
constexpr u32 k_record6_bytes = 16;

constexpr u64 ops(std::initializer_list<u32> list) {
    u64 mask = 0;
    for (u32 op : list) {
        mask |= u64{1} << op;
    }
    return mask;
}
// Command lengths by op (every other op up to 43: two words, a value
// operand); the three-word commands start with an offset, then a value.
constexpr u64 k_offset_ops = ops({1, 2, 3, 4, 5, 8, 14, 16, 17, 18, 19, 24, 25, 37, 39, 42, 43});
constexpr u64 k_one_word_ops = ops({6, 12, 13});
constexpr u64 k_four_word_ops = ops({7, 34});
constexpr u64 k_three_word_ops = ops({32, 33});

// A table of the header: its count word, offset word and record size.
struct table {
    u32 at = 0;
    u32 count = 0;
    u32 record = 0;

    // Whether `offset` is the start of one of the first `count - n` records
    // (so that n records from it lie in the table).
    bool holds(u32 offset, u64 n = 1) const {
        if (at == 0 || offset < at || (offset - at) % record != 0) {
            return false;
        }
        return (offset - at) / record + n <= count;
    }
};

bool plan_table(be_fixup_plan& plan, u32 count_at, u32 offset_at, u32 record, const char* check,
                table* t) {
    t->count = plan.word(count_at);
    t->record = record;
    if (!plan.offset(offset_at, u64{t->count} * record, 4, check, &t->at)) {
        return false;
    }
    return t->count == 0 || t->at != 0 || plan.fail(check, offset_at);
}

bool plan_records1(be_fixup_plan& plan, const table& t1) {
    for (u32 i = 0; i < t1.count; ++i) {
        const u64 at = t1.at + u64{i} * k_record1_bytes;
        u32 unused = 0;
        if (!plan.swap(at, 1, "table 1 past the end") ||
            !plan.text(at + 4, "entry name past the end") ||
            !plan.swap(at + 8, 3, "table 1 past the end") ||
            !plan.offset(at + 20, 1, 1, "table-1 offset past the end", &unused)) {
            return false;
        }
    }
    return true;
}

bool plan_records2(be_fixup_plan& plan, const table& t2) {
    for (u32 i = 0; i < t2.count; ++i) {
        const u64 at = t2.at + u64{i} * k_record2_bytes;
        u32 unused = 0;
        if (!plan.offset(at, 1, 1, "table-2 offset past the end", &unused) ||
            !plan.swap(at + 4, 11, "table 2 past the end")) {
            return false;
        }
        for (u32 w = 12; w < 20; ++w) {
            if (!plan.offset(at + 4 * w, 1, 1, "table-2 offset past the end", &unused)) {
                return false;
            }
        }
    }
    return true;
}

bool plan_commands(be_fixup_plan& plan, const table& stream) {
    for (u32 i = 0; i < stream.count;) {
        const u64 at = stream.at + u64{i} * 4;
        bool offset_operand = false;
        const u32 length = CFileScenario::CommandLength(plan.word(at), &offset_operand);
        // A command cut by the stream's end keeps only the words inside it.
        const u32 words = length < stream.count - i ? length : stream.count - i;
        u32 unused = 0;
        if (!plan.swap(at, 1, "command stream past the end")) {
            return false;
        }
        if (words > 1) {
            const bool ok =
                offset_operand
                    ? plan.offset(at + 4, 1, 1, "command offset past the end", &unused) &&
                          plan.swap(at + 8, words - 2, "command stream past the end")
                    : plan.swap(at + 4, words - 1, "command stream past the end");
            if (!ok) {
                return false;
            }
        }
        i += words;
    }
    return true;
}

// A node link (first child, next sibling): a node of the node table, or 0.
bool plan_link(be_fixup_plan& plan, u64 field, const table& nodes, const char* check) {
    u32 to = 0;
    return plan.offset(field, k_node_bytes, 4, check, &to) &&
           (to == 0 || nodes.holds(to) || plan.fail(check, field));
}

bool plan_nodes(be_fixup_plan& plan, const table& nodes, const table& t1, const table& t2) {
    for (u32 i = 0; i < nodes.count; ++i) {
        const u64 at = nodes.at + u64{i} * k_node_bytes;
        const u32 kind = plan.word(at);
        if (!plan.swap(at, 1, "node table past the end")) {
            return false;
        }
        u32 data = 0;
        if (kind == SCENARIO_KIND_CHAPTER) {
            if (!plan.text(at + 4, "chapter name past the end")) {
                return false;
            }
        } else if (kind == SCENARIO_KIND_SEQUENCE) {
            if (!plan.offset(at + 4, k_record2_bytes, 4, "entry table not a table-2 record",
                             &data)) {
                return false;
            }
            if (data != 0) {
                const u32 entries = plan.word(data);
                const u32 count = plan.word(u64{data} + 4);
                if (!t2.holds(data) ||
                    (count != 0 && (entries == 0 || !t1.holds(entries, count)))) {
                    return plan.fail("entry table not a table-2 record", at + 4);
                }
            }
        } else if (!plan.offset(at + 4, 1, 1, "node data past the end", &data)) {
            return false;
        }
        const u32 continuation_count = plan.word(at + 28);
        u32 list = 0;
        if (!plan_link(plan, at + 8, nodes, "first child not a node") ||
            !plan_link(plan, at + 12, nodes, "next sibling not a node") ||
            !plan.offset(at + 16, 1, 1, "node offset past the end", &data) ||
            !plan.swap(at + 20, 1, "node table past the end") ||
            !plan.offset(at + 24, u64{continuation_count} * 4, 4, "continuations past the end",
                         &list) ||
            !plan.swap(at + 28, 1, "node table past the end")) {
            return false;
        }
        if (continuation_count != 0 && list == 0) {
            return plan.fail("continuations missing", at + 24);
        }
    }
    return true;
}

void plan_file(be_fixup_plan& plan) {
    if (!plan.inside(0, SCENARIO_HEADER_WORDS * 4)) {
        plan.fail("shorter than the header", 0);
        return;
    }
    for (u32 w : {0u, 1u, 2u, 3u, 4u, 6u, 8u, 10u, 13u, 15u, 17u, 18u, 19u}) {
        plan.swap(4 * w, 1, "shorter than the header");
    }
    table t1, t2, stream, nodes, t5, t6, t7;
    if (!plan_table(plan, 16, 20, k_record1_bytes, "table 1 past the end", &t1) ||
        !plan_table(plan, 24, 28, k_record2_bytes, "table 2 past the end", &t2) ||
        !plan_table(plan, 32, 36, 4, "command stream past the end", &stream) ||
        !plan_table(plan, 40, 44, k_node_bytes, "node table past the end", &nodes) ||
        !plan_table(plan, 52, 48, 4, "table 5 past the end", &t5) ||
        !plan_table(plan, 60, 56, k_record6_bytes, "table 6 past the end", &t6) ||
        !plan_table(plan, 68, 64, 4, "table 7 past the end", &t7)) {
        return;
    }
    if (!plan_records1(plan, t1) || !plan_records2(plan, t2) || !plan_commands(plan, stream) ||
        !plan_nodes(plan, nodes, t1, t2) || !plan.swap(t5.at, t5.count, "table 5 past the end") ||
        !plan.swap(t7.at, t7.count, "table 7 past the end")) {
        return;
    }
    for (u32 i = 0; i < t6.count; ++i) {
        const u64 at = t6.at + u64{i} * k_record6_bytes;
        u32 unused = 0;
        if (!plan.offset(at, 1, 1, "table-6 offset past the end", &unused) ||
            !plan.offset(at + 4, 1, 1, "table-6 offset past the end", &unused) ||
            !plan.swap(at + 8, 2, "table 6 past the end")) {
            return;
        }
    }
}

template <class T>
const T* target(const u32& word) {
    return be_fixup_target<const T>(&word);
}

bool same(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

}  // namespace

// ---- records ----

const ScenarioNode* ScenarioNode::Child() const { return target<ScenarioNode>(child); }
const ScenarioNode* ScenarioNode::Sibling() const { return target<ScenarioNode>(sibling); }
const char* ScenarioNode::Name() const {
    return kind == SCENARIO_KIND_CHAPTER ? target<char>(data) : nullptr;
}
const ScenarioRecord2* ScenarioNode::Entries() const {
    return kind == SCENARIO_KIND_SEQUENCE ? target<ScenarioRecord2>(data) : nullptr;
}
const u32* ScenarioNode::Continuations() const { return target<u32>(continuations); }

const char* ScenarioRecord1::Name() const { return target<char>(name); }

const ScenarioRecord1* ScenarioRecord2::Entry(u32 index) const {
    const auto* first = target<ScenarioRecord1>(entries);
    return first == nullptr || index >= count ? nullptr : first + index;
}

// ---- CFileScenario ----

CFileScenario::CFileScenario(const char* file_path, int heap_id, int file_mode, int blocking)
    : CFileBase(file_path, heap_id, file_mode, blocking) {}

CFileScenario::~CFileScenario() {
    // The parse hook must see the end of a request still running.
    if (!HasFlag(FILE_LOADED)) {
        CancelAndWait();
    }
}

u32 CFileScenario::CommandLength(u32 word, bool* offset_operand) {
    bool offset = false;
    u32 length = 1;
    const u32 op = word & 0x7FFFFFFFu;
    if ((word & 0x80000000u) != 0 && op <= SCENARIO_MAX_OP) {
        const u64 bit = u64{1} << op;
        length = (bit & k_one_word_ops) != 0     ? 1
                 : (bit & k_four_word_ops) != 0  ? 4
                 : (bit & k_three_word_ops) != 0 ? 3
                                                 : 2;
        offset = (bit & (k_offset_ops | k_three_word_ops)) != 0;
    }
    if (offset_operand != nullptr) {
        *offset_operand = offset;
    }
    return length;
}

void CFileScenario::OnLoaded(u32 loaded_size, u8 loaded_status, u32) {
    header = nullptr;
    if (loaded_status != FILE_STATUS_OK || data == nullptr) {
        return;
    }
    be_fixup_plan plan(data, loaded_size);
    plan_file(plan);
    if (!be_fixup_finish(plan, data, loaded_size, k_what, path)) {
        return;
    }
    header = static_cast<const u32*>(data);
}

template <class Visit>
const ScenarioNode* CFileScenario::Walk(const ScenarioNode* start, Visit visit) const {
    if (header == nullptr || start == nullptr) {
        return nullptr;
    }
    // Siblings go below children: a node, its subtree, then its siblings.
    std::vector<const ScenarioNode*> pending{start};
    for (u32 visits = 0; !pending.empty() && visits < NodeCount(); ++visits) {
        const ScenarioNode* n = pending.back();
        pending.pop_back();
        if (visit(n)) {
            return n;
        }
        if (const ScenarioNode* s = n->Sibling()) {
            pending.push_back(s);
        }
        if (const ScenarioNode* c = n->Child()) {
            pending.push_back(c);
        }
    }
    return nullptr;
}

const ScenarioNode* CFileScenario::TopLevel() const {
    // A file without nodes may still carry an offset for its empty table.
    return NodeCount() == 0 ? nullptr : target<ScenarioNode>(header[11]);
}

const ScenarioRecord2* CFileScenario::FindEntryById(u32 id) const {
    const auto* records = header == nullptr ? nullptr : target<ScenarioRecord2>(header[7]);
    for (u32 i = 0; records != nullptr && i < header[6]; ++i) {
        if (records[i].id == id) {
            return &records[i];
        }
    }
    return nullptr;
}

const ScenarioNode* CFileScenario::FindNode(const ScenarioNode* subtree, u32 id) const {
    return Walk(subtree, [id](const ScenarioNode* n) { return n->position_id == id; });
}

u32 CFileScenario::CountChapters() const {
    u32 count = 0;
    u32 steps = 0;
    for (const ScenarioNode* n = TopLevel(); n != nullptr && steps < NodeCount();
         n = n->Sibling(), ++steps) {
        count += n->kind == SCENARIO_KIND_CHAPTER ? 1 : 0;
    }
    return count;
}

const ScenarioNode* CFileScenario::GetChapter(u32 wanted) const {
    u32 index = 0;
    u32 steps = 0;
    for (const ScenarioNode* n = TopLevel(); n != nullptr && steps < NodeCount();
         n = n->Sibling(), ++steps) {
        if (n->kind == SCENARIO_KIND_CHAPTER && index++ == wanted) {
            return n;
        }
    }
    return nullptr;
}

const ScenarioNode* CFileScenario::FindChapter(const char* name) const {
    u32 steps = 0;
    for (const ScenarioNode* n = TopLevel(); n != nullptr && steps < NodeCount();
         n = n->Sibling(), ++steps) {
        if (n->kind == SCENARIO_KIND_CHAPTER && same(n->Name(), name)) {
            return n;
        }
    }
    return nullptr;
}

u32 CFileScenario::FindEntryIndex(const ScenarioNode* sequence, const char* entry) const {
    const ScenarioRecord2* table = sequence == nullptr ? nullptr : sequence->Entries();
    for (u32 i = 0; table != nullptr && i < table->count; ++i) {
        if (same(table->Entry(i)->Name(), entry)) {
            return i;
        }
    }
    return 0;
}

const ScenarioNode* CFileScenario::FindSequenceNode(const ScenarioNode* list,
                                                    const char* entry) const {
    return Walk(list, [entry](const ScenarioNode* n) {
        const ScenarioRecord2* table = n->Entries();
        for (u32 i = 0; table != nullptr && i < table->count; ++i) {
            if (same(table->Entry(i)->Name(), entry)) {
                return true;
            }
        }
        return false;
    });
}

const ScenarioNode* CFileScenario::FindChapterSequence(const char* chapter,
                                                       const char* entry) const {
    return FindSequenceNode(FindChapter(chapter), entry);
}

u32 CFileScenario::CollectSequenceNodes(const ScenarioNode* node, const ScenarioNode** out,
                                        u32 capacity) const {
    u32 count = 0;
    if (node == nullptr || capacity == 0) {
        return 0;
    }
    Walk(node->Child(), [&](const ScenarioNode* n) {
        if (n->kind == SCENARIO_KIND_SEQUENCE) {
            out[count++] = n;
        }
        return count == capacity;
    });
    return count;
}

u32 CFileScenario::SumEntryCounts(const ScenarioNode* node) const {
    if (node == nullptr || node->kind != SCENARIO_KIND_CHAPTER) {
        return 0;
    }
    u64 sum = 0;
    Walk(node->Child(), [&sum](const ScenarioNode* n) {
        if (const ScenarioRecord2* table = n->Entries()) {
            sum += table->count;
        }
        return false;
    });
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(sum);
}

u32 CFileScenario::PickContinuations(const ScenarioNode* node, const ScenarioNode** out,
                                     u32 capacity) const {
    u32 count = 0;
    // The load checked that a node with continuations has its list.
    while (header != nullptr && node != nullptr && node->continuation_count != 0 &&
           count < capacity) {
        const u32 x = vmk::game_rand15();
        const u32 id = node->Continuations()[x % node->continuation_count];
        node = FindNode(TopLevel(), id);
        out[count++] = node;
    }
    return count;
}
