#include "src/action/action_type_table.h"

#include <array>
#include <atomic>

#include "src/action/action_base.h"
#include "src/action/action_builder.h"
#include "src/action/action_small.h"

namespace action {
namespace {

constexpr type_row k_rows[] = {
#include "src/action/action_type_rows.inc"
};
static_assert(std::size(k_rows) == k_type_row_count);

constexpr type_row k_empty_row{-1, -1, 0, 0, 0, nullptr};

// Id -> row, -1 for ids without a class. Checks the table while it builds it.
constexpr std::array<vmk::s16, k_type_count> make_index() {
    std::array<vmk::s16, k_type_count> index{};
    for (auto& entry : index) entry = -1;
    int previous_highest = -1;
    for (int row = 0; row < k_type_row_count; ++row) {
        const type_row& r = k_rows[row];
        // Ascending, disjoint, inside 0..405: anything else stops the build here.
        if (r.lowest <= previous_highest || r.highest < r.lowest || r.highest >= k_type_count)
            throw "action type rows out of order or out of range";
        for (int id = r.lowest; id <= r.highest; ++id) index[id] = static_cast<vmk::s16>(row);
        previous_highest = r.highest;
    }
    return index;
}
constexpr auto k_index = make_index();

constexpr int count_ids_with_class() {
    int n = 0;
    for (const auto row : k_index) n += row >= 0 ? 1 : 0;
    return n;
}
static_assert(count_ids_with_class() == k_type_ids_with_class);

constexpr int row_of(int type_id) {
    return type_id >= 0 && type_id < k_type_count ? k_index[type_id] : -1;
}

// The builders the table itself knows: the framework's own small actions; every
// other row builds the stand-in until its subsystem installs the real class.
constexpr action_builder own_builder(int type_id) {
    switch (type_id) {
        case 1:
            return &build_action<CActionSequenceRoot>;
        case 43:
            return &build_action<CCCRoot>;
        case 88:
            return &build_action<CActionSaveRequest>;
        case 133:
            return &build_action<CActionLightFrameBegin>;
        case 134:
            return &build_action<CActionLightFrameEnd>;
        case 195:
            return &build_action<CActionScreenFilterBegin>;
        case 196:
            return &build_action<CActionScreenFilterEnd>;
        case 227:
            return &build_action<CActionPlaceholder227>;
        case 275:
            return &build_action<CActionPlaceholder275>;
        case 284:
            return &build_action<CActionPauseHost284>;
        case 285:
            return &build_action<CActionPauseHost285>;
        case 357:
            return &build_action<CActionScreenFill>;
        default:
            return &build_stand_in;
    }
}

constexpr std::array<action_builder, k_type_row_count> make_own_builders() {
    std::array<action_builder, k_type_row_count> builders{};
    for (int row = 0; row < k_type_row_count; ++row)
        builders[row] = own_builder(k_rows[row].lowest);
    return builders;
}
constexpr auto k_own_builders = make_own_builders();

// Installed builders; null = the row's own.
constinit std::array<std::atomic<action_builder>, k_type_row_count> g_installed{};

// The stand-in: a plain action that only registers, orders and deletes.
class CActionStandIn final : public CActionBase {
public:
    using CActionBase::CActionBase;
};

}  // namespace

const type_row& type_row_at(int row) {
    return row >= 0 && row < k_type_row_count ? k_rows[row] : k_empty_row;
}

int find_type_row(int type_id) { return row_of(type_id); }

const type_row* find_type(int type_id) {
    const int row = row_of(type_id);
    return row >= 0 ? &k_rows[row] : nullptr;
}

action_builder type_builder(int type_id) {
    const int row = row_of(type_id);
    if (row < 0) return nullptr;
    const action_builder installed = g_installed[row].load(std::memory_order_acquire);
    return installed != nullptr ? installed : k_own_builders[row];
}

bool set_type_builder(int type_id, action_builder builder) {
    const int row = row_of(type_id);
    if (row < 0 || builder == nullptr) return false;
    g_installed[row].store(builder, std::memory_order_release);
    return true;
}

bool reset_type_builder(int type_id) {
    const int row = row_of(type_id);
    if (row < 0) return false;
    g_installed[row].store(nullptr, std::memory_order_release);
    return true;
}

bool type_has_class(int type_id) {
    const action_builder builder = type_builder(type_id);
    return builder != nullptr && builder != &build_stand_in;
}

CActionBase* build_stand_in(int type_id, int priority, int heap, int parent_id) {
    return build_action<CActionStandIn>(type_id, priority, heap, parent_id);
}

bool is_stand_in(const CActionBase* action) {
    return dynamic_cast<const CActionStandIn*>(action) != nullptr;
}

}  // namespace action
