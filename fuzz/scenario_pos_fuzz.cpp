// libFuzzer target for the scenario position file: the input is handed, as a
// loaded block of exactly its size, to the parse hook; every query is then
// made over the loaded tree. Every node, record and text handed out must lie
// inside the block, and every walk must end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/core/rand15.h"
#include "fuzz/data_file_fuzz.h"
#include "fuzz/fuzz_check.h"
#include "src/file/file_scenario.h"

namespace {

constexpr std::size_t k_max_input = 1 << 16;

using fuzz::check;
using block = fuzz::block_view;

void scenario(std::uint8_t* data, std::size_t size) {
    const block b{data, size};
    CFileScenario f("fuzz/scenario2.bin", 2, FILE_MODE_READ, 0);
    fuzz::parse(f, data, size);
    if (f.header == nullptr) {
        return;
    }
    vmk::rand15_set_state(vmk::k_rand15_start);
    const ScenarioNode* top = f.TopLevel();
    check(top == nullptr || b.holds(top, sizeof *top));
    const vmk::u32 chapters = f.CountChapters();
    for (vmk::u32 c = 0; c <= chapters && c < 16; ++c) {
        const ScenarioNode* ch = f.GetChapter(c);
        if (ch == nullptr) {
            continue;
        }
        check(b.holds(ch, sizeof *ch));
        if (const char* name = ch->Name()) {
            check(b.holds_text(name));
            check(f.FindChapter(name) != nullptr);
            f.FindChapterSequence(name, "a");
        }
        f.SumEntryCounts(ch);
        const ScenarioNode* out[32] = {};
        const vmk::u32 n = f.CollectSequenceNodes(ch, out, 32);
        check(n <= 32);
        for (vmk::u32 i = 0; i < n; ++i) {
            check(b.holds(out[i], sizeof(ScenarioNode)));
            const ScenarioRecord2* table = out[i]->Entries();
            check(table == nullptr || b.holds(table, sizeof *table));
            for (vmk::u32 e = 0; table != nullptr && e < table->count && e < 8; ++e) {
                const ScenarioRecord1* entry = table->Entry(e);
                check(b.holds(entry, sizeof *entry));
                if (entry->Name() != nullptr) {
                    check(b.holds_text(entry->Name()));
                    f.FindEntryIndex(out[i], entry->Name());
                    f.FindSequenceNode(top, entry->Name());
                }
            }
        }
    }
    for (vmk::u32 i = 0; i < f.NodeCount() && i < 16; ++i) {
        const ScenarioNode* n = f.FindNode(top, i);
        if (n == nullptr) {
            continue;
        }
        check(b.holds(n, sizeof *n));
        check(n->Continuations() == nullptr ||
              b.holds(n->Continuations(), 4 * std::size_t{n->continuation_count}));
        const ScenarioNode* out[8] = {};
        check(f.PickContinuations(n, out, 8) <= 8);
    }
    f.FindEntryById(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::data_file_fuzz_init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > k_max_input) {
        return 0;
    }
    std::unique_ptr<std::uint8_t[]> copy = fuzz::exact_copy(bytes, size);
    scenario(copy.get(), size);
    return 0;
}
