// libFuzzer target for column tables.
//
// The input is a table file. It is loaded as the file manager would hand it
// over, with and without the text cache, and every cell of the first rows and
// columns is read through every getter; the cached and uncached text reads
// must agree. Small tables are also loaded as the three completion tables and
// as each game table (minigame, shop, driving, idol, batting, baseball and the
// small lookups), and every query is asked.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "fuzz/fuzz_check.h"
#include "platform/debug_output/debug_output.h"
#include "src/file/file_ability.h"
#include "src/file/file_baseball.h"
#include "src/file/file_batting.h"
#include "src/file/file_complete.h"
#include "src/file/file_complete_lists.h"
#include "src/file/file_correlation.h"
#include "src/file/file_csv.h"
#include "src/file/file_drive.h"
#include "src/file/file_explanation.h"
#include "src/file/file_feature_tables.h"
#include "src/file/file_idol.h"
#include "src/file/file_nagoya_cochin.h"
#include "src/file/file_single_tables.h"
#include "src/file/file_small_tables.h"
#include "src/file/file_tougijyo.h"
#include "src/file/file_world_tables.h"
#include "src/memory/alloc.h"
#include "src/memory/startup.h"
#include "src/sequence/sequence_service.h"

namespace {

using vmk::s32;
using vmk::u16;
using vmk::u32;
using vmk::u8;

constexpr std::size_t k_max_input = 1 << 16;
constexpr u32 k_max_columns = 40;
constexpr u32 k_max_rows = 160;
constexpr u32 k_max_completion_rows = 48;

using fuzz::check;

class fuzz_flags final : public seq::service {
public:
    u32 IsFlag(u32 group, u32 bit, u32 wanted) override {
        return (flags.count({group, bit}) != 0) == ((wanted & 1u) != 0) ? 1u : 0u;
    }
    void SetFlag(u32 group, u32 bit, u32 state) override {
        if (state != 0) {
            flags.insert({group, bit});
        } else {
            flags.erase({group, bit});
        }
    }
    const char* GetStageName(u32 id) override {
        static const char* const names[] = {"STID_A", "STID_B", "", "A"};
        return id < 4 ? names[id] : nullptr;
    }
    // A story in progress with small id ranges, so the menu tables walk them.
    bool has_scenario_state() override { return true; }
    u16 scenario_u16(u32 offset) override { return static_cast<u16>(offset & 7u); }
    u32 scenario_record_word(u32 record, u32 field) override { return (record + field) & 3u; }
    bool HasListedFlag(s32 group, s32 bit) override { return ((group ^ bit) & 1) != 0; }
    u32 chara_level(u32 chara, u32 track) override { return (chara + track) % 3; }
    s32 chara_points(u32) override { return 1000; }
    u32 get_chara_level_value(u32 chara, u32 level) override { return chara == 1 ? ~0u : level; }
    std::set<std::pair<u32, u32>> flags;
};

fuzz_flags g_flags;

void on_change(s32, s32, s32) {}

class fuzz_table final : public CFileCsv {
public:
    explicit fuzz_table(u8 cache) : CFileCsv("data/fuzz/table.bin", 2, FILE_MODE_READ, cache) {}
    void OnTableLoaded() override {}
};

// A copy of the input in a block of exactly its size, handed to `file` as a
// finished load.
std::unique_ptr<u8[]> feed(CFileCsv& file, const std::uint8_t* bytes, std::size_t size) {
    std::unique_ptr<u8[]> block(new u8[size == 0 ? 1 : size]);
    if (size != 0) {
        std::memcpy(block.get(), bytes, size);
    }
    file.flags.fetch_or(FILE_FOREIGN_BUFFER);
    file.data = block.get();
    file.size = static_cast<u32>(size);
    file.OnLoaded(static_cast<u32>(size), FILE_STATUS_OK, 0);
    file.flags.fetch_or(FILE_LOADED);
    return block;
}

std::size_t touch(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

void read_every_cell(CFileCsv& t, const CFileCsv* uncached) {
    if (t.table == nullptr) {
        check(t.cache == nullptr && t.cache_ready == 0);
        check(t.load_error != nullptr);
        return;
    }
    const u32 columns =
        t.table->column_count < k_max_columns ? t.table->column_count + 1 : k_max_columns;
    const u32 rows = t.table->row_count < k_max_rows ? t.table->row_count + 1 : k_max_rows;
    std::size_t sum = 0;
    for (u32 c = 0; c < columns; ++c) {
        for (u32 r = 0; r < rows; ++r) {
            const char* const text = t.GetString(c, r);
            check(text == t.ReadStringCell(c, r));
            if (uncached != nullptr) {
                check(text == nullptr ? uncached->GetString(c, r) == nullptr
                                      : uncached->GetString(c, r) != nullptr &&
                                            std::strcmp(text, uncached->GetString(c, r)) == 0);
            }
            sum += touch(text);
            sum += t.GetInt(c, r) + t.GetInt6(c, r) + t.GetInt11(c, r);
            u16 high = 0xFFFF;
            u16 low = 0xFFFF;
            t.GetPair(c, r, &high, &low);
            sum += static_cast<u32>(t.GetStageId(c, r)) + high + low;
            sum += t.EvalCondition(c, r, 2);
            s32 group = 0;
            s32 bit = 0;
            t.GetFirstCondition(&group, &bit, c, r);
            check((group == -1) == (bit == -1));
            t.ApplyConditions(c, r, r % 2 == 0 ? on_change : nullptr);
        }
    }
    volatile std::size_t sink = sum;
    (void)sink;
}

class complete_table final : public CFileComplete {
public:
    complete_table() : CFileComplete("data/fuzz/complete.bin", 2, FILE_MODE_READ, 0, 2, 1) {}
};

class heat_table final : public CFileCompleteHeat {
public:
    heat_table() : CFileCompleteHeat("data/fuzz/heat.bin", 2, FILE_MODE_READ_HIGH) {}
};

class minigame_table final : public CFileCompleteMinigame {
public:
    minigame_table() : CFileCompleteMinigame("data/fuzz/minigame.bin", 2, FILE_MODE_READ) {}
};

void ask_completion_tables(const std::uint8_t* bytes, std::size_t size) {
    std::size_t sum = 0;
    {
        complete_table t;
        const auto block = feed(t, bytes, size);
        sum += t.GetTotal() + t.GetDoneTotal();
        for (u32 i = 0; i <= t.GetGroupCount(); ++i) {
            sum += touch(t.GetGroupName(i)) + touch(t.GetGroupBest(i));
            sum += t.IsGroupStarted(i) + t.IsGroupDone(i);
            t.MarkItemDone(i);
        }
    }
    {
        heat_table t;
        const auto block = feed(t, bytes, size);
        sum += t.GetTotal() + t.GetDoneTotal() + t.IsGroupDone(0);
        for (u32 c = 0; c <= t.GetCategoryCount(); ++c) {
            const char* const name = t.GetCategoryName(c);
            const u32 items = t.GetCategorySize(name);
            for (u32 n = 0; n <= items; ++n) {
                sum += t.IsCategoryItemDone(n, name) + touch(t.GetItemText(n, 3, name));
                t.MarkItemDone(t.FindItemRow(n, name));
            }
        }
    }
    {
        minigame_table t;
        const auto block = feed(t, bytes, size);
        for (u32 g = 0; g <= k_minigame_groups; ++g) {
            sum += touch(t.GetGroupTitle(g)) + touch(t.GetGroupSubtitle(g)) + t.GetGroupEnd(g);
            const u32 items = t.GetGroupSize(g);
            for (u32 k = 0; k <= items && k < 64; ++k) {
                sum += touch(t.GetGroupItem(g, k));
            }
        }
    }
    volatile std::size_t sink = sum;
    (void)sink;
}

// Loads the input as table class T and runs `ask` on it.
template <class T, class Ask>
std::size_t as_table(const std::uint8_t* bytes, std::size_t size, Ask ask) {
    T t;
    const auto block = feed(t, bytes, size);
    return ask(t);
}

void ask_game_tables(const std::uint8_t* bytes, std::size_t size, u32 rows) {
    std::size_t sum = 0;
    char text[64];
    mem_push_heap(2, 0, 0);
    sum += as_table<CFileNagoyaCochinBirdEnemy>(bytes, size, [&](auto& t) {
        std::size_t n = 0;
        for (u32 r = 0; r <= rows; ++r) {
            NagoyaCochinBirdParams p{};
            t.GetParams(&p, r);
            n += static_cast<u32>(p.colour) + touch(t.GetName(r));
        }
        return n;
    });
    sum += as_table<CFileNagoyaCochinCourse>(bytes, size, [&](auto& t) {
        std::size_t n = 0;
        for (u32 r = 0; r <= rows; ++r) {
            n += static_cast<u32>(t.GetValue2(r) + t.GetTileKind(r, r) + t.GetValue10(r));
        }
        return n;
    });
    sum += as_table<CFileSkillStatusTable>(bytes, size, [&](auto& t) {
        return static_cast<std::size_t>(t.SumOwnedColumn2(rows % 6) + t.SumOwnedColumn3(0));
    });
    sum += as_table<CFileTaikoTuning>(bytes, size, [&](auto& t) {
        std::size_t n = 0;
        for (u32 r = 0; r < t.record_count; ++r) {
            n += touch(t.records[r].texts[0]) + static_cast<u32>(t.records[r].values[8]);
        }
        return n;
    });
    sum += as_table<CFileDriveMission>(bytes, size, [&](auto& t) {
        std::size_t n = t.FindRow(2, 1);
        for (u32 r = 0; r <= rows; ++r) {
            s32 voice = 0;
            t.GetCastModel(text, sizeof text, r, r % 3);
            n += touch(text) + static_cast<u32>(t.GetKind(r) + t.GetCategory(r) +
                                                t.GetLimit(r, r & 1) + t.GetStartTime(r) +
                                                t.GetChaseKind(r) + t.GetCastMotion(&voice, r, 1));
        }
        return n;
    });
    sum += as_table<CFileDriveRival>(bytes, size, [&](auto& t) {
        std::size_t n = 0;
        for (u32 r = 0; r <= rows; ++r) {
            n += static_cast<u32>(t.GetClassValue(r)) + t.IsYankeeCar(r) + t.IsMarked13(r);
        }
        return n;
    });
    sum += as_table<CFileDriveParts>(bytes, size, [&](auto& t) {
        return static_cast<std::size_t>(static_cast<u32>(t.default_row + t.FindRow(10, 0)));
    });
    sum += as_table<CFileCompleteShisho>(bytes, size, [&](auto& t) {
        std::size_t n = t.GetTotal() + t.GetCategorySize(nullptr);
        for (u32 c = 0; c <= t.GetCategoryCount(); ++c) {
            n += touch(t.GetItemText(0, 1, t.GetCategoryName(c)));
        }
        return n;
    });
    sum += as_table<CFileIdolWork>(bytes, size, [&](auto& t) {
        std::size_t n = t.CountCleared() + t.CountCountable();
        for (u32 k = 0; k <= 6; ++k) {
            n += t.CountClearedOfKind(k) + static_cast<u32>(t.GetListEntry(k, 0));
        }
        return n;
    });
    sum += as_table<CFileIdolLevel>(bytes, size, [&](auto& t) {
        std::size_t n = static_cast<u32>(t.GetDepartment(rows * 50));
        for (u32 c = 0; c <= 6; ++c) {
            n += t.GetLevel(c, 250) + t.GetNextThreshold(c, 99) +
                 static_cast<u32>(t.GetLevelFraction(c, 600) + t.GetProgress(c, 300));
        }
        return n;
    });
    sum += as_table<CFileIdolHandshakeVoice>(bytes, size, [&](auto& t) {
        return static_cast<std::size_t>(
            static_cast<u32>(t.GetVoice(0, 0) + t.GetVoice(2, t.GetVoiceCount(2))));
    });
    sum += as_table<CFileDanceExp>(bytes, size, [&](auto& t) {
        std::size_t n = 0;
        for (u32 r = 0; r <= rows; ++r) {
            n += t.IsUnlocked(r) + t.SetForCurrentCharacter(r, 0);
        }
        return n;
    });
    sum += as_table<CFileBattingPellid>(bytes, size,
                                        [](auto& t) { return std::size_t{t.course_count}; });
    sum += as_table<CFileBattingPellidPic>(
        bytes, size, [](auto& t) { return std::size_t{t.PickPicture() + t.PickExtra()}; });
    sum += as_table<CFileBattingPellidPannel>(bytes, size, [](auto& t) {
        return std::size_t{t.GetPointCount(0) + (t.GetPoint(9, 39) != nullptr ? 1u : 0u)};
    });
    sum += as_table<CFileBattingPellidPinup>(bytes, size, [&](auto& t) {
        const batting_pinup* p = t.GetRecord(0);
        return static_cast<std::size_t>(static_cast<u32>(t.FindIndex("a")) +
                                        (p != nullptr ? p->point_count : 0));
    });
    sum += as_table<CFileBattingPellidPresent>(bytes, size, [&](auto& t) {
        return static_cast<std::size_t>(t.GetPrize(2, 250, 1) +
                                        static_cast<u32>(t.GetBand(0, 99, 0)) +
                                        t.IsUniqueItem(1, 7, 0) + t.GetValue9(3, 2));
    });
    sum += as_table<CFileBaseBallArmItem>(bytes, size, [](auto& t) {
        baseball_equipment e{};
        t.Read(&e);
        return std::size_t{e.bats[0].item};
    });
    sum += as_table<CFileBaseBallPitcher>(bytes, size, [&](auto& t) {
        baseball_pitcher p{};
        t.Read(rows, &p);
        return touch(p.name) + static_cast<std::size_t>(p.ratio);
    });
    sum += as_table<CFileBaseBallCommon>(bytes, size, [](auto& t) {
        baseball_params params{};
        baseball_growth growth{};
        t.Read(&params, &growth);
        return std::size_t{growth.third[13]};
    });
    sum += as_table<CFileContinuePoint>(bytes, size, [](auto& t) {
        return std::size_t{t.points != nullptr ? static_cast<u32>(t.points[0].position) : 0u};
    });
    sum += as_table<CFileTsukkomi>(bytes, size, [&](auto& t) {
        std::size_t n = static_cast<u32>(t.FindRow("a"));
        for (u32 r = 0; r <= rows; ++r) {
            n += static_cast<u32>(t.GetVoiceCue(static_cast<s32>(r))) +
                 touch(t.GetText4(static_cast<s32>(r)));
        }
        return n;
    });
    sum += as_table<CFileGarbage>(bytes, size, [](auto& t) {
        return std::size_t{t.GetValue0(0) + static_cast<u32>(t.GetRate4(1))};
    });
    mem_pop_heap();
    volatile std::size_t sink = sum;
    (void)sink;
}

template <class Table, class... Args>
void with_table(const std::uint8_t* bytes, std::size_t size, void (*ask)(Table&, std::size_t&),
                std::size_t& sum, Args... args) {
    Table t(args...);
    const auto block = feed(t, bytes, size);
    ask(t, sum);
}

// Every parse hook and accessor of the menu and story tables.
void ask_story_tables(const std::uint8_t* bytes, std::size_t size) {
    std::size_t sum = 0;
    constexpr u32 k_ids = 12;
    with_table<CFileExplanation>(
        bytes, size,
        +[](CFileExplanation& t, std::size_t& n) {
            for (u32 id = 0; id < k_ids; ++id) {
                n += touch(t.GetChapterText(id, id & 1)) + touch(t.GetChapterTitle(id)) +
                     touch(t.GetChapterStatus(id)) + static_cast<u32>(t.FindFirstChapterRow(id));
            }
            n += touch(t.GetCurrentText(true)) + touch(t.GetCurrentTitle()) + t.chapter_count;
        },
        sum, "data/fuzz/explanation.bin", 1, 2, FILE_MODE_READ_HIGH);
    with_table<CFileExplanationSubstory>(
        bytes, size,
        +[](CFileExplanationSubstory& t, std::size_t& n) {
            for (u32 id = 0; id < k_ids; ++id) {
                n += touch(t.GetText(id, id & 1)) + touch(t.GetStatus(id)) +
                     touch(t.GetSubstoryName(id)) + touch(t.GetGroupName(id));
            }
            for (u32 c = 0; c <= k_story_characters; ++c) {
                n += t.GetListedCount(c) + t.GetDoneCount(c) + t.GetSubstoryCount(c);
                for (u32 i = 0; i <= t.GetListedCount(c) && i < 16; ++i) {
                    n += touch(t.GetEntryText(i, c)) + touch(t.GetEntryGroup(i, c)) +
                         touch(t.GetEntryName(i, c)) + touch(t.GetEntryStatusText(i, c));
                    n += t.IsEntryDone(i, c) + t.IsEntryComplete(i, c) + t.IsIndexDone(i, c);
                }
            }
        },
        sum, "data/fuzz/substory.bin", 2, FILE_MODE_READ_HIGH);
    with_table<CFileTenkeiBlog>(
        bytes, size,
        +[](CFileTenkeiBlog& t, std::size_t& n) { n += t.GetOpenCount() + t.IsOpen(0); }, sum,
        "data/fuzz/blog.bin", 2, FILE_MODE_READ);
    with_table<CFileUltimate>(
        bytes, size,
        +[](CFileUltimate& t, std::size_t& n) {
            n += t.FindItemIndex(3341 << 16) + t.FindGroupIndex(-1) + t.group_count;
        },
        sum, "data/fuzz/ultimate.bin", 2, FILE_MODE_READ);
    with_table<CFileViewPoint>(
        bytes, size,
        +[](CFileViewPoint& t, std::size_t& n) {
            for (u32 d = 0; d <= k_view_districts; ++d) {
                n += t.CountPoints(d) + t.CountSeen(d) + t.FindRow(d, 1);
            }
            for (u32 r = 0; r < 4; ++r) {
                n += touch(t.GetName(r)) + touch(t.GetText(r)) + touch(t.GetTextVariant(r, 2));
                t.MarkSeen(r);
            }
            n += static_cast<u32>(t.FindListedRow());
            t.UpdateDistricts();
        },
        sum, "data/fuzz/view_point.bin", 2, FILE_MODE_READ_HIGH);
    with_table<CFileWeaponStatus>(
        bytes, size,
        +[](CFileWeaponStatus& t, std::size_t& n) {
            for (u32 c = 0; c < 6; ++c) {
                n += t.PickRowByWeight(c, 2) + t.GetTotalWeight(c, 12) + t.GetUsedCount(c, 0);
                n += static_cast<u32>(t.GetWeight(c, 1, 3) + t.SumWeights(c, 1, 11));
            }
        },
        sum, "data/fuzz/weapon.bin", 2, FILE_MODE_READ);
    with_table<CFileYukiyamaMissionExplanation>(
        bytes, size,
        +[](CFileYukiyamaMissionExplanation& t, std::size_t& n) {
            n += touch(t.GetCurrentText()) + touch(t.GetCurrentTitle()) + t.GetOpenCount();
            n += t.IsOpen(1) + t.IsClosed(1);
        },
        sum, "data/fuzz/yukiyama.bin", 2, FILE_MODE_READ);
    with_table<CFileTougijyoParticipant>(
        bytes, size,
        +[](CFileTougijyoParticipant& t, std::size_t& n) {
            n += static_cast<u32>(t.FindRowById(1)) + t.GetCountryIndex(0) + t.IsMark11(0) +
                 t.IsMark14(1) + t.IsMark19(2);
        },
        sum);
    with_table<CFileTougijyoMode>(
        bytes, size,
        +[](CFileTougijyoMode& t, std::size_t& n) {
            n += t.GetBracketValue(0, 331) + t.GetValueD(0, 1) + t.GetValue28(0);
        },
        sum);
    with_table<CFileEnvironment>(
        bytes, size,
        +[](CFileEnvironment& t, std::size_t& n) {
            n += touch(t.GetCurrentName()) + touch(t.GetCurrentSetting());
            n += static_cast<u32>(t.FindLastTrueRow(1));
        },
        sum, "data/fuzz/environment.bin", 2, FILE_MODE_READ_HIGH);
    with_table<CFileEffectLowList>(
        bytes, size,
        +[](CFileEffectLowList& t, std::size_t& n) {
            n += static_cast<u32>(t.GetLowEffect(0)) + touch(t.GetString(0, 0));
        },
        sum, "data/fuzz/effect_low.bin", 2, FILE_MODE_READ_HIGH);
    with_table<CFileExtra>(
        bytes, size,
        +[](CFileExtra& t, std::size_t& n) {
            for (u32 r = 0; r < 4; ++r) {
                n += t.GetPictureCount(r) + touch(t.GetPicture(r, 1)) + touch(t.GetText(6, r));
            }
        },
        sum, "data/fuzz/extra.bin", 11, FILE_MODE_READ);
    with_table<CFileDartsCustomize>(
        bytes, size,
        +[](CFileDartsCustomize& t, std::size_t& n) { n += t.lists[0].count + t.lists[1].count; },
        sum, "data/fuzz/darts.bin", 2, FILE_MODE_READ);
    with_table<CFileCorrelationPerson>(
        bytes, size,
        +[](CFileCorrelationPerson& t, std::size_t& n) {
            for (u32 g = 0; g <= k_chart_groups; ++g) {
                n += touch(t.GetGroupName(g));
                for (u32 s = 0; s <= t.GetSubGroupCount(g) && s <= k_chart_sub_groups; ++s) {
                    n += touch(t.GetSubGroupName(g, s)) + t.GetPersonCount(g, s);
                    for (u32 p = 0; p < t.GetPersonCount(g, s) && p < k_chart_people; ++p) {
                        n += touch(t.GetPersonName(g, s, p)) + touch(t.FindPersonText(g, s, p)) +
                             touch(t.FindPersonNote(g, s, p)) + touch(t.FindPersonPicture(g, s, p));
                    }
                }
            }
            n += t.CountPersonRows();
        },
        sum, "data/fuzz/correlation.bin", 2, FILE_MODE_READ_HIGH);
    with_table<CFileAbility>(
        bytes, size,
        +[](CFileAbility& t, std::size_t& n) {
            static ability_entries list;
            ability_categories categories;
            for (u32 c = 0; c <= k_ability_characters; ++c) {
                n += t.GetNextCost(c) + t.CountOwnedAvailable(c) + t.IsAllOwned(c);
                t.CopyAll(list, c);
                t.CopyByKind(list, c, 0);
                t.CopyByCategory(list, c, 2);
                t.CopyCategories(categories, c);
                n += list.count + categories.count;
                n += t.FindByOwnedFlag(c, 0, 0) != nullptr;
                t.AutoAcquire(c);
            }
            t.GrantAvailable();
        },
        sum, "data/fuzz/ability.bin", 2, FILE_MODE_READ_HIGH);
    with_table<CFileAbilityStatusTable>(
        bytes, size,
        +[](CFileAbilityStatusTable&, std::size_t& n) {
            n += CFileAbilityStatusTable::SumBytes(0, 300) +
                 CFileAbilityStatusTable::GetShortA(4, 3);
        },
        sum, "data/fuzz/status.bin", 2, FILE_MODE_READ_HIGH);
    with_table<CFileAgito>(
        bytes, size,
        +[](CFileAgito& t, std::size_t& n) {
            const float origin[4] = {};
            n += t.FindNearest(0, origin) != nullptr;
        },
        sum, "data/fuzz/agito.bin", 2, FILE_MODE_READ_HIGH);
    volatile std::size_t sink = sum;
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mem_startup();  // heaps for the caches; without them the reads stay uncached
    seq::install_seam(&g_flags);
    // Refused inputs are the common case here: their debug lines would only
    // slow the run down.
    platform::debug_output::set_sink([](const char*, void*) {}, nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size > k_max_input) {
        return 0;
    }
    g_flags.flags.clear();
    fuzz_table plain(0);
    const auto plain_block = feed(plain, bytes, size);
    read_every_cell(plain, nullptr);

    fuzz_table cached(1);
    const auto cached_block = feed(cached, bytes, size);
    check((cached.table == nullptr) == (plain.table == nullptr));
    read_every_cell(cached, &plain);

    if (plain.table != nullptr && plain.table->row_count <= k_max_completion_rows) {
        ask_completion_tables(bytes, size);
        ask_game_tables(bytes, size, plain.table->row_count);
        ask_story_tables(bytes, size);
    }
    return 0;
}
